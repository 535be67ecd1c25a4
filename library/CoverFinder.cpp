/*
 * Settles which cover an album gets and fetches the picture. find() tries the cheap answers first:
 * the cover already there, then the outcome kept in the book under the album's key, used while the
 * fingerprint still matches. Otherwise lookUp() asks the live store by MusicBrainz id, then source
 * by source, turns the results into covers and lets chooseCover() judge them by name and by
 * thumbnail hash. findAll() runs find() for many albums side by side, so the store, the book and
 * the stop flag are shared between threads. open() comes first, as it checks the source names and
 * opens the store and the book.
 */
#include "CoverFinder.h"

#include "CoverMatching.h"
#include "LiveStore.h"
#include "OutcomeBook.h"
#include "PictureSize.h"
#include "PictureSizes.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace Library {

namespace {

using Clock = Catalogue::UpstreamClock;

// Cheapest first: Deezer allows 50 searches in 5 s and names its pictures' sizes; MusicBrainz one a
// second (and each match costs the archive's redirect chain, not paced); iTunes about 20 a minute.
const QStringList DefaultOrder{QStringLiteral("deezer"), QStringLiteral("musicbrainz"),
                               QStringLiteral("itunes")};
// Of each source's results that do not match, the first few are kept for the user to choose from.
constexpr int OthersKept = 3;
// A thumbnail is fetched whole within these bounds, then decoded no larger than HashedSide.
const Catalogue::FetchLimits ThumbnailLimits{5000, 10000, 15000, 1024 * 1024};
constexpr int HashedSide = 64;
// Applies to each side as the picture's header claims it, so an oversized picture is refused
// before memory for its pixels is needed.
constexpr int MostPictureSide = 20000;
// Not found is asked again after this long: the sources add covers.
constexpr qint64 NotFoundKeptSeconds = 30LL * 24 * 60 * 60;

// find() hands this back without keeping it and findAll() passes over it without telling its
// caller, so a stop leaves the album as unsettled as it was.
Lookup stoppedLookup()
{
    Lookup lookup;
    lookup.outcome = Outcome::Failed;
    lookup.stopped = true;
    lookup.reason = QStringLiteral("The look-up was stopped.");
    return lookup;
}

QJsonObject toJson(const FoundCover& cover)
{
    return {{QStringLiteral("source"), cover.source},      {QStringLiteral("sourceName"), cover.sourceName},
            {QStringLiteral("artist"), cover.artist},      {QStringLiteral("title"), cover.title},
            {QStringLiteral("width"), cover.size.width()}, {QStringLiteral("height"), cover.size.height()},
            {QStringLiteral("picture"), cover.pictureUrl}, {QStringLiteral("thumbnail"), cover.thumbnailUrl},
            {QStringLiteral("byId"), cover.byId}};
}

// A value that is missing or of the wrong type becomes an empty string, 0 or false, so an
// incomplete entry still loads, with gaps.
FoundCover coverFromJson(const QJsonObject& o)
{
    FoundCover cover;
    cover.source = o.value(QStringLiteral("source")).toString();
    cover.sourceName = o.value(QStringLiteral("sourceName")).toString();
    cover.artist = o.value(QStringLiteral("artist")).toString();
    cover.title = o.value(QStringLiteral("title")).toString();
    cover.size = QSize(o.value(QStringLiteral("width")).toInt(), o.value(QStringLiteral("height")).toInt());
    cover.pictureUrl = o.value(QStringLiteral("picture")).toString();
    cover.thumbnailUrl = o.value(QStringLiteral("thumbnail")).toString();
    cover.byId = o.value(QStringLiteral("byId")).toBool();
    return cover;
}

// The reason and the `stopped` and `remembered` flags are left out: failed look-ups are not kept,
// and `remembered` is set when an entry is read back.
QByteArray toJson(const Lookup& lookup)
{
    QJsonArray candidates;
    for (const FoundCover& cover : lookup.candidates) {
        candidates.append(toJson(cover));
    }
    const QJsonObject o{{QStringLiteral("outcome"), outcomeKey(lookup.outcome)},
                        {QStringLiteral("cover"), toJson(lookup.cover)},
                        {QStringLiteral("confirmations"), lookup.confirmations},
                        {QStringLiteral("candidates"), candidates}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Broken JSON parses to an empty object, whose outcome key matches none of the four words, so it
// ends as nullopt like an unknown outcome. HasCover and Failed are not in the list because find()
// does not keep them.
std::optional<Lookup> lookupFromJson(const QByteArray& json)
{
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    const QString key = o.value(QStringLiteral("outcome")).toString();
    Lookup lookup;
    for (Outcome outcome : {Outcome::Found, Outcome::Confirmed, Outcome::NeedsLook, Outcome::NotFound}) {
        if (outcomeKey(outcome) == key) {
            lookup.outcome = outcome;
            lookup.cover = coverFromJson(o.value(QStringLiteral("cover")).toObject());
            lookup.confirmations = o.value(QStringLiteral("confirmations")).toInt();
            for (const QJsonValue& value : o.value(QStringLiteral("candidates")).toArray()) {
                lookup.candidates.append(coverFromJson(value.toObject()));
            }
            return lookup;
        }
    }
    return std::nullopt; // not one this finder keeps: asked again
}

// Albums are told apart by where they are and what they are called (two may share a folder).
QString albumKey(const Album& album)
{
    return album.folder + QLatin1Char('\n') + album.artist + QLatin1Char('\n') + album.title;
}

// What the album was when it was settled: its ids, its tracks and its present cover as files.
QString fingerprint(const Album& album, const FinderSettings& settings)
{
    // Any change to what is hashed here, or to its order, makes the kept outcomes stop matching,
    // and their albums are asked for again.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The newline closes each text, so that "ab" then "c" does not hash the same as "a" then "bc".
    const auto add = [&hash](const QString& text) {
        hash.addData(text.toUtf8());
        hash.addData(QByteArrayView("\n", 1));
    };
    // Size and modification time stand for the contents, which spares reading whole audio files
    // for each album.
    const auto addFile = [&add](const QString& path) {
        const QFileInfo info(path);
        add(path);
        add(QString::number(info.size()));
        add(QString::number(info.lastModified().toMSecsSinceEpoch()));
    };
    add(album.releaseGroupId);
    add(album.releaseId);
    for (const QString& track : album.tracks) {
        addFile(track);
    }
    // Added even when empty, so having no cover file also has its place in the hash.
    add(album.cover.file.isEmpty() ? QString() : album.cover.file);
    if (!album.cover.file.isEmpty()) {
        addFile(album.cover.file);
    }
    add(QStringLiteral("%1x%2 %3")
            .arg(album.cover.size.width())
            .arg(album.cover.size.height())
            .arg(album.cover.embedded));
    // The picture kept is at the size the user chose.
    add(QStringLiteral("%1 %2").arg(settings.sizeTier).arg(settings.degrade));
    return QString::fromLatin1(hash.result().toHex());
}

// The shorter side decides: with a minimum of 500, a 600x480 cover is not enough. A cover whose
// size could not be read counts as not enough too, so the album is looked up.
bool hasEnoughCover(const Album& album, int minimumSide)
{
    const QSize size = album.cover.size;
    return album.cover.exists() && !size.isEmpty() && std::min(size.width(), size.height()) >= minimumSide;
}

// The picture a result offers at the chosen size (a smaller one where allowed), and its thumbnail.
std::optional<FoundCover> coverOf(const Catalogue::LiveEntry& entry, const FinderSettings& settings)
{
    // Turns tier 1 to 3 into index 0 to 2. The clamp keeps a setting outside that range from
    // indexing past the pictures.
    const int chosen = std::clamp(settings.sizeTier, 1, 3) - 1;
    const Catalogue::PictureCandidate* picture = nullptr;
    // Walks down from the chosen size and stops at the first one with a usable picture. Tier 3
    // with `degrade` tries 2, 1, 0; without it, index 2 alone. A larger size than the chosen one
    // is not offered.
    for (int size = chosen; size >= (settings.degrade ? 0 : chosen) && !picture; --size) {
        for (const Catalogue::PictureCandidate& c : entry.pictures[static_cast<size_t>(size)]) {
            // Pictures without a positive width and height are passed over, since sizes are
            // compared later. The area is worked out in 64 bits because 50000 x 50000, for one,
            // overflows an int.
            if (c.width > 0 && c.height > 0 &&
                (!picture || qint64{c.width} * c.height > qint64{picture->width} * picture->height)) {
                picture = &c;
            }
        }
    }
    if (!picture) {
        return std::nullopt;
    }
    FoundCover cover;
    cover.source = Catalogue::sourceKey(Catalogue::describe(entry.source));
    cover.sourceName = Catalogue::describe(entry.source).name;
    cover.artist = entry.artist;
    cover.title = entry.title;
    cover.size = QSize(picture->width, picture->height);
    cover.pictureUrl = picture->url;
    // The chosen picture serves as its own thumbnail unless the loop below finds a smaller size,
    // so the address is not left unset.
    cover.thumbnailUrl = picture->url;
    for (const auto& pictures : entry.pictures) { // the smallest there is
        if (!pictures.isEmpty() && pictures.first().width >= 0) {
            cover.thumbnailUrl = pictures.first().url;
            break;
        }
    }
    return cover;
}

// A picture's bytes decoded no larger than needed, within a bound on its claimed size.
QImage decodeSmall(const QByteArray& bytes, int side)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Asks for the size before decoding, so that the bound below can act first. An unknown size is
    // empty and gives a null image, which pictureHash() turns into an invalid hash.
    const QSize size = reader.size();
    if (size.isEmpty() || size.width() > MostPictureSide || size.height() > MostPictureSide) {
        return {};
    }
    // Keeps the proportions but not below the 9x8 grid that pictureHash() reduces to: 600x600
    // becomes 64x64, while 1000x20 would become 64x1 and is raised to 64x8.
    reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(9, 8)));
    return reader.read();
}

