#pragma once

#include "LiveEntry.h"

namespace Catalogue {

// Whether an artist and a title name a copy of someone else's record: karaoke, a tribute, a version
// "originally performed by", "in the style of", "made famous by" or "made popular by" someone.
// Whole words only, so "Tributes" is a name; so is an artist or a title that is the word alone.
bool isImitation(const QString& artist, const QString& title);

// A search's merged results, best match first: those whose artist and title hold every keyword
// (as foldedWords reads both), then those holding most of them, each group in the list's own order.
// Imitations (marked by their source, or by isImitation, which marks them here) follow every other
// result, ordered among themselves the same way: one is never first while anything else was found.
QList<LiveEntry> bestMatchesFirst(QList<LiveEntry> entries, const QString& keywords);

} // namespace Catalogue
