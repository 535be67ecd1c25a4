#pragma once

// Settling an album's cover through the live catalogue: whether it has one, what the sources found
// and whether they agree, kept across runs. No widgets; blocking calls, made from a worker thread.

#include "Album.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Catalogue {
struct LiveOptions;
} // namespace Catalogue

namespace Library {

enum class Outcome {
    HasCover,  // its present cover is not smaller than the minimum: nothing asked
    Found,     // one source's matching picture (or the Cover Art Archive's by the album's id)
    Confirmed, // a second source's matching picture looks the same
    NeedsLook, // results, none of them matching: the user chooses among the candidates
    NotFound,  // no result at all
    Failed,    // the sources could not be asked; `reason` says why
};

// The outcome as one word: "has-cover", "found", "confirmed", "needs-look", "not-found", "failed".
QString outcomeKey(Outcome outcome);

// One picture a source offered for the album.
struct FoundCover {
    QString source;     // "itunes", "deezer", "musicbrainz"
    QString sourceName; // in messages: "the iTunes Search API"
    QString artist;
    QString title;
    QSize size;           // the true size of the picture at pictureUrl
    QString pictureUrl;   // at the size the user chose (a smaller one where that is missing and allowed)
    QString thumbnailUrl; // the source's small picture
    bool byId = false;    // asked by the album's MusicBrainz id, not found by a search
};

// What the finder settled for one album.
struct Lookup {
    Outcome outcome = Outcome::NotFound;
    FoundCover cover;             // Found, Confirmed: the chosen picture
    int confirmations = 0;        // Confirmed: the other sources whose picture looks the same
    QList<FoundCover> candidates; // the best results, best first (NeedsLook: what the user chooses from)
    QString reason;               // Failed: why, in the sources' words
    bool stopped = false;         // Failed because stop() came: not kept, asked again next time
    bool remembered = false;      // settled by an earlier run: nothing was asked
};

struct FinderSettings {
    int minimumSide = 500; // a present cover smaller than this on its shorter side is looked up
    int sizeTier = 3;      // the picture chosen: 3 large, 2 medium, 1 small
    bool degrade = true;   // a smaller size where the chosen one is missing
    // Source keys in the order they are asked; empty: the order the README gives (deezer,
    // musicbrainz, itunes). A source not listed is not asked.
    QStringList sources;
    int maxCandidates = 8; // candidates kept for an album
    qint64 maxPictureBytes = 20 * 1024 * 1024;
    int pictureTimeoutMs = 60000;   // one picture's download, from the first byte asked to the last
    int albumTimeoutMs = 5 * 60000; // one album's look-up, waits for the sources' pace included
    bool retryNeedsLook = false;    // ask again for albums an earlier run left needing a look
};

// Looks albums up. Every call may be made from any thread, several at once (findAll() runs several
// look-ups side by side); each blocks until it is done. Destroy it once no call is running: stop()
// makes a running call return at once.
class CoverFinder {
public:
    // Asks the sources through a live store of its own made with `options` (its pace is shared with
    // every other store of the user through the cache folder); the outcomes are kept in that folder.
    explicit CoverFinder(const Catalogue::LiveOptions& options, FinderSettings settings = {});
    ~CoverFinder();
    CoverFinder(const CoverFinder&) = delete;
    CoverFinder& operator=(const CoverFinder&) = delete;

    // Checks the options and opens the cache and the outcomes kept. Without a usable cache folder
    // the look-ups still work but nothing is kept; false only for options that cannot work.
    bool open(QString* error);
    QString outcomesFile() const; // empty: nothing is kept

    // Settles the album: a kept outcome when its tracks and present cover are as they were, else
    // asks the sources (by its MusicBrainz id first, then by a search) and keeps what they said.
    Lookup find(const Album& album);

    // Settles every album, up to `atOnce` side by side so that one album's answers arrive while
    // another waits for a source's pace; `settled` is told each album's place in the list and its
    // outcome as it is settled, one call at a time, on the finder's threads. Returns when all are
    // settled, or at once after stop() (the albums not yet settled are told nothing).
    void findAll(const QList<Album>& albums,
                 const std::function<void(qsizetype index, const Lookup& lookup)>& settled, int atOnce = 8);

    // The chosen picture's bytes (JPEG, PNG or GIF), bounded in size and time; empty with *error set
    // when it cannot be had.
    QByteArray fetchPicture(const FoundCover& cover, QString* error);

    // The user's choice for an album (one that needs a look, or another picture than the one
    // found): kept as that album's cover, Found, from now on.
    void keepChoice(const Album& album, const FoundCover& cover);

    // Ends every look-up and download at once (they return Failed, `stopped`) and refuses new ones
    // until resume().
    void stop();
    void resume();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Library
