/*
 * Plays one of three picture sources, by Kind, on a loopback port: its search answers, its
 * redirects and JPEGs drawn on demand. start() registers that kind's routes and runs httplib's
 * listener on a thread of its own. A request first passes the pre-routing handler, which logs it
 * and applies latency, and then a route that answers from the albums, recorded answers and faults
 * a test has set. Picture addresses carry an album's number, by which a later request finds the
 * album again. Test threads and httplib's workers share Private, whose mutex guards the changing
 * state.
 */
#include "SourceStandIn.h"

#include "HttpQuery.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <signal.h>

namespace Catalogue {

namespace {

// Draws a plain JPEG whose hue is the seed's remainder by 360, so seed 725 gives hue 5. The same
// seed and size give the same bytes, and all sizes of one album share a colour.
QByteArray render(int width, int height, qint64 seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(static_cast<int>(seed % 360), 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 60);
    return bytes;
}

// The sources' own host names; the stand-in's certificate names them all.
const char* const ITunesHost = "itunes.apple.com";
const char* const ITunesPictureHost = "is1-ssl.mzstatic.com";
const char* const DeezerHost = "api.deezer.com";
const char* const DeezerPictureHost = "e-cdns-images.dzcdn.net";
const char* const MusicBrainzHost = "musicbrainz.org";
const char* const CoverArtHost = "coverartarchive.org";
const char* const ArchiveHost = "archive.org";
const char* const StorageHost = "ia800105.us.archive.org";
const char* const OutsideHost = "pictures.example.net"; // not one of the archive's hosts

// Together with isListingPath() this sorts the log into three groups: searches, listings and the
// rest, which counts as pictures. A new search route must be known here, or it is counted as a
// picture and given picture latency.
bool isSearchPath(const QString& path)
{
    return path == u"/search" || path == u"/search/album" || path.startsWith(u"/ws/2/");
}

// The patterns are anchored at the end, so "/release/ID/front-500" or a thumbnail below a release
// is not a listing but a picture.
bool isListingPath(const QString& path)
{
    static const QRegularExpression release(QStringLiteral("^/release/[0-9a-f-]{36}/?$"));
    static const QRegularExpression group(QStringLiteral("^/release-group/[0-9a-f-]{36}/?$"));
    return group.match(path).hasMatch() || release.match(path).hasMatch();
}

// The release a stand-in release group's listing redirects to, and its front image.
QString releaseOf(qint64 id)
{
    // Number 255 gives "000000ff-0000-4000-9000-0000000000ff". The fourth group differs from
    // mbidOf()'s 8000, so a release never has its group's id, while the first eight digits stay
    // the same for idOf().
    return QStringLiteral("%1-0000-4000-9000-%2").arg(id, 8, 16, QLatin1Char('0')).arg(id, 12, 16, QLatin1Char('0'));
}

// Turns an id from mbidOf() or releaseOf() back into the album's number by its first eight
// hexadecimal digits. That works only for numbers that fit in 32 bits. An id of another origin
// gives some number too, and album() then normally finds nothing for it.
qint64 idOf(const std::string& mbid)
{
    return QByteArray::fromStdString(mbid.substr(0, 8)).toLongLong(nullptr, 16);
}

// Number 7 gives 30000000007, which needs 64 bits: code that handles image ids must not narrow
// them to int.
qint64 imageOf(qint64 id)
{
    return 30000000000 + id;
}

// The keywords of a release-group search: the term of each "(artist:T OR releasegroup:T)" clause,
// unescaped.
QString keywordsOf(const QString& query)
{
    // "(artist:kind OR releasegroup:kind) AND (artist:blue OR releasegroup:blue)" gives "kind
    // blue", the form in which setResults() and replay() are given their terms. A query of another
    // shape gives an empty text.
    static const QRegularExpression clause(QStringLiteral("\\(artist:(.*?) OR releasegroup:"));
    static const QRegularExpression escaped(QStringLiteral("\\\\(.)"));
    QStringList words;
    for (const QRegularExpressionMatch& m : clause.globalMatch(query)) {
        QString word = m.captured(1);
        word.replace(escaped, QStringLiteral("\\1"));
        // Quotes around a term are dropped after unescaping. The length check keeps a term that is
        // a single quote character, which would otherwise count as both its opening and closing
        // quote.
        if (word.size() > 1 && word.startsWith(QLatin1Char('"')) && word.endsWith(QLatin1Char('"'))) {
            word = word.mid(1, word.size() - 2);
        }
        words.append(word);
    }
    return words.join(QLatin1Char(' '));
}

// The paths are filled in only when all the files were made, so an empty caFile means failure, and
// `error` may say why. The files lie in `folder`, which must live as long as a server or client
// may read them.
struct Authority {
    QTemporaryDir folder;
    QString caFile;
    QString certificateFile;
    QString keyFile;
    QString error;
};

// Runs the openssl command, found through PATH, and waits up to 60 s for it. File names in the
// arguments are relative to `folder`. Failing to start, a timeout, a crash and a nonzero exit code
// all count as failure and fill `error`.
bool runOpenssl(const QString& folder, const QStringList& arguments, QString* error)
{
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2%3")
                     .arg(arguments.value(0), openssl.errorString(), QString::fromLocal8Bit(openssl.readAllStandardError()));
        return false;
    }
    return true;
}

// A throwaway authority and one certificate it signed for all the sources' host names.
const Authority& authority()
{
    static const Authority* made = [] {
        auto* a = new Authority;
        const QString f = a->folder.path();
        // The keys are written without a passphrase (-nodes), because nobody is there to type one
        // when the server loads its key.
        const QStringList key{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                              QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        QFile extensions(f + QStringLiteral("/server.ext"));
        // The chain stops at the first step that fails. Its order is fixed: the authority's key
        // and certificate and the server's request must exist before the last command signs the
        // one with the other. The flush() is needed because openssl reads server.ext while this
        // QFile is still open.
        const bool ok =
            extensions.open(QIODevice::WriteOnly) &&
            extensions.write(QStringLiteral("subjectAltName=DNS:%1,DNS:%2,DNS:%3,DNS:%4,DNS:cdn-images.dzcdn.net,"
                                            "DNS:%5,DNS:%6,DNS:%7,DNS:%8,DNS:%9\n"
                                            "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
                                 .arg(QLatin1String(ITunesHost), QLatin1String(ITunesPictureHost),
                                      QLatin1String(DeezerHost), QLatin1String(DeezerPictureHost),
                                      QLatin1String(MusicBrainzHost), QLatin1String(CoverArtHost),
                                      QLatin1String(ArchiveHost), QLatin1String(StorageHost), QLatin1String(OutsideHost))
                                 .toUtf8()) > 0 &&
            extensions.flush() &&
            runOpenssl(f,
                       QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + key +
                           QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                                       QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                                       QStringLiteral("-subj"), QStringLiteral("/CN=Jacketeer stand-in authority"),
                                       QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                       QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign")},
                       &a->error) &&
            runOpenssl(f,
                       QStringList{QStringLiteral("req")} + key +
                           QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                                       QStringLiteral("server.csr"), QStringLiteral("-subj"),
                                       QStringLiteral("/CN=%1").arg(QLatin1String(ITunesHost))},
                       &a->error) &&
            runOpenssl(f,
                       {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                        QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                        QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.pem"),
                        QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("server.ext")},
                       &a->error);
        if (ok) {
            a->caFile = f + QStringLiteral("/ca.pem");
            a->certificateFile = f + QStringLiteral("/server.pem");
            a->keyFile = f + QStringLiteral("/server.key");
        } else {
            qWarning("The TLS stand-ins have no certificate: %s", qPrintable(a->error));
        }
        return a;
    }();
    return *made;
}

// Marks a TLS connection whose handshake was counted.
int countedIndex()
{
    // Reserved once for the process: a slot in which an SSL object can carry a value of ours.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

} // namespace

QString SourceStandIn::Request::parameter(const QString& name) const
{
    // The first parameter of that name wins. A missing one and one with an empty value both give
    // an empty text.
    for (const auto& [key, value] : parameters) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

// The state that the routes, the pre-routing handler and the test's calls share. `kind` and
// `transport` are set by the constructor, and `port` before the listener thread starts, so these
// are read without the lock. The containers, counters and faults below `mutex` are used while
// holding it, except statusAnswers, which is atomic because search() counts it without the lock.
struct SourceStandIn::Private {
    Kind kind;
    Transport transport = Transport::Http;
    std::unique_ptr<httplib::Server> http;
    std::thread listener;
    int port = 0;
    mutable std::mutex mutex;
    std::condition_variable released; // release() or stop()
    // A count and not a flag, so that each pause can tell a release() that came after it began
    // from an earlier one.
    quint64 releases = 0;
    bool stopping = false;
    int held = 0;
    std::atomic<int> statusAnswers = 0; // searches answered with the status fault
    // The client's address and port of each request: requests over one kept-alive connection share
    // an entry, so the set's size is the number of connections used.
    std::set<std::pair<std::string, int>> peers;
    int handshakes = 0;
    std::map<QString, QList<Album>> results;
    std::map<QString, QByteArray> replays; // by term, folded
    std::map<std::string, std::pair<int, QByteArray>> listings; // recorded, by release group: status, body
    std::set<std::string>
        absentThumbnails; // of recorded listings: the archive's names of thumbnails not made
    Faults faults;
    QList<Request> log;
    // Pictures already drawn, by "number/WIDTHxHEIGHT".
    std::map<QString, QByteArray> pictures;

    QString origin() const
    {
        if (transport == Transport::Http) {
            return QStringLiteral("http://127.0.0.1:%1").arg(port);
        }
        return QStringLiteral("https://") +
               QLatin1String(kind == Kind::ITunes ? ITunesHost : kind == Kind::Deezer ? DeezerHost : MusicBrainzHost);
    }

    QString pictureOrigin() const
    {
        // Over HTTP the pictures come from the same address as the searches. Over TLS they have a
        // host name of their own, which routes() leads back to this port.
        if (transport == Transport::Http) {
            return origin();
        }
        return QStringLiteral("https://") + QLatin1String(kind == Kind::ITunes  ? ITunesPictureHost
                                                          : kind == Kind::Deezer ? DeezerPictureHost
                                                                                 : CoverArtHost);
    }

    // Where the archive's redirects lead: over TLS its real hosts, which name their pictures with
    // http:// (asked as https://); over HTTP this stand-in, or another origin for the outside host.
    QString originOf(const char* host) const
    {
        // This compares pointers, not texts: `host` must be one of the constants above, as another
        // string with the same letters would not match.
        if (transport == Transport::Tls) {
            return (host == CoverArtHost ? QStringLiteral("http://") : QStringLiteral("https://")) + QLatin1String(host);
        }
        return host == OutsideHost ? QStringLiteral("http://localhost:%1").arg(port) : origin();
    }

    QJsonObject releaseGroup(const Album& a) const
    {
        QJsonObject artist;
        // Moved by a million, so that an artist's id differs from its album's; Deezer's answers do
        // the same.
        artist.insert(QStringLiteral("id"), SourceStandIn::mbidOf(a.id + 1000000));
        artist.insert(QStringLiteral("name"), a.artist);
        artist.insert(QStringLiteral("sort-name"), a.artist);
        QJsonObject credit;
        credit.insert(QStringLiteral("name"), a.artist);
        credit.insert(QStringLiteral("artist"), artist);
        QJsonObject release;
        release.insert(QStringLiteral("id"), releaseOf(a.id));
        release.insert(QStringLiteral("title"), a.title);
        release.insert(QStringLiteral("status"), QStringLiteral("Official"));
        QJsonObject r;
        r.insert(QStringLiteral("id"), SourceStandIn::mbidOf(a.id));
        r.insert(QStringLiteral("type-id"), QStringLiteral("f529b476-6e62-324f-b0aa-1f3e33d313fc"));
        r.insert(QStringLiteral("score"), 100);
        r.insert(QStringLiteral("primary-type"), QStringLiteral("Album"));
        r.insert(QStringLiteral("title"), a.title);
        r.insert(QStringLiteral("artist-credit"), QJsonArray{credit});
        r.insert(QStringLiteral("releases"), QJsonArray{release});
        return r;
    }

    // A release's listing as the Cover Art Archive writes it.
    QByteArray listing(const Album& a) const
    {
        const QString release = releaseOf(a.id);
        // The addresses built on this must match the thumbnail route in start():
        // ".../release/RELEASE/30000000007-250.jpg" for album 7.
        const QString base = originOf(CoverArtHost) + QStringLiteral("/release/%1/%2").arg(release).arg(imageOf(a.id));
        QJsonObject thumbnails;
        thumbnails.insert(QStringLiteral("small"), base + QStringLiteral("-250.jpg"));
        thumbnails.insert(QStringLiteral("large"), base + QStringLiteral("-500.jpg"));
        // An older listing names only "small" and "large", so a client that looks for "250" must
        // fall back on them. The storage route agrees with this: it answers 404 for the 1200 px
        // thumbnail of such an album.
        if (a.listing != Album::Listing::OlderFront) {
            thumbnails.insert(QStringLiteral("250"), base + QStringLiteral("-250.jpg"));
            thumbnails.insert(QStringLiteral("500"), base + QStringLiteral("-500.jpg"));
            thumbnails.insert(QStringLiteral("1200"), base + QStringLiteral("-1200.jpg"));
        }
        // An album without a front still has one picture listed, marked as its back.
        const bool front = a.listing != Album::Listing::NoFront;
        QJsonObject image;
        image.insert(QStringLiteral("approved"), true);
        image.insert(QStringLiteral("back"), !front);
        image.insert(QStringLiteral("comment"), QString());
        image.insert(QStringLiteral("edit"), 40000000 + a.id);
        image.insert(QStringLiteral("front"), front);
        image.insert(QStringLiteral("id"), imageOf(a.id));
        image.insert(QStringLiteral("image"), base + QStringLiteral(".jpg"));
        image.insert(QStringLiteral("thumbnails"), thumbnails);
        image.insert(QStringLiteral("types"), QJsonArray{front ? QStringLiteral("Front") : QStringLiteral("Back")});
        QJsonObject root;
        root.insert(QStringLiteral("images"), QJsonArray{image});
        root.insert(QStringLiteral("release"), QStringLiteral("https://musicbrainz.org/release/") + release);
        return QJsonDocument(root).toJson(QJsonDocument::Compact);
    }

    // Waits up to `ms` (forever when negative) or until release() or stop(); the lock is held.
    void pause(std::unique_lock<std::mutex>& lock, int ms)
    {
        // Only a release() from now on ends this pause: begun at count 3, it ends at 4. Waiting
        // gives the mutex up, so other requests, setFaults() and waiting() go on meanwhile, and
        // state read before the pause may have changed after it.
        const quint64 release = releases;
        const auto over = [&] { return stopping || releases != release; };
        // waiting() reports this number, so that a test can tell when its request has arrived and
        // is held.
        ++held;
        if (ms < 0) {
            released.wait(lock, over);
        } else {
            released.wait_for(lock, std::chrono::milliseconds(ms), over);
        }
        --held;
    }

    // Finds an album by the number in its picture addresses: one with id 5 and artworkId 9 is
    // found by 9 and not by 5. The caller holds the lock and keeps it while using the result,
    // which points into `results` and dangles once setResults() replaces the list.
    const Album* album(qint64 id) const
    {
        for (const auto& [term, albums] : results) {
            for (const Album& a : albums) {
                if ((a.artworkId != 0 ? a.artworkId : a.id) == id) {
                    return &a;
                }
            }
        }
        return nullptr;
    }

    // Builds one search result in the fields its medium has: a collection for music, a track for a
    // film, otherwise an application. The pictures' file names must match the picture route in
    // start(), unless the album's pictureBase leads elsewhere.
    QJsonObject itunesResult(const Album& a, const QString& media) const
    {
        const QString base = (a.pictureBase.isEmpty() ? pictureOrigin() : a.pictureBase) +
                             QStringLiteral("/image/thumb/Music/v4/%1/source/").arg(a.artworkId != 0 ? a.artworkId : a.id);
        QJsonObject r;
        r.insert(QStringLiteral("artistName"), a.artist);
        r.insert(QStringLiteral("artworkUrl60"), base + QStringLiteral("60x60bb.jpg"));
        r.insert(QStringLiteral("artworkUrl100"), base + QStringLiteral("100x100bb.jpg"));
        if (media == u"music") {
            r.insert(QStringLiteral("wrapperType"), QStringLiteral("collection"));
            r.insert(QStringLiteral("collectionType"), QStringLiteral("Album"));
            r.insert(QStringLiteral("collectionId"), a.id);
            r.insert(QStringLiteral("collectionName"), a.title);
        } else {
            r.insert(QStringLiteral("wrapperType"), media == u"movie" ? QStringLiteral("track") : QStringLiteral("software"));
            if (media == u"movie") {
                r.insert(QStringLiteral("kind"), QStringLiteral("feature-movie"));
            } else {
                r.insert(QStringLiteral("kind"), a.desktop ? QStringLiteral("mac-software") : QStringLiteral("software"));
                r.insert(QStringLiteral("artworkUrl512"), base + QStringLiteral("512x512bb.jpg"));
            }
            r.insert(QStringLiteral("trackId"), a.id);
            r.insert(QStringLiteral("trackName"), a.title);
        }
        return r;
    }

    QJsonObject deezerResult(const Album& a) const
    {
        // Without a cover the number is left out and the addresses read
        // "/images/cover//250x250-...". The picture route wants at least one digit there, so
        // asking for one gives 404.
        const QString hash = a.noCover ? QString() : QString::number(a.artworkId != 0 ? a.artworkId : a.id);
        const QString base = (a.pictureBase.isEmpty() ? pictureOrigin() : a.pictureBase) +
                             QStringLiteral("/images/cover/%1/").arg(hash);
        QJsonObject artist;
        artist.insert(QStringLiteral("id"), a.id + 1000000);
        artist.insert(QStringLiteral("name"), a.artist);
        artist.insert(QStringLiteral("type"), QStringLiteral("artist"));
        QJsonObject r;
        r.insert(QStringLiteral("id"), a.id);
        r.insert(QStringLiteral("title"), a.title);
        r.insert(QStringLiteral("link"), QStringLiteral("https://www.deezer.com/album/%1").arg(a.id));
        for (const auto& [name, size] : {std::pair{"cover_small", 56}, std::pair{"cover_medium", 250},
                                         std::pair{"cover_big", 500}, std::pair{"cover_xl", 1000}}) {
            // Both %1 take the size: 250 gives "250x250-000000-80-0-0.jpg".
            r.insert(QLatin1String(name), base + QStringLiteral("%1x%1-000000-80-0-0.jpg").arg(size));
        }
        r.insert(QStringLiteral("md5_image"), hash);
        r.insert(QStringLiteral("record_type"), QStringLiteral("album"));
        r.insert(QStringLiteral("artist"), artist);
        r.insert(QStringLiteral("type"), QStringLiteral("album"));
        return r;
    }

    // Answers a search of any kind. The faults come first, in this order: hold, status, a replaced
    // body, Deezer's error object. Only then is the term looked up, a recorded answer before the
    // albums set. `f` is a copy taken before the hold, so a setFaults() during the hold does not
    // change this answer.
    void search(const httplib::Request& req, httplib::Response& res, const Faults& f)
    {
        if (f.holdSearches) {
            std::unique_lock lock(mutex);
            pause(lock, -1);
        }
        // With statusTimes 2 the first two searches get the status and the third is answered
        // normally; with 0 all of them get it. The counter starts again at each setFaults().
        if (f.status != 0 && (f.statusTimes == 0 || statusAnswers++ < f.statusTimes)) {
            res.status = f.status;
            if (!f.retryAfter.isEmpty()) {
                res.set_header("Retry-After", f.retryAfter.toStdString());
            }
            if (!f.body.isEmpty()) {
                res.set_content(f.body.toStdString(), "text/html");
                return;
            }
            if (kind == Kind::MusicBrainz && f.status == 503) {
                // What MusicBrainz answers a client that asks more often than once a second.
                res.set_content("{\"error\":\"Your requests are exceeding the allowable rate limit. Please see "
                                "http://wiki.musicbrainz.org/XMLWebService for more information.\"}",
                                "application/json");
                return;
            }
            res.set_content("refused\n", "text/plain");
            return;
        }
        // Reached when no status applies, or its times are used up: the given body then goes out
        // as a successful answer, whatever was asked.
        if (!f.body.isEmpty()) {
            res.set_content(f.body.toStdString(), "application/json");
            return;
        }
        if (kind == Kind::Deezer && f.deezerErrorCode != 0) {
            // The two error objects Deezer is recorded answering: its quota, and nothing to give.
            const bool noData = f.deezerErrorCode == 800;
            res.set_content(QStringLiteral("{\"error\":{\"type\":\"%1\",\"message\":\"%2\",\"code\":%3}}")
                                .arg(noData ? QStringLiteral("DataException") : QStringLiteral("Exception"),
                                     noData ? QStringLiteral("no data") : QStringLiteral("Quota limit exceeded"))
                                .arg(f.deezerErrorCode)
                                .toStdString(),
                            "application/json");
            return;
        }
        Request r;
        // Parsed from the raw target, with a plus sign read as a blank, so "kind+blue" finds the
        // term "kind blue".
        r.parameters = parseQuery(req.target, PlusSign::Blank);
        const QString term = kind == Kind::MusicBrainz ? keywordsOf(r.parameter(QStringLiteral("query")))
                             : r.parameter(kind == Kind::ITunes ? QStringLiteral("term") : QStringLiteral("q"));
        QList<Album> albums;
        {
            // The lock covers only the lookup. The albums are copied, so the answer is built
            // without holding up other requests.
            std::lock_guard lock(mutex);
            const auto recorded = replays.find(term.toCaseFolded());
            if (recorded != replays.end()) {
                res.set_content(recorded->second.toStdString(), "application/json");
                return;
            }
            for (const auto& [known, list] : results) {
                // The case of letters does not count. Of several terms that differ only in case,
                // the last in the map's order wins. An unknown term leaves the list empty and gets
                // a valid answer without results.
                if (known.compare(term, Qt::CaseInsensitive) == 0) {
                    albums = list;
                }
            }
        }
        QJsonObject root;
        if (kind == Kind::MusicBrainz) {
            // A missing or unreadable limit reads as 0 and becomes 1, so a client that sends none
            // gets a single result.
            const int limit = std::clamp(r.parameter(QStringLiteral("limit")).toInt(), 1, 100);
            QJsonArray list;
            for (const Album& a : std::as_const(albums)) {
                if (list.size() < limit) {
                    list.append(releaseGroup(a));
                }
            }
            root.insert(QStringLiteral("created"), QStringLiteral("2026-01-01T00:00:00.000Z"));
            // The number of all matches, not of those listed: with 30 albums and a limit of 25 it
            // says 30. Deezer's "total" below works the same way, while iTunes' "resultCount" is
            // the number listed.
            root.insert(QStringLiteral("count"), albums.size());
            root.insert(QStringLiteral("offset"), 0);
            root.insert(QStringLiteral("release-groups"), list);
        } else if (kind == Kind::ITunes) {
            const int limit = std::clamp(r.parameter(QStringLiteral("limit")).toInt(), 1, 200);
            const QString media = r.parameter(QStringLiteral("media"));
            // Software: desktop applications answer entity=macSoftware, the others entity=software.
            const bool desktop = r.parameter(QStringLiteral("entity")) == u"macSoftware";
            QJsonArray list;
            for (const Album& a : std::as_const(albums)) {
                // The filter comes before the limit's count, so skipped applications take no place
                // in the list.
                if (list.size() < limit && (media != u"software" || a.desktop == desktop)) {
                    list.append(itunesResult(a, media));
                }
            }
            root.insert(QStringLiteral("resultCount"), list.size());
            root.insert(QStringLiteral("results"), list);
        } else {
            const int index = std::max(0, r.parameter(QStringLiteral("index")).toInt());
            const int limit = std::clamp(r.parameter(QStringLiteral("limit")).toInt(), 1, 100);
            QJsonArray list;
            // Index 25 and limit 25 of 60 albums list numbers 25 to 49, counted from 0. An index
            // past the end lists nothing.
            for (qsizetype i = index; i < std::min<qsizetype>(index + limit, albums.size()); ++i) {
                // A withheld album still takes its place in the batch and in the total, so a batch
                // can hold fewer than `limit` albums although more follow.
                if (!albums[i].withheld) {
                    list.append(deezerResult(albums[i]));
                }
            }
            root.insert(QStringLiteral("data"), list);
            root.insert(QStringLiteral("total"), albums.size());
            // With index 25, limit 25 and 60 albums the next batch begins at 50; a deezerNextBack
            // of 5 makes it 45, so that two batches overlap. The last batch has no "next", which
            // is how a client sees the end.
            if (index + limit < albums.size()) {
                // As Deezer writes it: the search's own address, at the index of the next batch.
                root.insert(QStringLiteral("next"),
                            origin() + QStringLiteral("/search/album?q=%1&limit=%2&index=%3")
                                           .arg(QString::fromLatin1(QUrl::toPercentEncoding(term)))
                                           .arg(limit)
                                           .arg(std::max(0, index + limit - f.deezerNextBack)));
            }
        }
        res.set_content(QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString(), "application/json");
    }

    // Answers a request for a front cover, by release group or by release, with a redirect to the
    // archive's item or with 404. A recorded listing comes before an album. The second match is
    // the thumbnail's size: 250, 500 or 1200.
    void front(const httplib::Request& req, httplib::Response& res)
    {
        const std::string group = req.matches[1];
        const std::string box = req.matches[2];
        const auto notFound = [&res, &group] {
            res.status = 404;
            res.set_content("<!doctype html>\n<html><head><title>404 Not Found</title></head>\n<body><h1>Not "
                            "Found</h1><p>No cover art found for release group " +
                                group + "</p></body></html>\n",
                            "text/html; charset=utf-8");
        };
        const auto redirect = [&](const QString& location) {
            res.status = 307;
            res.set_content(
                "<!doctype html>\n<html lang=en>\n<title>Redirecting...</title>\n<h1>Redirecting...</h1>\n",
                "text/html; charset=utf-8");
            res.set_header("Location", location.toStdString());
        };
        const auto item = [&](const QString& release, const QString& image) {
            return originOf(ArchiveHost) + QStringLiteral("/download/mbid-%1/mbid-%1-%2_thumb%3.jpg")
                                               .arg(release, image, QString::fromStdString(box));
        };
        // Held to the end, because `recorded` and the album found below point into the shared
        // maps. The helpers above take no lock themselves; this mutex is not recursive, so one
        // that did would hang.
        std::lock_guard lock(mutex);
        const auto recorded = listings.find(group);
        if (recorded != listings.end()) {
            if (recorded->second.first != 200) {
                res.status = recorded->second.first;
                res.set_content(recorded->second.second.toStdString(), "text/html; charset=utf-8");
                return;
            }
            // The recorded listing's front image, at the thumbnail asked for.
            const QJsonObject root = QJsonDocument::fromJson(recorded->second.second).object();
            // The item is named after the release that holds the picture. Its id is read from the
            // image's own address, because the id asked for may be the release group's.
            static const QRegularExpression releaseId(QStringLiteral("/release/([0-9a-f-]{36})"));
            for (const QJsonValue& value : root.value(QStringLiteral("images")).toArray()) {
                const QJsonObject image = value.toObject();
                // Either mark makes a front: the "front" flag or "Front" among the types. The
                // first such image wins.
                if (!image.value(QStringLiteral("front")).toBool() &&
                    !image.value(QStringLiteral("types")).toArray().contains(QStringLiteral("Front"))) {
                    continue;
                }
                // The id is read as a text or as a number. The number goes through a 64-bit
                // integer, as ids like 30000000007 do not fit in an int.
                const QJsonValue id = image.value(QStringLiteral("id"));
                const QString imageId = id.isString() ? id.toString() : QString::number(id.toInteger());
                const QString release =
                    releaseId.match(image.value(QStringLiteral("image")).toString()).captured(1);
                const QJsonObject thumbnails = image.value(QStringLiteral("thumbnails")).toObject();
                // A listing may name its 250 px thumbnail only "small" and its 500 px one only
                // "large"; 1200 has no second name.
                const QString alias = box == "250"   ? QStringLiteral("small")
                                      : box == "500" ? QStringLiteral("large")
                                                     : QString();
                if (!thumbnails.contains(QString::fromStdString(box)) &&
                    (alias.isEmpty() || !thumbnails.contains(alias))) {
                    // The redirect is sent even so, and the storage route at its end looks this
                    // name up and answers 404. The client thus learns of the missing thumbnail
                    // only at the last hop.
                    absentThumbnails.insert(QStringLiteral("mbid-%1-%2_thumb%3.jpg")
                                                .arg(release, imageId, QString::fromStdString(box))
                                                .toStdString());
                }
                redirect(item(release, imageId));
                return;
            }
            notFound();
            return;
        }
        const Album* a = album(idOf(group));
        if (a == nullptr || a->listing == Album::Listing::Missing || a->listing == Album::Listing::NoFront) {
            notFound();
            return;
        }
        const QString release = releaseOf(a->id);
        const QString name = QStringLiteral("mbid-%1-%2_thumb%3.jpg")
                                 .arg(release)
                                 .arg(imageOf(a->id))
                                 .arg(QString::fromStdString(box));
        // The address leads to itself, so a client that sets no bound on redirects never comes to
        // an end.
        if (a->listing == Album::Listing::EndlessRedirect) {
            redirect(QString::fromStdString(req.path));
        } else if (a->listing == Album::Listing::ForeignRedirect) {
            redirect(originOf(OutsideHost) + QStringLiteral("/outside/") + name);
        } else {
            redirect(item(release, QString::number(imageOf(a->id))));
        }
    }

    // `recorded`: a picture of a replayed answer, whose own size is not known here.
    void picture(httplib::Response& res, qint64 id, int boxWidth, int boxHeight, bool recorded = false)
    {
        // The size asked for stands as it is for Deezer and for a number no album has.
        int width = boxWidth;
        int height = boxHeight;
        {
            std::lock_guard lock(mutex);
            const Album* a = recorded ? nullptr : album(id);
            // A recorded picture is taken to be 1400 px square. The invalid QSize() marks an
            // unknown album and skips the scaling.
            const QSize native = recorded ? QSize(1400, 1400) : a ? QSize(a->nativeWidth, a->nativeHeight) : QSize();
            if (kind != Kind::Deezer && native.isValid()) {
                // Scaled to fit the box asked for, keeping the shape, never enlarged.
                const double scale = std::min({1.0, double(boxWidth) / native.width(), double(boxHeight) / native.height()});
                // A native 1400 by 700 in a box of 600 by 600 has the scale 0.4286 and gives 600
                // by 300. The half rounds to the nearest pixel, and the lower bound of 1 keeps a
                // very narrow picture from vanishing.
                width = std::max(1, int(native.width() * scale + 0.5));
                height = std::max(1, int(native.height() * scale + 0.5));
            }
        }
        const QString key = QStringLiteral("%1/%2x%3").arg(id).arg(width).arg(height);
        QByteArray bytes;
        {
            std::lock_guard lock(mutex);
            bytes = pictures[key];
        }
        // Drawn without the lock, so that a large picture does not hold up other requests. Two
        // threads may draw the same one at once; both get the same bytes, so the later store
        // changes nothing.
        if (bytes.isEmpty()) {
            bytes = render(width, height, id);
            std::lock_guard lock(mutex);
            pictures[key] = bytes;
        }
        res.set_content(bytes.toStdString(), "image/jpeg");
    }
};

SourceStandIn::SourceStandIn(Kind kind, Transport transport)
    : d(std::make_unique<Private>())
{
    d->kind = kind;
    d->transport = transport;
}

SourceStandIn::~SourceStandIn()
{
    // The routes hold a bare pointer to Private, so the server's threads must have ended before
    // `d` is destroyed.
    stop();
}

// Sets up the server, its routes and its listener thread, and returns once it is running. It
// returns false without a certificate, with one httplib cannot use, or when no port could be
// bound.
bool SourceStandIn::start()
{
    Private* p = d.get();
    if (p->transport == Transport::Tls) {
        const Authority& a = authority();
        if (a.caFile.isEmpty()) {
            return false;
        }
        auto server = std::make_unique<httplib::SSLServer>(a.certificateFile.toLocal8Bit().constData(),
                                                           a.keyFile.toLocal8Bit().constData());
        if (!server->is_valid()) {
            return false;
        }
        SSL_CTX* context = server->ssl_context();
        // The callback is a plain C function and can capture nothing, so it finds its owner
        // through the context.
        SSL_CTX_set_app_data(context, p);
        SSL_CTX_set_info_callback(context, [](const SSL* ssl, int where, int) {
            // With TLS 1.3 a finished handshake can be reported again for the same connection, so
            // the mark lets it count once.
            if (!(where & SSL_CB_HANDSHAKE_DONE) || SSL_get_ex_data(ssl, countedIndex())) {
                return;
            }
            // Any value but null serves as the mark; the object's own address is at hand.
            SSL_set_ex_data(const_cast<SSL*>(ssl), countedIndex(), const_cast<SSL*>(ssl));
            auto* owner = static_cast<Private*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
            std::lock_guard lock(owner->mutex);
            ++owner->handshakes;
        });
        p->http = std::move(server);
    } else {
        p->http = std::make_unique<httplib::Server>();
    }
    {
        std::lock_guard lock(p->mutex);
        // After an earlier stop() this is still true, and every pause would end at once.
        p->stopping = false;
    }
    // Each kept-alive connection holds one of httplib's threads: enough for several clients' pools.
    p->http->new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Kept-alive connections stay open as long as a real source's would between a page's reads.
    p->http->set_keep_alive_timeout(5);
    p->http->set_keep_alive_max_count(1000);
    // As the sources' servers do: an answer's header and body leave at once, not an ACK apart.
    p->http->set_tcp_nodelay(true);
    p->http->set_read_timeout(5, 0);
    // Runs before a route is chosen, so a request no route answers is logged too.
    p->http->set_pre_routing_handler([p](const httplib::Request& req, httplib::Response&) {
        Request r;
        r.path = fromStd(req.path);
        r.parameters = parseQuery(req.target, PlusSign::Blank);
        r.userAgent = fromStd(req.get_header_value("User-Agent"));
        r.range = fromStd(req.get_header_value("Range"));
        r.host = fromStd(req.get_header_value("Host"));
        // From a steady clock: only the difference between two requests means something, and a
        // change of the system's time does not disturb it.
        r.atMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
        std::unique_lock lock(p->mutex);
        // Logged before any pause, so that a test sees a request while it is still held back.
        p->log.append(r);
        p->peers.insert({req.remote_addr, req.remote_port});
        if (p->faults.latencyMs > 0) {
            p->pause(lock, p->faults.latencyMs);
        }
        // A picture waits for both latencies in turn: 100 ms and 200 ms make 300. As redirect hops
        // count as pictures, each hop waits again.
        const bool picture = !isSearchPath(r.path) && !isListingPath(r.path);
        if (picture && p->faults.pictureLatencyMs > 0) {
            p->pause(lock, p->faults.pictureLatencyMs);
        }
        // Lets httplib go on to the matching route.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    const auto faults = [p] {
        std::lock_guard lock(p->mutex);
        return p->faults;
    };
    // The pictures of recorded answers, for all kinds: replay() rewrites their addresses to begin
    // with /recorded/. Sizes have at most four digits, so std::stoi cannot overflow.
    p->http->Get(R"(/recorded/(.*)/([0-9]{1,4})x([0-9]{1,4})[^/]*\.(jpg|png))",
                [p](const httplib::Request& req, httplib::Response& res) {
                    // The path before the size serves as the picture's number, so all sizes of one
                    // picture share a colour. The mask keeps the number from being negative, which
                    // render() could not turn into a hue.
                    const qint64 artwork = qHash(QByteArray::fromStdString(req.matches[1])) & 0x7fffffff;
                    const int width = std::stoi(req.matches[2]);
                    const int height = std::stoi(req.matches[3]);
                    // A size of zero would give an image that cannot be drawn.
                    if (width < 1 || height < 1) {
                        res.status = 404;
                        return;
                    }
                    p->picture(res, artwork, width, height, true);
                });
    if (d->kind == Kind::ITunes) {
        p->http->Get("/search", [p, faults](const httplib::Request& req, httplib::Response& res) {
            p->search(req, res, faults());
        });
        // The file names itunesResult() writes; the first number is the album's artworkId, or its
        // id without one.
        p->http->Get(R"(/image/thumb/Music/v4/([0-9]+)/source/([0-9]+)x([0-9]+)bb\.jpg)",
                    [p](const httplib::Request& req, httplib::Response& res) {
                        p->picture(res, std::stoll(req.matches[1]), std::stoi(req.matches[2]), std::stoi(req.matches[3]));
                    });
    } else if (d->kind == Kind::MusicBrainz) {
        p->http->Get(R"(/ws/2/release-group/?)", [p, faults](const httplib::Request& req, httplib::Response& res) {
            p->search(req, res, faults());
        });
        p->http->Get(R"(/release-group/([0-9a-f-]{36})/?)", [p](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(p->mutex);
            const auto recorded = p->listings.find(req.matches[1]);
            if (recorded != p->listings.end()) {
                res.status = recorded->second.first;
                if (res.status == 200) {
                    // Recorded listings are stored under the id they were asked by. The redirect
                    // keeps that id, and the release route below looks it up again and sends the
                    // body.
                    res.status = 307; // to the release of the same id, where the recorded listing is
                    res.set_header("Location", (p->originOf(CoverArtHost) + QStringLiteral("/release/")).toStdString() +
                                                   std::string(req.matches[1]));
                } else {
                    res.set_content(recorded->second.second.toStdString(), "text/html; charset=utf-8");
                }
                return;
            }
            const Album* a = p->album(idOf(req.matches[1]));
            // An album with NoFront passes this check and has a listing, though one without a
            // front; its front route answers 404 all the same.
            if (a == nullptr || a->listing == Album::Listing::Missing) {
                // The archive's page for a release group without cover art.
                res.status = 404;
                res.set_content(
                    "<!doctype html>\n<html><head><title>404 Not Found</title></head>\n<body><h1>Not "
                    "Found</h1><p>No cover art found for release group</p></body></html>\n",
                    "text/html; charset=utf-8");
                return;
            }
            // A release group's listing is that of one of its releases.
            res.status = 307;
            res.set_header(
                "Location",
                (p->originOf(CoverArtHost) + QStringLiteral("/release/") + releaseOf(a->id)).toStdString());
        });
        p->http->Get(R"(/release/([0-9a-f-]{36})/?)",
                     [p](const httplib::Request& req, httplib::Response& res) {
                         std::lock_guard lock(p->mutex);
                         const auto recorded = p->listings.find(req.matches[1]);
                         // A recording with another status than 200 is passed over here and the id
                         // is looked up among the albums instead.
                         if (recorded != p->listings.end() && recorded->second.first == 200) {
                             res.set_content(recorded->second.second.toStdString(), "application/json");
                             return;
                         }
                         // releaseOf() keeps the number in the first digits, so the release's id
                         // finds the album as its group's would.
                         const Album* a = p->album(idOf(req.matches[1]));
                         if (a == nullptr) {
                             res.status = 404;
                             return;
                         }
                         res.set_content(p->listing(*a).toStdString(), "application/json");
                     });
        // A release group's front, as the archive's redirect server answers it: a 307 straight to the
        // item the archive keeps the release's front in (or a 404 without one), and that to storage.
        p->http->Get(R"(/release-group/([0-9a-f-]{36})/front-(250|500|1200))",
                     [p](const httplib::Request& req, httplib::Response& res) { p->front(req, res); });
        // A release's front, asked by its id: answered as its release group's is.
        p->http->Get(R"(/release/([0-9a-f-]{36})/front-(250|500|1200))",
                     [p](const httplib::Request& req, httplib::Response& res) { p->front(req, res); });
        // A thumbnail redirects to the item the archive keeps it in, and that to a storage host.
        p->http->Get(
            R"(/release/([0-9a-f-]{36})/([0-9]+)-(250|500|1200)\.jpg)",
            [p](const httplib::Request& req, httplib::Response& res) {
                std::lock_guard lock(p->mutex);
                // May be null, as for the thumbnails of a recorded listing; those take the
                // ordinary way to the archive's item.
                const Album* a = p->album(idOf(req.matches[1]));
                const std::string name = "mbid-" + std::string(req.matches[1]) + "-" +
                                         std::string(req.matches[2]) + "_thumb" +
                                         std::string(req.matches[3]) + ".jpg";
                res.status = 307;
                // As the archive's server writes it, a redirect carries a short page.
                res.set_content("<!doctype html>\n<html lang=en>\n<title>Redirecting...</title>\n"
                                "<h1>Redirecting...</h1>\n",
                                "text/html; charset=utf-8");
                if (a != nullptr && a->listing == Album::Listing::EndlessRedirect) {
                    res.set_header("Location", req.path);
                } else if (a != nullptr && a->listing == Album::Listing::ForeignRedirect) {
                    res.set_header("Location",
                                   (p->originOf(OutsideHost) + QStringLiteral("/outside/")).toStdString() +
                                       name);
                } else {
                    res.set_header(
                        "Location",
                        (p->originOf(ArchiveHost) + QStringLiteral("/download/mbid-")).toStdString() +
                            std::string(req.matches[1]) + "/" + name);
                }
            });
        // The second hop: the item's address leads on to the storage host with the rest of the
        // path unchanged.
        p->http->Get(R"(/download/(mbid-[0-9a-f-]{36}/mbid-[0-9a-f-]{36}-[0-9]+_thumb[0-9]+\.jpg))",
                     [p](const httplib::Request& req, httplib::Response& res) {
                         res.status = 302;
                         res.set_header(
                             "Location",
                             (p->originOf(StorageHost) + QStringLiteral("/0/items/")).toStdString() +
                                 std::string(req.matches[1]));
                     });
        // The last hop, where the picture is sent. The pattern takes the storage host's path, with
        // the item's folder in it, and the outside host's, which has the bare file name.
        p->http->Get(
            R"(/(?:0/items|outside)/(?:mbid-[0-9a-f-]{36}/)?mbid-([0-9a-f-]{36})-[0-9]+_thumb([0-9]+)\.jpg)",
            [p](const httplib::Request& req, httplib::Response& res) {
                const int box = std::stoi(req.matches[2]);
                {
                    // This block ends the lock before picture() is called, since picture() takes
                    // the same mutex itself.
                    std::lock_guard lock(p->mutex);
                    const Album* a = p->album(idOf(req.matches[1]));
                    // The bare file name, in the same form in which front() notes the absent
                    // thumbnails.
                    const std::string name = req.path.substr(req.path.rfind('/') + 1);
                    // The archive makes no 1200 px thumbnail of an older picture.
                    if ((a != nullptr && a->listing == Album::Listing::OlderFront && box == 1200) ||
                        p->absentThumbnails.count(name) > 0) {
                        res.status = 404;
                        return;
                    }
                }
                p->picture(res, idOf(req.matches[1]), box, box);
            });
    } else {
        p->http->Get("/search/album", [p, faults](const httplib::Request& req, httplib::Response& res) {
            p->search(req, res, faults());
        });
        // Matches the addresses deezerResult() writes. The picture is drawn in exactly the size
        // asked for.
        p->http->Get(R"(/images/cover/([0-9]+)/([0-9]+)x([0-9]+)-000000-80-0-0\.jpg)",
                     [p](const httplib::Request& req, httplib::Response& res) {
                         p->picture(res, std::stoll(req.matches[1]), std::stoi(req.matches[2]),
                                    std::stoi(req.matches[3]));
                     });
    }
    // Bound here and not on the thread, so that the port is known before anybody needs it and a
    // failure can be returned.
    p->port = p->http->bind_to_any_port("127.0.0.1");
    if (p->port <= 0) {
        return false;
    }
    p->listener = std::thread([p] {
        // The threads httplib starts from this one inherit the mask, so it is set before
        // listening. A write to a connection the client has closed then fails with an error, where
        // SIGPIPE would end the whole process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        p->http->listen_after_bind();
    });
    // Returning earlier could let a stop() right after start() come before the server runs.
    while (!p->http->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void SourceStandIn::stop()
{
    // Does nothing when never started or already stopped, so the destructor can call it again. The
    // log and the counters stay readable afterwards.
    if (d->listener.joinable()) {
        {
            std::lock_guard lock(d->mutex);
            // Must come before the join: a search held without a time limit ends only by this or
            // by release(), and the join waits for the handlers.
            d->stopping = true;
        }
        d->released.notify_all();
        d->http->stop();
        d->listener.join();
    }
}

void SourceStandIn::release()
{
    {
        std::lock_guard lock(d->mutex);
        // Frees the requests held at this moment; one that comes later waits for the next call.
        ++d->releases;
    }
    d->released.notify_all();
}

int SourceStandIn::waiting() const
{
    std::lock_guard lock(d->mutex);
    return d->held;
}

int SourceStandIn::port() const
{
    return d->port;
}

QHash<QString, QString> SourceStandIn::routes() const
{
    // Over HTTP the addresses already name this port. Over TLS a client keeps the real host names,
    // which the certificate covers, and connects to the address given here instead.
    if (d->transport == Transport::Http) {
        return {};
    }
    const QString here = QStringLiteral("127.0.0.1:%1").arg(d->port);
    if (d->kind == Kind::ITunes) {
        return {{QLatin1String(ITunesHost), here}, {QLatin1String(ITunesPictureHost), here}};
    }
    if (d->kind == Kind::MusicBrainz) {
        return {{QLatin1String(MusicBrainzHost), here}, {QLatin1String(CoverArtHost), here},
                {QLatin1String(ArchiveHost), here},     {QLatin1String(StorageHost), here},
                {QLatin1String(OutsideHost), here}};
    }
    return {{QLatin1String(DeezerHost), here}, {QLatin1String(DeezerPictureHost), here}};
}

QString SourceStandIn::authorityFile()
{
    // The first call makes the authority and so may take a while. Empty when that failed.
    return authority().caFile;
}

int SourceStandIn::connections() const
{
    std::lock_guard lock(d->mutex);
    // Connections that carried a request since the last clearRequests(); one opened and never used
    // is not counted.
    return static_cast<int>(d->peers.size());
}

int SourceStandIn::handshakes() const
{
    std::lock_guard lock(d->mutex);
    // Stays 0 over HTTP, where no handshake is counted.
    return d->handshakes;
}

QUrl SourceStandIn::baseUrl() const
{
    // Over HTTP this holds the port, so it is right only after start().
    return QUrl(d->origin());
}

QUrl SourceStandIn::coverArtUrl() const
{
    return QUrl(d->pictureOrigin());
}

QString SourceStandIn::mbidOf(qint64 id)
{
    // Number 7 gives "00000007-0000-4000-8000-000000000007", which has the 36 characters the
    // routes ask for.
    return QStringLiteral("%1-0000-4000-8000-%2").arg(id, 8, 16, QLatin1Char('0')).arg(id, 12, 16, QLatin1Char('0'));
}

void SourceStandIn::setResults(const QString& term, const QList<Album>& albums)
{
    std::lock_guard lock(d->mutex);
    // Replaces the whole list of a term spelled exactly so. A recorded answer for the same term
    // still comes first.
    d->results[term] = albums;
}

void SourceStandIn::replay(const QString& term, const QByteArray& answer)
{
    // https://is1-ssl.mzstatic.com/image/... and https://e-cdns-images.dzcdn.net/images/...
    static const QRegularExpression hosts(QStringLiteral("https?://[A-Za-z0-9.-]*\\.(?:mzstatic\\.com|dzcdn\\.net)/"));
    QString text = QString::fromUtf8(answer);
    text.replace(hosts, d->pictureOrigin() + QStringLiteral("/recorded/"));
    std::lock_guard lock(d->mutex);
    // Folded here and at the lookup in search(), so the case of letters does not count.
    d->replays[term.toCaseFolded()] = text.toUtf8();
}

void SourceStandIn::replayListing(const QString& mbid, const QByteArray& listing, int status)
{
    QByteArray body = listing;
    if (status == 200 && d->transport == Transport::Http) {
        static const QRegularExpression archive(QStringLiteral("https?://coverartarchive\\.org/"));
        body = QString::fromUtf8(listing).replace(archive, d->origin() + QLatin1Char('/')).toUtf8();
    }
    std::lock_guard lock(d->mutex);
    d->listings[mbid.toStdString()] = {status, body};
}

void SourceStandIn::setFaults(const Faults& faults)
{
    std::lock_guard lock(d->mutex);
    d->faults = faults;
    // Starts statusTimes afresh, even when the same faults are set again.
    d->statusAnswers = 0;
}

QList<SourceStandIn::Request> SourceStandIn::requests() const
{
    std::lock_guard lock(d->mutex);
    // A copy, so the caller can go through it while requests still arrive.
    return d->log;
}

int SourceStandIn::searchRequests() const
{
    std::lock_guard lock(d->mutex);
    return static_cast<int>(std::count_if(d->log.begin(), d->log.end(), [](const Request& r) { return isSearchPath(r.path); }));
}

int SourceStandIn::listingRequests() const
{
    std::lock_guard lock(d->mutex);
    return static_cast<int>(std::count_if(d->log.begin(), d->log.end(), [](const Request& r) { return isListingPath(r.path); }));
}

int SourceStandIn::pictureRequests() const
{
    std::lock_guard lock(d->mutex);
    return static_cast<int>(std::count_if(d->log.begin(), d->log.end(), [](const Request& r) {
        // Counts whatever is neither search nor listing, redirect hops included: one archive
        // thumbnail makes three requests, to its address, to the item and to storage.
        return !isSearchPath(r.path) && !isListingPath(r.path);
    }));
}

void SourceStandIn::clearRequests()
{
    std::lock_guard lock(d->mutex);
    d->log.clear();
    // A connection still open is counted again with its next request, but its handshake is not:
    // after this a reused TLS connection shows one connection and no handshake.
    d->peers.clear();
    d->handshakes = 0;
}

void pointLiveSourcesAt(const SourceStandIn& itunes, const SourceStandIn& deezer, const SourceStandIn& musicBrainz)
{
    qputenv("JACKETEER_ITUNES_URL", itunes.baseUrl().toString().toUtf8());
    qputenv("JACKETEER_DEEZER_URL", deezer.baseUrl().toString().toUtf8());
    qputenv("JACKETEER_MUSICBRAINZ_URL", musicBrainz.baseUrl().toString().toUtf8());
    qputenv("JACKETEER_COVERARTARCHIVE_URL", musicBrainz.coverArtUrl().toString().toUtf8());
}

} // namespace Catalogue