// Judges by the bytes themselves, not by what the server called them, and asks for the format and
// size without decoding the pixels.
bool isPicture(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QByteArray format = reader.format();
    return (format == "jpeg" || format == "png" || format == "gif") && !reader.size().isEmpty();
}

} // namespace

// These words are also what toJson() writes into the book and lookupFromJson() compares with.
// Changing one makes the entries kept under the old word unreadable, and they are asked for again.
QString outcomeKey(Outcome outcome)
{
    switch (outcome) {
    case Outcome::HasCover:
        return QStringLiteral("has-cover");
    case Outcome::Found:
        return QStringLiteral("found");
    case Outcome::Confirmed:
        return QStringLiteral("confirmed");
    case Outcome::NeedsLook:
        return QStringLiteral("needs-look");
    case Outcome::NotFound:
        return QStringLiteral("not-found");
    case Outcome::Failed:
        break;
    }
    return QStringLiteral("failed");
}

struct CoverFinder::Private {
    Private(const Catalogue::LiveOptions& options, FinderSettings finderSettings)
        : store(storeOptions(options, finderSettings))
        , settings(std::move(finderSettings))
        , cacheFolder(options.cacheFolder)
        , clock(options.clock)
    {
        // The names are normalised here, once, so " Deezer" becomes "deezer" before open() checks
        // it. After this the settings are not changed, which lets look-ups on several threads read
        // them without a lock.
        if (settings.sources.isEmpty()) {
            settings.sources = DefaultOrder;
        }
        for (QString& source : settings.sources) {
            source = source.trimmed().toLower();
        }
    }

