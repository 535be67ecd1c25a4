#include "MusicBrainzSource.h"

#include "MusicBrainzReaders.h"

namespace Catalogue {

namespace {

SourceSettings defaults()
{
    SourceSettings settings;
    settings.base = QUrl(QStringLiteral("https://musicbrainz.org"));
    settings.listingBase = QUrl(QStringLiteral("https://coverartarchive.org"));
    // MusicBrainz asks for one request a second at most.
    settings.paceRequests = 1;
    settings.paceWindowMs = 1000;
    // Release groups asked per search. Each costs its front picture's redirect chain (three hops)
    // before it can be listed: 25 fills more than two pages (see bench_live).
    settings.batch = 25;
    return settings;
}

} // namespace

const QStringList& coverArtHosts()
{
    static const QStringList hosts{QStringLiteral("coverartarchive.org"), QStringLiteral("archive.org")};
    return hosts;
}

const SourceDescription& musicBrainzDescription()
{
    static const SourceDescription description{
        .name = QStringLiteral("MusicBrainz"),
        .serviceName = QStringLiteral("The MusicBrainz API"),
        .code = QStringLiteral("MusicBrainz"),
        .asinPrefix = QStringLiteral("caa"),
        .pictureHosts = coverArtHosts(),
        .picturesRedirect = true,
        .defaults = defaults(),
        .baseVariable = "JACKETEER_MUSICBRAINZ_URL",
        .listingBaseVariable = "JACKETEER_COVERARTARCHIVE_URL",
        .make = makeSource<MusicBrainzSource>,
    };
    return description;
}

MusicBrainzSource::MusicBrainzSource(SourceSettings settings)
    : Source(musicBrainzDescription(), std::move(settings))
{
}

bool MusicBrainzSource::serves(const QString& searchIndex) const
{
    return searchIndex == u"Music";
}

QList<QUrl> MusicBrainzSource::requests(const StoreQuery& q) const
{
    const QString query = releaseGroupQuery(q.keywords);
    if (query.isEmpty()) {
        return {};
    }
    return {below(QStringLiteral("/ws/2/release-group/"),
                  {{QStringLiteral("query"), QString::fromLatin1(QUrl::toPercentEncoding(query))},
                   {QStringLiteral("limit"), QString::number(settings().batch)},
                   {QStringLiteral("fmt"), QStringLiteral("json")}})};
}

ParsedAnswer MusicBrainzSource::read(const QByteArray& body, const QString&) const
{
    return parseMusicBrainzAnswer(body);
}

bool MusicBrainzSource::isThrottle(int httpStatus) const
{
    // A 403 refuses the User-Agent, not the pace: it is a refusal like any other.
    return httpStatus == 503 || httpStatus == 429;
}

QList<int> MusicBrainzSource::frontBoxes() const
{
    return {250, 500, 1200};
}

QUrl MusicBrainzSource::frontPicture(const LiveEntry& entry, int box) const
{
    const QString prefix = musicBrainzDescription().asinPrefix + QLatin1Char(':');
    const QString mbid = entry.asin.mid(prefix.size());
    if (!entry.asin.startsWith(prefix) || !isMbid(mbid)) {
        return {};
    }
    // The release group's chosen front, as https://musicbrainz.org/doc/Cover_Art_Archive/API names it.
    return below(settings().listingBase, QStringLiteral("/release-group/%1/front-%2").arg(mbid).arg(box), {});
}

QString MusicBrainzSource::listingName() const
{
    return QStringLiteral("the Cover Art Archive");
}

QString MusicBrainzSource::listingCode() const
{
    return QStringLiteral("CoverArtArchive");
}

} // namespace Catalogue
