/*
 * Reads the --jkt- options into a QueryFields record. applyCommandLine cuts the argument text into
 * names and values and hands all but the file name, index and keywords to a setter, which changes
 * its field only when it accepts the value. A refused option does not stop the others; it only
 * makes the overall result false. undecodableFileName runs the same parser over the raw bytes to
 * find a file name that is not valid UTF-8 and make it readable.
 */
#include "QueryFields.h"

#include "covers/SizeTiers.h"

#include <JacketeerCore/ServiceConfig.h>

#include <cmath>

namespace {

// The entry of a drop-down list that a value names, in the list's own spelling; letter case does
// not count. Empty when the list has no such entry.
QString listEntry(const QStringList& list, const QString& value)
{
    for (const QString& entry : list) {
        if (entry.compare(value, Qt::CaseInsensitive) == 0)
            return entry;
    }
    return {};
}

// Only blanks count as padding around a value, as the option syntax says.
QString trimBlanks(const QString& text)
{
    // first and last bound the kept part, last excluded: "  a b " ends with 2 and 5, giving "a b".
    // Text of blanks only ends with both equal and gives an empty string.
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first] == u' ')
        ++first;
    while (last > first && text[last - 1] == u' ')
        --last;
    return text.mid(first, last - first);
}

bool readWholeNumber(const QString& value, qint32* number)
{
    bool ok = false;
    // Empty text, a fraction or a number beyond 32 bits fails here, and *number then keeps its
    // former value.
    const qint32 read = value.toInt(&ok, 10);
    if (ok)
        *number = read;
    return ok;
}

// True, False (any letter case) or a number, 0 being false.
bool readSwitch(const QString& value, bool* on)
{
    if (value.compare(u"True", Qt::CaseInsensitive) == 0) {
        *on = true;
        return true;
    }
    if (value.compare(u"False", Qt::CaseInsensitive) == 0) {
        *on = false;
        return true;
    }
    bool ok = false;
    // Any finite number is taken, so "0.5" is on and "0.0" is off. "nan" and "inf" do convert,
    // hence the separate test, and a refused value leaves *on alone.
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return false;
    *on = number != 0;
    return true;
}

} // namespace

QStringList QueryFields::mediaTypes()
{
    return {QStringLiteral("DVD"), QStringLiteral("Music"), QStringLiteral("Software")};
}

QStringList QueryFields::servers()
{
    QStringList domains = JacketeerCore::localeDomains();
    domains.sort();
    return domains;
}

QStringList QueryFields::imageSizes()
{
    return covers::sizeTierNames();
}

bool QueryFields::setDegrade(const QString& value)
{
    // Read into a local first, so that "3" or "-1" is refused without touching degrade.
    qint32 state = 0;
    if (!readWholeNumber(value, &state) || state < 0 || state > 2)
        return false;
    degrade = state;
    return true;
}

bool QueryFields::setServer(const QString& value)
{
    const QString entry = listEntry(servers(), value);
    if (entry.isEmpty())
        return false;
    // The list's spelling is stored, not the user's: "AMAZON.DE" becomes "amazon.de".
    server = entry;
    return true;
}

bool QueryFields::setImageSize(const QString& value)
{
    const QString entry = listEntry(imageSizes(), value);
    if (entry.isEmpty())
        return false;
    imageSize = entry;
    return true;
}

bool QueryFields::setSilent(const QString& value)
{
    return readSwitch(value, &silent);
}

bool QueryFields::setLibrary(const QString& value)
{
    if (value.isEmpty())
        return false;
    library = value;
    return true;
}

bool QueryFields::setEmbed(const QString& value)
{
    return readSwitch(value, &embed);
}

bool QueryFields::setDryRun(const QString& value)
{
    return readSwitch(value, &dryRun);
}

bool QueryFields::setPageLimit(const QString& value)
{
    return readWholeNumber(value, &pageLimit);
}

bool applyCommandLine(const QString& argumentText, QueryFields& fields)
{
    bool allApplied = true;
    // "--jkt-index=DVD --jkt-silent=1" splits into "", "index=DVD " and "silent=1"; the empty
    // piece is skipped and the trailing blank trimmed later. The prefix matches in any letter
    // case, but the names after it must be in lower case.
    const QStringList pieces =
        argumentText.split(QStringLiteral("--jkt-"), Qt::KeepEmptyParts, Qt::CaseInsensitive);
    for (const QString& piece : pieces) {
        if (piece.isEmpty())
            continue;
        // The value is everything after the first "=": a later one belongs to it (a path, "n=5").
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        if (equals < 0) {
            allApplied = false;
            continue;
        }
        const QString name = piece.left(equals);
        const QString value = trimBlanks(piece.mid(equals + 1));
        // Stays true for filename, index and keywords, which are stored as given, even when empty.
        bool applied = true;
        if (name == u"degrade")
            applied = fields.setDegrade(value);
        else if (name == u"dry-run")
            applied = fields.setDryRun(value);
        else if (name == u"embed")
            applied = fields.setEmbed(value);
        else if (name == u"filename")
            fields.fileName = value;
        else if (name == u"index")
            fields.mediaType = value;
        else if (name == u"keywords")
            fields.keywords = value;
        else if (name == u"library")
            applied = fields.setLibrary(value);
        else if (name == u"pagelimit")
            applied = fields.setPageLimit(value);
        else if (name == u"server")
            applied = fields.setServer(value);
        else if (name == u"silent")
            applied = fields.setSilent(value);
        else if (name == u"size")
            applied = fields.setImageSize(value);
        else
            applied = false;
        // When an option is repeated, the last accepted value stands, though one refused value
        // keeps the result false.
        allApplied = allApplied && applied;
    }
    return allApplied;
}

QString undecodableFileName(const QByteArray& argumentBytes)
{
    // One character a byte: the options split where they split in the decoded text, since every
    // byte the syntax looks at is ASCII.
    QueryFields fields;
    applyCommandLine(QString::fromLatin1(argumentBytes), fields);
    // Latin-1 maps each character back to the byte it came from, so these are the original bytes
    // of the name. With no filename option the name is empty, which is valid, and the function
    // returns an empty string.
    const QByteArray name = fields.fileName.toLatin1();
    if (QByteArrayView(name).isValidUtf8())
        return {};
    QString shown;
    for (qsizetype i = 0; i < name.size();) {
        const auto lead = quint8(name[i]);
        // The first byte tells how long the sequence should be; 0 marks a continuation byte, which
        // cannot start one. In the bytes 63 E9 2E 6A, E9 announces three bytes, but E9 2E 6A is
        // not valid, so the result is "c\xE9.j".
        const qsizetype length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        // qMin keeps the slice inside the name when a sequence is cut off at its end; the size
        // test below then rejects it.
        const QByteArrayView sequence = QByteArrayView(name).sliced(i, qMin(length, name.size() - i));
        if (length > 0 && sequence.size() == length && sequence.isValidUtf8()) {
            shown += QString::fromUtf8(sequence);
            i += length;
        } else {
            shown += QStringLiteral("\\x") + QString::number(lead, 16).toUpper().rightJustified(2, u'0');
            // Only the bad byte is skipped, so that a valid character right after it is still
            // decoded.
            ++i;
        }
    }
    return shown;
}
