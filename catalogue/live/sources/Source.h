#pragma once

#include "LiveSources.h"
#include "Store.h"

#include <map>
#include <memory>
#include <vector>

namespace Catalogue {

struct LiveOptions;

// How a source is set up for one store.
struct SourceSettings {
    QUrl base;
    bool baseOverridden = false; // set by the user: its own origin may serve pictures too
    int paceRequests = 0;        // at most this many requests in any paceWindowMs
    int paceWindowMs = 0;
    int batch = 0;      // results asked for in one request
    int maxResults = 0; // a source that pages: never more of its results are served
    // A source that lists each result's pictures at a second service: that service's base.
    QUrl listingBase;
    bool listingBaseOverridden = false; // its own origin may serve pictures too (not the search's)
};

class Source;

// Everything about a source that is not the format of its answers, declared in the source's own
// file and registered in the sources' list (Sources.cpp).
struct SourceDescription {
    QString name;             // in messages: "the iTunes Search API"
    QString serviceName;      // its service, for a bad base address: "The iTunes Search API"
    QString code;             // the first part of an error code: "iTunes"; in lower case, the source's key
    QString asinPrefix;       // the first part of an ASIN: "itunes"
    QStringList pictureHosts; // the hosts its documentation and answers name for its pictures
    // Its picture addresses redirect (the Cover Art Archive's, to the Internet Archive's): the
    // program's picture downloads follow redirects onto its hosts.
    bool picturesRedirect = false;
    SourceSettings defaults;                   // base, pacing and batch as the source's documentation asks
    const char* baseVariable = nullptr;        // the environment variable that sets base
    const char* listingBaseVariable = nullptr; // the one that sets listingBase, for a source with one
    std::unique_ptr<Source> (*make)(SourceSettings settings) = nullptr;
};

// A source's `make`.
template <class SourceType>
std::unique_ptr<Source> makeSource(SourceSettings settings)
{
    return std::make_unique<SourceType>(std::move(settings));
}

// The sources registered, in the order their results are interleaved; a SourceId is a place here.
const std::vector<const SourceDescription*>& registeredSources();
const SourceDescription& describe(SourceId id);
// The id of a registered source.
SourceId idOf(const SourceDescription& description);
// The key of a source: its code in lower case ("itunes").
QString sourceKey(const SourceDescription& description);

// One public catalogue the live store asks. The store paces, pages, caches, budgets and merges;
// only the source knows its addresses, the format of its answers, its picture hosts and its names.
class Source {
public:
    Source(const SourceDescription& description, SourceSettings settings);
    virtual ~Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    SourceId id() const { return idOf(m_description); }
    const QString& name() const { return m_description.name; }
    const QString& serviceName() const { return m_description.serviceName; }
    const QString& code() const { return m_description.code; }
    const QString& asinPrefix() const { return m_description.asinPrefix; }
    const QStringList& pictureHosts() const { return m_description.pictureHosts; }
    virtual bool serves(const QString& searchIndex) const = 0;

    // The requests of one search, asked in turn; their results are listed in this order. A source
    // that pages asks batchRequest instead.
    virtual QList<QUrl> requests(const StoreQuery& query) const = 0;
    // A source that pages is asked for at most `limit` results from `index`, and its answers say
    // where the next batch starts (ParsedAnswer::hasNext, nextIndex).
    virtual bool pages() const { return false; }
    virtual QUrl batchRequest(const StoreQuery& query, qint64 index, qint64 limit) const;
    virtual ParsedAnswer read(const QByteArray& body, const QString& searchIndex) const = 0;
    // A source whose refusal as too frequent lasts is left alone for a while after one, rather
    // than asked again at once.
    virtual bool coolsDownAfterThrottle() const { return false; }
    // Whether an answer with this status refuses the search as too frequent.
    virtual bool isThrottle(int httpStatus) const { return httpStatus == 429 || httpStatus == 403; }

    // A source whose search names no pictures has an address for each result's front picture
    // scaled to fit a box (empty: none to read), one for each of frontBoxes() (small, medium,
    // large). The largest is asked first: its redirect chain says whether there is a front at all,
    // its first bytes the picture's true size, and the smaller boxes follow from it. A result
    // without a front picture is not listed.
    virtual QList<int> frontBoxes() const { return {}; }
    virtual QUrl frontPicture(const LiveEntry& entry, int box) const;
    // The service that answers the front pictures, in messages and error codes.
    virtual QString listingName() const { return name(); }
    virtual QString listingCode() const { return code(); }

    const SourceSettings& settings() const { return m_settings; }
    const PictureRule& pictures() const { return m_pictures; }
    // Where the user set the origin its pictures come from (empty: nowhere).
    static QUrl pictureOrigin(const SourceSettings& settings);

protected:
    // The base address with a path and a query appended, keeping any path of a mirror's base.
    // Values come encoded: QUrlQuery would encode a '+' that stands for a blank.
    QUrl below(const QString& path, const QList<QPair<QString, QString>>& query) const;
    static QUrl below(const QUrl& base, const QString& path, const QList<QPair<QString, QString>>& query);

private:
    const SourceDescription& m_description;
    SourceSettings m_settings;
    PictureRule m_pictures;
};

// The sources a store asks, in the order their results are interleaved.
std::vector<std::unique_ptr<Source>> makeSources(const LiveOptions& options);

// Each registered source's settings by its key, as its description sets them.
std::map<QString, SourceSettings> defaultSourceSettings();
// Where a picture's redirects may lead: https on the hosts of the sources whose pictures redirect,
// and the origin their pictures come from where the user set it (a mirror, a test's stand-in).
PictureRule pictureRedirects(const LiveOptions& options);
// Every source's code in lower case ("itunes", "deezer", "musicbrainz"), in the order their results are
// interleaved.
QStringList knownSourceCodes();
// Reads the sources a user chose, "itunes, Deezer": blanks around a name and case do not count, a
// name given twice counts once. False with *error set for an empty list or a name no source has.
bool parseSourceList(const QString& text, QStringList* codes, QString* error);

} // namespace Catalogue
