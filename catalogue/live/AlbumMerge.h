#pragma once

#include "LiveEntry.h"

#include <QStringList>

namespace Catalogue {

// Artist and title folded for telling one album in two catalogues: case, accents, punctuation and
// "&"/"and" do not count, nor a bracketed or " - " part made of edition words only ("(2011
// Remaster)", "[Deluxe Edition]", "- Single"). Any other word keeps its part: "Fearless (Taylor's
// Version)" is not "Fearless", and "Love Deluxe" is not "Love".
QString albumKey(const QString& artist, const QString& title);

// Text as albumKey compares it, word by word: case, accents and punctuation do not count, and "&"
// is "and". Edition words stay.
QStringList foldedWords(const QString& text);

// A source's list without its twins: a later result with an ASIN already listed, or with the same
// album key and the same pictures (explicit and cleaned editions), is left out.
QList<LiveEntry> withoutTwins(const QList<LiveEntry>& entries);

// Interleaves the sources' result lists in their own orders, each without its twins; an album that
// several have is listed once, at its first place, with the pictures of each to choose from.
QList<LiveEntry> mergeResults(const QList<QList<LiveEntry>>& lists);

// The pictures an item shows, small to large: all of one source's, the source whose largest
// usable picture (true size known) is largest; the entry's own source wins a tie, then the source
// listed first. Null where that source has no usable picture of a size; nothing is taken from the
// others.
std::array<const PictureCandidate*, 3> chosenPictures(const LiveEntry& entry);

} // namespace Catalogue
