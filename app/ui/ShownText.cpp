/*
 * Makes text fit to be shown: it writes control characters out, limits text by rows or by pixels,
 * and lets long words wrap. The functions share no state and each returns a new string. Escaping
 * also turns line breaks into visible text, so it suits single fields, while the functions that
 * work line by line need the breaks intact.
 */
#include "ShownText.h"

#include <QFontMetrics>
#include <QRegularExpression>
#include <QStringList>

namespace ShownText {

namespace {

const QChar Ellipsis(0x2026);
const QChar ZeroWidthSpace(0x200B);
// Font metrics measure a line in time that grows with its length: no line needs more than this
// many characters to fill a screen.
constexpr qsizetype LongestMeasuredLine = 1000;

bool needsEscape(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

QStringList linesOf(const QString& text)
{
    // CR LF comes first in the pattern, so the pair counts as one break and not as two with an
    // empty line between.
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
    return text.split(lineEnd);
}

} // namespace

QString escaped(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        if (needsEscape(c.unicode()))
            shown +=
                QStringLiteral("\\u") + QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0');
        else
            shown += c;
    }
    return shown;
}

QString bounded(const QString& text, int maxRows, int rowLength)
{
    rowLength = qMax(rowLength, 1);
    QStringList kept;
    // 64 bits keep the product of rows and row length below from overflowing an int.
    qint64 rowsLeft = qMax(maxRows, 1);
    const QStringList lines = linesOf(text);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        // Rounds up, and an empty line still takes a row: with rows of 10, 25 characters take 3.
        const qint64 rows = qMax<qint64>(1, (line.size() + rowLength - 1) / rowLength);
        // A line that is not the last must leave a row for what follows. With 2 rows of 10, "abc"
        // takes one; a following line of 25 characters needs 3, so its first 9 and the ellipsis
        // fill the other.
        if (rows <= rowsLeft && (i + 1 == lines.size() || rows < rowsLeft)) {
            kept.append(line);
            rowsLeft -= rows;
            continue;
        }
        // The last row that fits ends the text; it shows as much of this line as it holds.
        kept.append(line.left(qsizetype(rowsLeft * rowLength - 1)) + Ellipsis);
        break;
    }
    return kept.join(QLatin1Char('\n'));
}

QString breakable(const QString& text, int run)
{
    run = qMax(run, 1);
    QString result;
    result.reserve(text.size() + text.size() / run);
    int inWord = 0;
    for (const QChar c : text) {
        if (c.isSpace()) {
            inWord = 0;
        } else if (inWord == run) {
            // With a run of 3, "abcdefg" gets a break before "d" and before "g"; white space
            // starts the count anew.
            result += ZeroWidthSpace;
            inWord = 0;
        }
        if (!c.isSpace())
            ++inWord;
        result += c;
    }
    return result;
}

QString withoutBreaks(const QString& text)
{
    QString result = text;
    // This also removes zero-width spaces that the text held before breakable.
    result.remove(ZeroWidthSpace);
    return result;
}

QString elidedLines(const QString& text, const QFontMetrics& metrics, int width, int maxLines)
{
    QStringList lines = linesOf(text);
    const bool cut = lines.size() > qMax(maxLines, 1);
    if (cut) {
        // Leaves one line free for the ellipsis, so the result has exactly the permitted number of
        // lines.
        lines.resize(qMax(maxLines, 1) - 1);
        lines.append(QString(Ellipsis));
    }
    for (QString& line : lines) {
        if (line.size() > LongestMeasuredLine)
            line = line.left(LongestMeasuredLine) + Ellipsis;
        line = metrics.elidedText(line, Qt::ElideRight, width);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace ShownText