    // A batch waits for a source's pace as long as its look-up may take, rather than fail.
    static Catalogue::LiveOptions storeOptions(Catalogue::LiveOptions options, const FinderSettings& settings)
    {
        // Raises the wait, never lowers it: 2000 ms with an album timeout of 300000 ms becomes
        // 300000 ms.
        options.maxPaceWaitMs = std::max(options.maxPaceWaitMs, settings.albumTimeoutMs);
        return options;
    }

    // In seconds, from the options' clock when one is set. The times kept in the book come from
    // here as well, so the ages in reusable() are measured on one clock.
    qint64 now() const { return clock ? clock() : QDateTime::currentSecsSinceEpoch(); }

    // Called after the fingerprint has matched. Found and Confirmed then hold without an age
    // limit, NeedsLook holds unless a retry was asked for, and NotFound holds for 2,592,000
    // seconds.
    bool reusable(const Lookup& lookup, qint64 settledAt) const
    {
        switch (lookup.outcome) {
        case Outcome::NeedsLook:
            return !settings.retryNeedsLook;
        case Outcome::NotFound:
            return now() - settledAt < NotFoundKeptSeconds;
        default:
            return true;
        }
    }

    PictureHash hashOf(const FoundCover& cover, Clock::time_point deadline);
    // Asks the sources; *keep is false for an answer that a failed source may change.
    Lookup lookUp(const Album& album, bool* keep);

