#pragma once

// Text from the service on its way to the screen: it may be as long as it likes and hold any
// character, so what a window shows of it is bounded and every invisible control is made visible.

#include <QString>

class QFontMetrics;

namespace ShownText {

// Control characters (a line break included) and the characters that embed, override or isolate
// a writing direction, each written as \uXXXX: a field can then neither forge lines nor turn
// the text around it.
QString escaped(const QString& text);

// The text cut to what fills at most `maxRows` rows of `rowLength` characters, a line longer than
// a row taking several; where something was left out, the text ends in "…". Lines end in LF,
// CR LF or CR and come back ending in LF.
QString bounded(const QString& text, int maxRows, int rowLength);

// A word longer than `run` characters may break after every `run` of them (a zero-width space),
// where a line would otherwise run on past the window's edge.
QString breakable(const QString& text, int run);
// The same text without the breaks that `breakable` put in.
QString withoutBreaks(const QString& text);

// Each line at most `width` pixels wide in that font, elided at its end, and at most `maxLines`
// lines, the last of them "…" where lines were left out.
QString elidedLines(const QString& text, const QFontMetrics& metrics, int width, int maxLines);

} // namespace ShownText
