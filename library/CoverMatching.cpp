/*
 * Decides whether a source's result is the album asked for and which of the matching pictures to
 * take. Names are compared through a folded key, pictures through a small brightness hash.
 * chooseCover() joins the two: it keeps the results whose names match, then looks for pairs from
 * different sources whose hashes agree.
 */
#include "CoverMatching.h"

#include "PictureSize.h"

// The catalogue's folding, so that the library and the merge tell albums apart alike.
#include "LiveSources.h"

#include <QRegularExpression>

#include <bit>

namespace Library {
namespace {

// The lookahead wants something left after the article: "The Beatles" becomes "Beatles" and "The
// The" becomes "The", while "The" alone and "Theatre" stay whole.
QString withoutLeadingThe(const QString& artist)
{
    static const QRegularExpression the(QStringLiteral("^\\s*the\\s+(?=\\S)"),
                                        QRegularExpression::CaseInsensitiveOption);
    QString rest = artist;
    rest.remove(the);
    return rest;
}

QString matchKey(const QString& artist, const QString& title)
{
    return Catalogue::albumKey(withoutLeadingThe(artist), title);
}

} // namespace

bool candidateMatches(const QString& albumArtist, const QString& albumTitle, const QString& artist,
                      const QString& title, bool markedImitation)
{
    // An imitation is refused before the names are compared, so it can neither be chosen nor
    // confirm another picture.
    if (markedImitation || Catalogue::isImitation(artist, title)) {
        return false;
    }
    const QString key = matchKey(albumArtist, albumTitle);
    // Without the test for an empty key, two albums whose names fold to nothing would match each
    // other.
    return !key.isEmpty() && key == matchKey(artist, title);
}

PictureHash pictureHash(const QImage& picture)
{
    PictureHash hash;
    if (picture.isNull()) {
        return hash;
    }
    // Nine columns give eight comparisons of neighbours in each of eight rows, which fill the 64
    // bits.
    const QImage small = picture.convertToFormat(QImage::Format_Grayscale8)
                             .scaled(9, 8, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    int total = 0;
    for (int y = 0; y < 8; ++y) {
        const uchar* row = small.constScanLine(y);
        for (int x = 0; x < 8; ++x) {
            hash.gradients = (hash.gradients << 1) | (row[x] < row[x + 1] ? 1 : 0);
            total += row[x];
        }
        // The ninth pixel is added here because the loop above stops at the eighth; the mean is
        // over all 72.
        total += row[8];
    }
    hash.meanGrey = total / 72;
    hash.valid = true;
    return hash;
}

int hashDistance(const PictureHash& a, const PictureHash& b)
{
    return std::popcount(a.gradients ^ b.gradients);
}

// Plain black and plain white both have no rising gradient and so a distance of 0; the mean grey
// is what tells them apart.
bool looksTheSame(const PictureHash& a, const PictureHash& b)
{
    return a.valid && b.valid && hashDistance(a, b) <= LooksSameDistance &&
           qAbs(a.meanGrey - b.meanGrey) <= LooksSameGreyDifference;
}

CoverChoice chooseCover(const QString& albumArtist, const QString& albumTitle,
                        const QList<CoverCandidate>& candidates)
{
    CoverChoice choice;
    if (candidates.isEmpty()) {
        return choice;
    }
    QList<int> matches;
    for (int i = 0; i < candidates.size(); ++i) {
        const CoverCandidate& c = candidates.at(i);
        if (candidateMatches(albumArtist, albumTitle, c.artist, c.title, c.imitation)) {
            matches.append(i);
        }
    }
    if (matches.isEmpty()) {
        choice.finding = Finding::NeedsLook;
        return choice;
    }
    int bestConfirmed = -1;
    int bestConfirmations = 0;
    int bestMatch = -1;
    for (int i : matches) {
        const CoverCandidate& c = candidates.at(i);
        QStringList agreeing; // each other source counts once
        // Three agreeing sources give 2 confirmations; a second picture from the same source adds
        // none.
        for (int j : matches) {
            const CoverCandidate& other = candidates.at(j);
            if (other.source != c.source && !agreeing.contains(other.source) &&
                looksTheSame(c.hash, other.hash)) {
                agreeing.append(other.source);
            }
        }
        if (!agreeing.isEmpty() &&
            (bestConfirmed < 0 || isLarger(c.size, candidates.at(bestConfirmed).size))) {
            bestConfirmed = i;
            bestConfirmations = int(agreeing.size());
        }
        if (bestMatch < 0 || isLarger(c.size, candidates.at(bestMatch).size)) {
            bestMatch = i;
        }
    }
    // Agreement goes before size: a confirmed 600x600 is taken over an unconfirmed 1400x1400.
    if (bestConfirmed >= 0) {
        return {Finding::Confirmed, bestConfirmed, bestConfirmations};
    }
    return {Finding::Found, bestMatch, 0};
}

} // namespace Library
