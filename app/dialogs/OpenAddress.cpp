#include "OpenAddress.h"

#include <QDesktopServices>

namespace OpenAddress {

namespace {
Handler& handler()
{
    static Handler instance;
    return instance;
}
} // namespace

void open(const QUrl& address)
{
    // Only web pages and mail: a configured address must not start a program or open a file.
    const QString scheme = address.scheme();
    if (scheme != u"http" && scheme != u"https" && scheme != u"mailto")
        return;
    if (handler())
        handler()(address);
    else
        QDesktopServices::openUrl(address);
}

void setHandler(Handler newHandler)
{
    handler() = std::move(newHandler);
}

} // namespace OpenAddress
