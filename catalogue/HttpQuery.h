#pragma once

// What the catalogue server and the sources' stand-ins read from an httplib request.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <string>

namespace Catalogue {

inline QString fromStd(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

enum class PlusSign { Kept, Blank };

// The decoded name and value pairs of the query in a request target, in their order. httplib's own
// parsing always turns '+' into a blank, which a catalogue client does not mean (it sends blanks as
// %20), while the live store's sources get form-encoded queries.
inline QList<QPair<QString, QString>> parseQuery(const std::string& target, PlusSign plus)
{
    QList<QPair<QString, QString>> parameters;
    const auto mark = target.find('?');
    if (mark == std::string::npos)
        return parameters;
    for (QByteArray piece : QByteArray::fromStdString(target.substr(mark + 1)).split('&')) {
        if (piece.isEmpty())
            continue;
        if (plus == PlusSign::Blank)
            piece.replace('+', ' ');
        const qsizetype eq = piece.indexOf('=');
        const QByteArray key = eq < 0 ? piece : piece.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : piece.mid(eq + 1);
        parameters.append({QString::fromUtf8(QByteArray::fromPercentEncoding(key)),
                           QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return parameters;
}

} // namespace Catalogue
