/*
 * Answers HTTP searches and picture requests on the loopback address in the manner of iTunes or
 * Deezer, from albums and recorded answers given to it beforehand. A listener thread serves the
 * requests: a first handler logs each one and applies the latency, then search() builds JSON whose
 * picture addresses normally lead back to this server, where picture() draws a plain JPEG of the
 * right size. Callers change results, replays and faults and read the log from other threads, so
 * these share one mutex. The port is chosen in start(), so baseUrl() and replay(), which put it
 * into addresses, have to be called after that.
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
#include <QRegularExpression>

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <signal.h>

namespace Catalogue {

namespace {

// Draws one flat colour whose hue is the seed modulo 360, so the same id gives the same colour
// again: 725 gives hue 5, as does 365. The seed should not be negative, as the remainder would be
// too.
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

} // namespace

// Names are compared with case, and the first of several equal names wins. A missing one gives a
// null string, which toInt() later turns into 0.
QString SourceStandIn::Request::parameter(const QString& name) const
{
    for (const auto& [key, value] : parameters) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

// The mutex guards results, replays, faults, log and pictures. kind and port are read without it,
// because both are set before the listener thread starts.
struct SourceStandIn::Private {
    Kind kind;
    httplib::Server http;
    std::thread listener;
    int port = 0;
    mutable std::mutex mutex;
    std::map<QString, QList<Album>> results;
    std::map<QString, QByteArray> replays; // by term, folded
    Faults faults;
    QList<Request> log;
    // Finished JPEGs by "id/WIDTHxHEIGHT", kept for the life of the object.
    std::map<QString, QByteArray> pictures;

    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

    // The caller must hold the mutex, and may use the pointer only while holding it, since
    // setResults() can replace the list it points into. The id compared is the one the picture
    // addresses carry: an album with id 7 and artworkId 99 is found by 99, not by 7.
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

    QJsonObject itunesResult(const Album& a, const QString& media) const
    {
        // A pictureBase of the album's own sends picture requests to another server. The path has
        // to match the picture route registered in start(); change both together.
        const QString base = (a.pictureBase.isEmpty() ? origin() : a.pictureBase) +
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
            // Whatever is neither music nor movie is answered as software, a missing media
            // parameter included.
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
        // Without a cover the hash is empty, which leaves a picture address that the route in
        // start() does not match, since that wants at least one digit. Fetching it gives a 404.
        const QString hash = a.noCover ? QString() : QString::number(a.artworkId != 0 ? a.artworkId : a.id);
        const QString base = (a.pictureBase.isEmpty() ? origin() : a.pictureBase) +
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
            // Both places take the same number: 56 gives a name starting with 56x56.
            r.insert(QLatin1String(name), base + QStringLiteral("%1x%1-000000-80-0-0.jpg").arg(size));
        }
        r.insert(QStringLiteral("md5_image"), hash);
        r.insert(QStringLiteral("record_type"), QStringLiteral("album"));
        r.insert(QStringLiteral("artist"), artist);
        r.insert(QStringLiteral("type"), QStringLiteral("album"));
        return r;
    }

    // The first thing that applies decides the answer: a fault status, a fault body, a Deezer
    // error, a replay for the term, and last the albums set for it. The faults come in as a copy,
    // so they need no lock here.
    void search(const httplib::Request& req, httplib::Response& res, const Faults& f)
    {
        if (f.status != 0) {
            res.status = f.status;
            res.set_content("refused\n", "text/plain");
            return;
        }
        if (!f.body.isEmpty()) {
            res.set_content(f.body.toStdString(), "application/json");
            return;
        }
        // The error travels in the JSON alone; the HTTP status remains that of a success, so a
        // client has to look into the body to notice it.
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
        r.parameters = parseQuery(req.target, PlusSign::Blank);
        const QString term = r.parameter(kind == Kind::ITunes ? QStringLiteral("term") : QStringLiteral("q"));
        QList<Album> albums;
        {
            std::lock_guard lock(mutex);
            const auto recorded = replays.find(term.toCaseFolded());
            if (recorded != replays.end()) {
                res.set_content(recorded->second.toStdString(), "application/json");
                return;
            }
            // Keys keep the case they were set with, so two that differ only in case can both
            // match; the later one in map order then wins. An unknown term leaves the list empty
            // and gets an ordinary answer with no results.
            for (const auto& [known, list] : results) {
                if (known.compare(term, Qt::CaseInsensitive) == 0) {
                    albums = list;
                }
            }
        }
        QJsonObject root;
        if (kind == Kind::ITunes) {
            // A missing or unreadable limit reads as 0 and becomes 1; 500 becomes 200.
            const int limit = std::clamp(r.parameter(QStringLiteral("limit")).toInt(), 1, 200);
            const QString media = r.parameter(QStringLiteral("media"));
            // Software: desktop applications answer entity=macSoftware, the others entity=software.
            const bool desktop = r.parameter(QStringLiteral("entity")) == u"macSoftware";
            QJsonArray list;
            for (const Album& a : std::as_const(albums)) {
                // The limit counts accepted albums, so software of the other sort does not use it
                // up.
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
            // The window is cut from the full list before withheld albums are dropped, so a batch
            // can come out short. With five albums, limit 3 and the second withheld, data holds
            // two entries while total says 5 and the next batch starts at 3.
            for (qsizetype i = index; i < std::min<qsizetype>(index + limit, albums.size()); ++i) {
                if (!albums[i].withheld) {
                    list.append(deezerResult(albums[i]));
                }
            }
            root.insert(QStringLiteral("data"), list);
            root.insert(QStringLiteral("total"), albums.size());
            // The last batch has no next address. deezerNextBack moves the following index back so
            // that batches overlap: index 0, limit 25 and 5 back give 20. It never goes below 0.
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

    // `recorded`: a picture of a replayed answer, whose own size is not known here.
    void picture(httplib::Response& res, qint64 id, int boxWidth, int boxHeight, bool recorded = false)
    {
        int width = boxWidth;
        int height = boxHeight;
        {
            std::lock_guard lock(mutex);
            const Album* a = recorded ? nullptr : album(id);
            const QSize native = recorded ? QSize(1400, 1400) : a ? QSize(a->nativeWidth, a->nativeHeight) : QSize();
            // Deezer pictures, and iTunes ones whose id is unknown, keep exactly the size asked
            // for. Otherwise a 1400x700 original in a 600x600 box is scaled by 600/1400 to
            // 600x300. Adding 0.5 rounds to the nearest pixel, and max keeps a very narrow side
            // from vanishing.
            if (kind == Kind::ITunes && native.isValid()) {
                // Scaled to fit the box asked for, keeping the shape, never enlarged.
                const double scale = std::min({1.0, double(boxWidth) / native.width(), double(boxHeight) / native.height()});
                width = std::max(1, int(native.width() * scale + 0.5));
                height = std::max(1, int(native.height() * scale + 0.5));
            }
        }
        // Uses the final size, so different boxes that lead to the same size share one entry.
        const QString key = QStringLiteral("%1/%2x%3").arg(id).arg(width).arg(height);
        QByteArray bytes;
        {
            std::lock_guard lock(mutex);
            bytes = pictures[key];
        }
        // Drawing happens outside the lock so that other requests need not wait for it. Two
        // threads may then draw the same picture at once; the second merely stores equal bytes
        // again.
        if (bytes.isEmpty()) {
            bytes = render(width, height, id);
            std::lock_guard lock(mutex);
            pictures[key] = bytes;
        }
        res.set_content(bytes.toStdString(), "image/jpeg");
    }
};

SourceStandIn::SourceStandIn(Kind kind)
    : d(std::make_unique<Private>())
{
    d->kind = kind;
}

SourceStandIn::~SourceStandIn()
{
    // Destroying a std::thread that is still joinable ends the whole program, so the listener has
    // to be joined first.
    stop();
}

bool SourceStandIn::start()
{
    Private* p = d.get();
    // Short timeouts limit how long an idle or slow connection can occupy a worker thread.
    p->http.set_keep_alive_timeout(1);
    p->http.set_read_timeout(2, 0);
    // Runs ahead of routing, so requests for unknown paths are logged too. The entry is made
    // before the wait and is therefore visible while the answer is still pending; the wait itself
    // is outside the lock, so other threads go on. Unhandled passes the request to its route.
    p->http.set_pre_routing_handler([p](const httplib::Request& req, httplib::Response&) {
        Request r;
        r.path = fromStd(req.path);
        r.parameters = parseQuery(req.target, PlusSign::Blank);
        r.userAgent = fromStd(req.get_header_value("User-Agent"));
        Faults f;
        {
            std::lock_guard lock(p->mutex);
            p->log.append(r);
            f = p->faults;
        }
        if (f.latencyMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(f.latencyMs));
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Gives a fresh copy when the route runs, after the latency wait, so a change made during that
    // wait still affects the answer.
    const auto faults = [p] {
        std::lock_guard lock(p->mutex);
        return p->faults;
    };
    // Serves the addresses that replay() rewrites, for both kinds. The path before the size is
    // hashed into an id, so the same path gives the same colour, and the mask keeps that id from
    // being negative, as render() needs.
    p->http.Get(R"(/recorded/(.*)/([0-9]{1,4})x([0-9]{1,4})[^/]*\.(jpg|png))",
                [p](const httplib::Request& req, httplib::Response& res) {
                    const qint64 artwork = qHash(QByteArray::fromStdString(req.matches[1])) & 0x7fffffff;
                    const int width = std::stoi(req.matches[2]);
                    const int height = std::stoi(req.matches[3]);
                    if (width < 1 || height < 1) {
                        res.status = 404;
                        return;
                    }
                    p->picture(res, artwork, width, height, true);
                });
    if (d->kind == Kind::ITunes) {
        p->http.Get("/search", [p, faults](const httplib::Request& req, httplib::Response& res) {
            p->search(req, res, faults());
        });
        p->http.Get(R"(/image/thumb/Music/v4/([0-9]+)/source/([0-9]+)x([0-9]+)bb\.jpg)",
                    [p](const httplib::Request& req, httplib::Response& res) {
                        p->picture(res, std::stoll(req.matches[1]), std::stoi(req.matches[2]), std::stoi(req.matches[3]));
                    });
    } else {
        p->http.Get("/search/album", [p, faults](const httplib::Request& req, httplib::Response& res) {
            p->search(req, res, faults());
        });
        p->http.Get(R"(/images/cover/([0-9]+)/([0-9]+)x([0-9]+)-000000-80-0-0\.jpg)",
                    [p](const httplib::Request& req, httplib::Response& res) {
                        p->picture(res, std::stoll(req.matches[1]), std::stoi(req.matches[2]), std::stoi(req.matches[3]));
                    });
    }
    // Binding is separate from listening so that the port is known before the thread starts. On
    // failure no thread exists, and a later stop() does nothing.
    p->port = p->http.bind_to_any_port("127.0.0.1");
    if (p->port <= 0) {
        return false;
    }
    p->listener = std::thread([p] {
        // A client that hangs up in mid-answer would otherwise raise SIGPIPE, which by default
        // kills the process; blocked, the write simply fails. Threads started from this one
        // inherit the mask.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        p->http.listen_after_bind();
    });
    // Returning sooner would let a quick stop() come before the server runs, with nothing yet to
    // end, and its join could then wait forever.
    while (!p->http.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void SourceStandIn::stop()
{
    // Makes a second call, or one without a successful start(), do nothing. The server has to be
    // told to stop before the join, as listening does not end by itself.
    if (d->listener.joinable()) {
        d->http.stop();
        d->listener.join();
    }
}

QUrl SourceStandIn::baseUrl() const
{
    return QUrl(d->origin());
}

void SourceStandIn::setResults(const QString& term, const QList<Album>& albums)
{
    std::lock_guard lock(d->mutex);
    // Replaces the list set earlier for exactly this spelling of the term.
    d->results[term] = albums;
}

void SourceStandIn::replay(const QString& term, const QByteArray& answer)
{
    // https://is1-ssl.mzstatic.com/image/... and https://e-cdns-images.dzcdn.net/images/...
    static const QRegularExpression hosts(QStringLiteral("https?://[A-Za-z0-9.-]*\\.(?:mzstatic\\.com|dzcdn\\.net)/"));
    QString text = QString::fromUtf8(answer);
    // Only the scheme and host are exchanged; the path behind them stays, and its size is what the
    // recorded route reads. The current port goes into the text, so an answer stored before
    // start() would point to port 0.
    text.replace(hosts, d->origin() + QStringLiteral("/recorded/"));
    std::lock_guard lock(d->mutex);
    d->replays[term.toCaseFolded()] = text.toUtf8();
}

void SourceStandIn::setFaults(const Faults& faults)
{
    std::lock_guard lock(d->mutex);
    d->faults = faults;
}

QList<SourceStandIn::Request> SourceStandIn::requests() const
{
    std::lock_guard lock(d->mutex);
    // Hands out a copy, so the caller can go through it while new requests are being logged.
    return d->log;
}

// Refused and failed searches count too, as logging comes before any fault is applied.
int SourceStandIn::searchRequests() const
{
    std::lock_guard lock(d->mutex);
    return static_cast<int>(std::count_if(d->log.begin(), d->log.end(), [](const Request& r) {
        return r.path == u"/search" || r.path == u"/search/album";
    }));
}

// Counts whatever is not a search, unknown paths included: five logged requests with two searches
// give 3.
int SourceStandIn::pictureRequests() const
{
    std::lock_guard lock(d->mutex);
    return static_cast<int>(d->log.size()) - static_cast<int>(std::count_if(d->log.begin(), d->log.end(), [](const Request& r) {
        return r.path == u"/search" || r.path == u"/search/album";
    }));
}

void SourceStandIn::clearRequests()
{
    std::lock_guard lock(d->mutex);
    // Both counts start again from zero; results, replays, faults and drawn pictures stay.
    d->log.clear();
}

} // namespace Catalogue
