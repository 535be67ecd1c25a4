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