    // Must stay declared before `settings`: members are initialised in this order, and the store's
    // options read the constructor's argument before `settings` moves it away.
    Catalogue::LiveStore store;
    FinderSettings settings;
    QString cacheFolder;
    std::function<qint64()> clock;
    OutcomeBook book;
    // Atomic because stop() sets it from one thread while look-ups on others read it between their
    // steps.
    std::atomic<bool> stopped = false;
};

// Runs on the worker threads of lookUp(). The fetch ends at the album's deadline or after the
// thumbnail's own 15 s, whichever is sooner: with 4 s left for the album, it gets 4 s.
PictureHash CoverFinder::Private::hashOf(const FoundCover& cover, Clock::time_point deadline)
{
    const Catalogue::FetchResult fetched = store.fetchPicture(
        Catalogue::sourceId(cover.source), QUrl(cover.thumbnailUrl), ThumbnailLimits,
        std::min(deadline, Clock::now() + std::chrono::milliseconds(ThumbnailLimits.deadlineMs)));
    if (fetched.outcome != Catalogue::FetchResult::Outcome::Ok || fetched.httpStatus != 200) {
        return {}; // no hash: it confirms nothing
    }
    return pictureHash(decodeSmall(fetched.body, HashedSide));
}

Lookup CoverFinder::Private::lookUp(const Album& album, bool* keep)
{
    *keep = true;
    // One deadline for the whole album: the id requests, the searches and the thumbnails all draw
    // on it, so a slow source leaves less time for the next.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(std::max(1, settings.albumTimeoutMs));
    QStringList failures;
    // By its MusicBrainz id: the archive's front is the album's, no search and no guess.
    for (const auto& [kind, id] :
         {std::pair{Catalogue::LiveStore::MbidKind::ReleaseGroup, album.releaseGroupId},
          std::pair{Catalogue::LiveStore::MbidKind::Release, album.releaseId}}) {
        if (id.isEmpty()) {
            continue;
        }
        const Catalogue::LiveStore::AlbumResults byId = store.coverArtById(kind, id, deadline);
        // Looked at before the result, because a call cut short by stop() would otherwise be
        // recorded as that source's failure.
        if (stopped) {
            return stoppedLookup();
        }
        // A failure here does not end the look-up: the other id and then the searches may still
        // settle it. The message is kept for the end, where it decides whether the answer may be
        // kept.
        if (!byId.ok) {
            failures.append(byId.errorMessage);
            continue;
        }
        if (byId.entries.isEmpty()) {
            continue;
        }
        // When the entry has no picture at an allowed size, the loop goes on to the next id and
        // then to the searches.
        if (std::optional<FoundCover> cover = coverOf(byId.entries.first(), settings)) {
            cover->artist = album.artist;
            cover->title = album.title;
            cover->byId = true;
            Lookup lookup;
            lookup.outcome = Outcome::Found;
            lookup.cover = *cover;
            lookup.candidates = {*cover};
            return lookup;
        }
    }

    // The same test chooseCover() applies, so the results kept, the thumbnails fetched and the
    // final order agree with its choice.
    const auto matches = [&album](const QString& artist, const QString& title, bool imitation) {
        return candidateMatches(album.artist, album.title, artist, title, imitation);
    };
    // `candidates` and `covers` run in parallel: index i is the same picture in both. Append to
    // both or to neither, as the choice and the sorted order index into either.
    QList<CoverCandidate> candidates;
    QList<FoundCover> covers;
    // True once a source has replied, even with no results: that is what tells "nothing found"
    // from "could not ask".
    bool answered = false;
    for (const QString& source : std::as_const(settings.sources)) {
        // Asked only until a second source confirms a match.
        if (chooseCover(album.artist, album.title, candidates).finding == Finding::Confirmed) {
            break;
        }
        int others = 0;
        // Matches do not use up the allowance, as the right side of || runs for the others alone.
        // The first three of those pass, and the count starts again for each source.
        const auto wanted = [&](const Catalogue::LiveEntry& entry) {
            return matches(entry.artist, entry.title, entry.imitation) || others++ < OthersKept;
        };
        const Catalogue::LiveStore::AlbumResults results =
            store.albumResults(source, album.artist, album.title, wanted, deadline);
        if (stopped) {
            return stoppedLookup();
        }
        if (!results.ok) {
            if (results.errorCode != u"Live.NoSource") {
                failures.append(results.errorMessage);
            }
            continue;
        }
        answered = true;
        // Where this source's candidates begin, so the thumbnails of earlier sources are not
        // fetched a second time.
        const qsizetype first = candidates.size();
        for (const Catalogue::LiveEntry& entry : results.entries) {
            if (std::optional<FoundCover> cover = coverOf(entry, settings)) {
                candidates.append(
                    {cover->source, entry.artist, entry.title, entry.imitation, cover->size, {}});
                covers.append(*cover);
            }
        }
        // Only matches can confirm each other: their thumbnails are compared, fetched side by side.
        QList<qsizetype> hashed;
        for (qsizetype i = first; i < candidates.size(); ++i) {
            if (matches(candidates[i].artist, candidates[i].title, candidates[i].imitation)) {
                hashed.append(i);
            }
        }
        CoverCandidate* const held = candidates.data(); // detached once, before the workers share it
        Catalogue::atOnce(hashed.size(), 4, [&](qsizetype n) {
            // Each worker writes its own element, so no lock is needed. as_const keeps the shared
            // list from detaching while several threads read it.
            held[hashed[n]].hash = hashOf(std::as_const(covers)[hashed[n]], deadline);
        });
        if (stopped) {
            return stoppedLookup();
        }
    }

    Lookup lookup;
    // Reached when no source replied and at least one request failed. One source that answered,
    // even with nothing, lets the look-up go on to a choice.
    if (!answered && !failures.isEmpty()) {
        lookup.outcome = Outcome::Failed;
        lookup.reason = failures.join(QLatin1Char(' '));
        return lookup;
    }
    // Chosen again here because the check in the loop ran before the last source's results came
    // in.
    const CoverChoice choice = chooseCover(album.artist, album.title, candidates);
    // The candidates for the window: the choice, the other matches largest first, then the rest.
    QList<qsizetype> order;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        order.append(i);
    }
    const auto rank = [&](qsizetype i) {
        if (i == choice.index) {
            return 0;
        }
        const CoverCandidate& c = candidates[i];
        return matches(c.artist, c.title, c.imitation) ? 1 : 2;
    };
    // The choice may be smaller than another match: a confirmed 800x800 stands before an
    // unconfirmed 1400x1400. The sort is stable, so results that do not match stay in the order
    // the sources gave them.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (rank(a) != rank(b)) {
            return rank(a) < rank(b);
        }
        return rank(a) == 1 && isLarger(candidates[a].size, candidates[b].size);
    });
    for (qsizetype i : std::as_const(order)) {
        // At least one is kept whatever the setting, and since the choice sorts first, the cut
        // does not drop it.
        if (lookup.candidates.size() < std::max(1, settings.maxCandidates)) {
            lookup.candidates.append(covers[i]);
        }
    }
    switch (choice.finding) {
    case Finding::Confirmed:
    case Finding::Found:
        lookup.outcome = choice.finding == Finding::Confirmed ? Outcome::Confirmed : Outcome::Found;
        lookup.cover = covers[choice.index];
        lookup.confirmations = choice.confirmations;
        break;
    case Finding::NeedsLook:
        lookup.outcome = Outcome::NeedsLook;
        break;
    case Finding::NotFound:
        lookup.outcome = Outcome::NotFound;
        break;
    }
    // A confirmed cover is kept despite a failure, as two sources already agree. A cover found by
    // one source is returned but not kept. If one source has nothing and another failed, the
    // result is Failed with the failure's message, not NotFound.
    if (!failures.isEmpty() && lookup.outcome != Outcome::Confirmed) {
        // A source that failed may have had the album: nothing is kept, the next run asks again.
        *keep = false;
        if (lookup.outcome == Outcome::NotFound) {
            lookup.outcome = Outcome::Failed;
            lookup.reason = failures.join(QLatin1Char(' '));
        }
    }
    return lookup;
}

