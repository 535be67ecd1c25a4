#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>

namespace Catalogue {

// A local stand-in for one public catalogue (the iTunes Search API, the Deezer API, or MusicBrainz
// with the Cover Art Archive and the archive's storage hosts), answering in the source's documented
// JSON and serving its pictures, over loopback HTTP or, under the source's real host names, over TLS. For tests and benchmarks of the live store; it can misbehave
// the ways a real source can.
class SourceStandIn {
public:
    enum class Kind { ITunes, Deezer, MusicBrainz };
    enum class Transport { Http, Tls };

    struct Album {
        Album() = default;
        Album(qint64 id, QString title, QString artist, int nativeWidth = 1400, int nativeHeight = 1400)
            : id(id), title(std::move(title)), artist(std::move(artist)), nativeWidth(nativeWidth),
              nativeHeight(nativeHeight)
        {
        }

        qint64 id = 0;
        QString title;
        QString artist;
        // The picture's own size; iTunes pictures are scaled to fit what is asked, never enlarged.
        int nativeWidth = 1400;
        int nativeHeight = 1400;
        QString pictureBase; // empty: this stand-in; else the origin written into picture addresses
        bool noCover = false; // Deezer: an album without a cover (an empty picture hash)
        qint64 artworkId = 0; // non-zero: the pictures of that album (an explicit and a cleaned edition)
        bool desktop = false; // iTunes software: a desktop application (entity=macSoftware), not a phone one
        bool withheld = false; // Deezer: counted in `total` and `index` but left out of the answer
        // MusicBrainz: the release group's listing and front address at the Cover Art Archive.
        enum class Listing {
            Front,           // a front cover, its thumbnails redirecting to archive.org and on to storage
            OlderFront,      // a front cover listed with only the "small" and "large" thumbnails, no 1200 px one
            NoFront,         // images, none of them the front
            Missing,         // no cover art: the archive's HTML 404
            ForeignRedirect, // a front cover whose pictures redirect to a host outside the archive's
            EndlessRedirect, // a front cover whose pictures redirect to themselves, again and again
        };
        Listing listing = Listing::Front;
    };

    struct Faults {
        int latencyMs = 0;       // before every answer, searches and pictures
        int pictureLatencyMs = 0;  // before every picture, after latencyMs
        bool holdSearches = false; // a search is answered only once stop() or release() comes
        int status = 0;          // non-zero: every search is answered with this status
        int statusTimes = 0;     // non-zero: only the first this many searches are (counted from setFaults)
        QByteArray retryAfter;   // with a status: the Retry-After header sent with it
        QByteArray body;         // non-empty: every search is answered 200 (or `status`) with these bytes
        int deezerErrorCode = 0; // non-zero: Deezer's error object with this code (800: "no data")
        int deezerNextBack = 0;  // Deezer's `next` names an index this far before the batch's end

        static Faults answering(int status)
        {
            Faults f;
            f.status = status;
            return f;
        }
    };

    struct Request {
        QString path;
        QList<QPair<QString, QString>> parameters; // percent-decoded, '+' read as a blank
        QString userAgent;
        QString range; // the Range header, if any
        QString host;  // the Host header
        qint64 atMs = 0; // when it arrived, on a steady clock in milliseconds
        QString parameter(const QString& name) const;
    };

    explicit SourceStandIn(Kind kind, Transport transport = Transport::Http);
    ~SourceStandIn();
    SourceStandIn(const SourceStandIn&) = delete;
    SourceStandIn& operator=(const SourceStandIn&) = delete;

    bool start();
    void stop();
    QUrl baseUrl() const; // http://127.0.0.1:PORT, or over TLS the source's own: https://itunes.apple.com
    QUrl coverArtUrl() const; // MusicBrainz: the Cover Art Archive's base (over HTTP, baseUrl())
    int port() const;
    // Over TLS: the host names served here, each with "127.0.0.1:PORT" (LiveOptions::routes).
    QHash<QString, QString> routes() const;
    // The throwaway authority that signed the TLS stand-ins' certificate, made once per process.
    static QString authorityFile();

    // Answers the requests held or delayed so far (the faults still apply to later ones).
    void release();
    int waiting() const; // requests held or delayed now

    // The results of a search for these words (compared without case), in this order.
    void setResults(const QString& term, const QList<Album>& albums);
    // A search for these words is answered with a recorded answer of the real source, as it is but
    // for its picture addresses: those on the source's picture hosts are moved to this stand-in,
    // which serves a picture for each (an iTunes one scaled to fit, 1400 pixels square at most).
    void replay(const QString& term, const QByteArray& answer);
    // MusicBrainz: the Cover Art Archive answers this release group's listing with a recorded one,
    // its addresses on the archive moved to this stand-in over loopback HTTP; with another status
    // than 200, that status and the body as they are (the archive's HTML 404).
    void replayListing(const QString& mbid, const QByteArray& listing, int status = 200);
    void setFaults(const Faults& faults);

    QList<Request> requests() const;
    int searchRequests() const;  // requests of the search address
    int listingRequests() const; // MusicBrainz: requests of the Cover Art Archive's listings (not its fronts)
    int pictureRequests() const; // requests of picture addresses, each hop of a redirect counted
    // MusicBrainz: a release group's identifier, made from an album's id.
    static QString mbidOf(qint64 id);
    void clearRequests();
    int connections() const; // connections that carried a request since clearRequests()
    int handshakes() const;  // TLS handshakes completed since clearRequests()

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Points the live stores this process makes at the three stand-ins, through the sources' environment
// variables (JACKETEER_ITUNES_URL and the others).
void pointLiveSourcesAt(const SourceStandIn& itunes, const SourceStandIn& deezer, const SourceStandIn& musicBrainz);

} // namespace Catalogue
