#pragma once

// Which found covers belong to an album, and whether two sources' pictures show the same cover:
// plain functions over names and pictures.

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

namespace Library {

// Whether a found record is the album: its artist and title equal the album's once both are folded
// as the catalogue's merge folds them (case, accents, punctuation, "&"/"and", edition brackets),
// a leading "The" of the artist not counting either. An imitation (karaoke, tribute, "in the style
// of"; `markedImitation` where its source said so) never matches.
bool candidateMatches(const QString& albumArtist, const QString& albumTitle, const QString& artist,
                      const QString& title, bool markedImitation = false);

// A picture's fingerprint: the brightness gradients of a 9x8 greyscale scaling (a difference hash),
// and the mean grey, which the gradients alone do not see (a black and a white square have the same
// gradients).
struct PictureHash {
    quint64 gradients = 0;
    int meanGrey = 0; // 0..255
    bool valid = false;
};

PictureHash pictureHash(const QImage& picture);
// Gradient bits that differ, 0..64.
int hashDistance(const PictureHash& a, const PictureHash& b);

// Two pictures look the same when at most this many gradient bits differ and their mean greys are
// this close: a cover rescaled, recompressed or slightly recoloured stays within it.
inline constexpr int LooksSameDistance = 10;
inline constexpr int LooksSameGreyDifference = 40;
bool looksTheSame(const PictureHash& a, const PictureHash& b);

// One picture a source offered for an album.
struct CoverCandidate {
    QString source; // "itunes", "deezer", "musicbrainz"
    QString artist;
    QString title;
    bool imitation = false;
    QSize size;       // the picture's true size
    PictureHash hash; // of its thumbnail
};

enum class Finding { Found, Confirmed, NeedsLook, NotFound };

struct CoverChoice {
    Finding finding = Finding::NotFound;
    int index = -1;        // the chosen candidate; -1 for NeedsLook and NotFound
    int confirmations = 0; // other sources whose matching picture looks the same
};

// The album's cover among the candidates: the largest confirmed match (a second source's matching
// picture looks the same), else the largest match; no match: it needs a look; no candidate: not
// found.
CoverChoice chooseCover(const QString& albumArtist, const QString& albumTitle,
                        const QList<CoverCandidate>& candidates);

} // namespace Library