CoverFinder::CoverFinder(const Catalogue::LiveOptions& options, FinderSettings settings)
    : d(std::make_unique<Private>(options, std::move(settings)))
{
}

CoverFinder::~CoverFinder()
{
    d->stopped = true;
    d->store.stop();
}

bool CoverFinder::open(QString* error)
{
    const QStringList known = Catalogue::knownSourceCodes();
    // Checked before anything is opened, so a misspelt source is reported instead of being skipped
    // in each look-up.
    for (const QString& source : std::as_const(d->settings.sources)) {
        if (!known.contains(source)) {
            *error = QStringLiteral("There is no source \"%1\"; the sources are %2.")
                         .arg(source.left(40), known.join(QStringLiteral(", ")));
            return false;
        }
    }
    if (!d->store.open(error)) {
        return false;
    }
    QString folder = d->cacheFolder;
    if (folder.isEmpty()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                 QStringLiteral("/Jacketeer");
    }
    QString bookError;
    // Without it every run asks again, which is slower but still right.
    d->book.open(folder, d->now(), &bookError);
    return true;
}

QString CoverFinder::outcomesFile() const
{
    return d->book.fileName();
}

Lookup CoverFinder::find(const Album& album)
{
    if (d->stopped) {
        return stoppedLookup();
    }
    if (hasEnoughCover(album, d->settings.minimumSide)) {
        Lookup lookup;
        lookup.outcome = Outcome::HasCover;
        return lookup;
    }
    const QString key = albumKey(album);
    // Taken before the sources are asked. If a track or the cover file changes during the look-up,
    // the entry is kept under the old state and the next run asks again.
    const QString print = fingerprint(album, d->settings);
    if (const std::optional<OutcomeBook::Entry> kept = d->book.entry(key);
        kept && kept->fingerprint == print) {
        std::optional<Lookup> lookup = lookupFromJson(kept->outcome);
        if (lookup && d->reusable(*lookup, kept->settledAt)) {
            lookup->remembered = true;
            return *lookup;
        }
    }
    bool keep = false;
    const Lookup lookup = d->lookUp(album, &keep);
    if (d->stopped) {
        return stoppedLookup(); // what a stopped look-up saw may be missing a source's answer
    }
    // Both tests are needed: lookUp() leaves `keep` true when it returns Failed because no source
    // answered.
    if (keep && lookup.outcome != Outcome::Failed) {
        d->book.keep(key, {print, toJson(lookup), d->now()});
    }
    return lookup;
}

void CoverFinder::findAll(const QList<Album>& albums,
                          const std::function<void(qsizetype index, const Lookup& lookup)>& settled,
                          int atOnce)
{
    // Guards the callback and not the look-ups, which run side by side outside it. A slow callback
    // holds up the other threads as they finish, and calls come in the order albums are settled,
    // not in list order.
    std::mutex telling;
    Catalogue::atOnce(albums.size(), std::max(1, atOnce), [&](qsizetype i) {
        if (d->stopped) {
            return;
        }
        const Lookup lookup = find(albums[i]);
        if (lookup.stopped) {
            return;
        }
        std::lock_guard lock(telling);
        if (settled) {
            settled(i, lookup);
        }
    });
}

QByteArray CoverFinder::fetchPicture(const FoundCover& cover, QString* error)
{
    if (d->stopped) {
        *error = QStringLiteral("The download was stopped.");
        return {};
    }
    // The cover may have been read back from the book, so its source is checked before it is
    // turned into an id.
    if (!Catalogue::knownSourceCodes().contains(cover.source)) {
        *error = QStringLiteral("The picture's source \"%1\" is not one Jacketeer knows.")
                     .arg(cover.source.left(40));
        return {};
    }
    const int deadlineMs = std::max(1, d->settings.pictureTimeoutMs);
    // The two shorter limits are capped by the whole: 60000 ms gives 10000, 15000 and 60000, while
    // 5000 ms gives 5000 for all three.
    const Catalogue::FetchLimits limits{std::min(10000, deadlineMs), std::min(15000, deadlineMs), deadlineMs,
                                        std::max<qint64>(1, d->settings.maxPictureBytes)};
    const Catalogue::FetchResult fetched =
        d->store.fetchPicture(Catalogue::sourceId(cover.source), QUrl(cover.pictureUrl), limits,
                              Clock::now() + std::chrono::milliseconds(deadlineMs));
    const QString name = cover.sourceName.isEmpty() ? cover.source : cover.sourceName;
    using Fetched = Catalogue::FetchResult::Outcome;
    // Every way out without a picture writes *error, so the pointer must not be null.
    switch (fetched.outcome) {
    case Fetched::Ok:
        if (fetched.httpStatus != 200) {
            *error = QStringLiteral("The picture from %1 could not be downloaded (HTTP %2).")
                         .arg(name)
                         .arg(fetched.httpStatus);
            return {};
        }
        // A reply with status 200 can still carry something else, such as a web page, so the bytes
        // are checked before they are handed on.
        if (!isPicture(fetched.body)) {
            *error =
                QStringLiteral("What %1 sent as the picture is not a JPEG, PNG or GIF picture.").arg(name);
            return {};
        }
        return fetched.body;
    case Fetched::TooLarge:
        *error = QStringLiteral("The picture from %1 is larger than %2 MB.")
                     .arg(name)
                     .arg(limits.maxBytes / (1024 * 1024));
        break;
    case Fetched::Stopped:
        *error = QStringLiteral("The download was stopped.");
        break;
    case Fetched::TimedOut:
        *error = QStringLiteral("The picture from %1 did not arrive in time: %2.").arg(name, fetched.detail);
        break;
    case Fetched::Unreachable:
        *error = QStringLiteral("The picture from %1 could not be downloaded: %2.").arg(name, fetched.detail);
        break;
    case Fetched::BadRedirect:
        *error = QStringLiteral("The picture from %1 was not downloaded: %2.").arg(name, fetched.detail);
        break;
    }
    return {};
}

// Uses the same key and fingerprint as find(), which therefore returns this choice as remembered
// until the album's ids, files, present cover or size settings change.
void CoverFinder::keepChoice(const Album& album, const FoundCover& cover)
{
    Lookup lookup;
    lookup.outcome = Outcome::Found;
    lookup.cover = cover;
    lookup.candidates = {cover};
    d->book.keep(albumKey(album), {fingerprint(album, d->settings), toJson(lookup), d->now()});
}

void CoverFinder::stop()
{
    // The flag is set before the store is stopped, so a call that the store releases finds it set
    // and reports a stop, not a source's failure.
    d->stopped = true;
    d->store.stop();
}

// Look-ups that were stopped are not taken up again; their albums have to be passed to find() or
// findAll() once more.
void CoverFinder::resume()
{
    d->stopped = false;
    d->store.resume();
}

} // namespace Library
