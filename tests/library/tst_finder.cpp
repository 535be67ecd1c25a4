// The library's look-ups against local stand-ins of the three sources, over loopback HTTP.

#include "CoverFinder.h"
#include "LiveStore.h"
#include "SourceStandIn.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

using Catalogue::SourceStandIn;
using Library::Album;
using Library::CoverFinder;
using Library::Lookup;
using Library::Outcome;

// The data tables carry an Outcome in a QVariant, from addColumn<Outcome> to QFETCH, which needs
// the type known to Qt's meta-type system.
Q_DECLARE_METATYPE(Library::Outcome)

class TestFinder : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around every data row as well as every test function, so a
    // row never meets outcomes remembered by the row before it.
    void init();
    void cleanup();
    void find_data();
    void find();
    void byId_data();
    void byId();
    void secondRunAsksNothing();
    void stopMidRunThenResume();
    void stopEndsAHeldLookUpAtOnce();
    void pictureIsBounded();
    void unknownSourceIsRefused();

private:
    Catalogue::LiveOptions options() const;
    // An album whose one track is a file of the test's own, so that changing it can be seen.
    Album album(const QString& artist, const QString& title, const QString& name);
    QList<SourceStandIn*> standIns() const { return {m_itunes.get(), m_deezer.get(), m_musicBrainz.get()}; }
    int searches() const;
    int requests() const;

    std::unique_ptr<SourceStandIn> m_itunes;
    std::unique_ptr<SourceStandIn> m_deezer;
    std::unique_ptr<SourceStandIn> m_musicBrainz;
    // Lives for the whole test function, longer than a finder made inside it, so a second finder
    // can read what the first one kept.
    std::unique_ptr<QTemporaryDir> m_cache;
    std::unique_ptr<QTemporaryDir> m_music;
};

void TestFinder::init()
{
    m_itunes = std::make_unique<SourceStandIn>(SourceStandIn::Kind::ITunes);
    m_deezer = std::make_unique<SourceStandIn>(SourceStandIn::Kind::Deezer);
    m_musicBrainz = std::make_unique<SourceStandIn>(SourceStandIn::Kind::MusicBrainz);
    // A QVERIFY that fails here leaves init() at once, and Qt Test then skips the test function
    // instead of running it without its servers or folders.
    for (SourceStandIn* standIn : standIns()) {
        QVERIFY(standIn->start());
    }
    m_cache = std::make_unique<QTemporaryDir>();
    m_music = std::make_unique<QTemporaryDir>();
}

void TestFinder::cleanup()
{
    m_itunes.reset();
    m_deezer.reset();
    m_musicBrainz.reset();
    m_cache.reset();
    m_music.reset();
}

Catalogue::LiveOptions TestFinder::options() const
{
    Catalogue::LiveOptions o;
    o.source(u"itunes").base = m_itunes->baseUrl();
    o.source(u"itunes").baseOverridden = true;
    o.source(u"deezer").base = m_deezer->baseUrl();
    o.source(u"deezer").baseOverridden = true;
    o.source(u"musicbrainz").base = m_musicBrainz->baseUrl();
    o.source(u"musicbrainz").baseOverridden = true;
    o.source(u"musicbrainz").listingBase = m_musicBrainz->coverArtUrl();
    o.source(u"musicbrainz").listingBaseOverridden = true;
    // The pace is measured in bench/; here it only slows the suite.
    for (const QString& key : Catalogue::knownSourceCodes()) {
        o.source(key).paceRequests = 1000;
        o.source(key).paceWindowMs = 1000;
    }
    o.cacheFolder = m_cache->path();
    o.searchLimits = Catalogue::FetchLimits{5000, 10000, 15000, 1024 * 1024};
    return o;
}

// Can be called twice with one name: the track is written only if it is missing, so the second
// call describes the same unchanged file. A rewrite would touch a file whose changes the finder
// takes as a reason to ask again.
Album TestFinder::album(const QString& artist, const QString& title, const QString& name)
{
    Album a;
    // Just a path: the folder is not created, and the track lies beside it as NAME.flac rather
    // than inside it.
    a.folder = m_music->filePath(name);
    a.artist = artist;
    a.title = title;
    const QString track = m_music->filePath(name + QStringLiteral(".flac"));
    QFile file(track);
    if (!file.exists() && file.open(QIODevice::WriteOnly)) {
        file.write("not read by the finder");
    }
    a.tracks = {track};
    return a;
}

int TestFinder::searches() const
{
    int count = 0;
    for (SourceStandIn* standIn : standIns()) {
        count += standIn->searchRequests();
    }
    return count;
}

int TestFinder::requests() const
{
    int count = 0;
    for (SourceStandIn* standIn : standIns()) {
        count += int(standIn->requests().size());
    }
    return count;
}

namespace {

// Which stand-ins have the album, under which title; the same id is the same picture everywhere.
struct Offer {
    // Filled by position in the rows below. Offer{} means that nobody has the album, and
    // Offer{true, true, false, {}} leaves the last field 0, so the sources that have the album
    // share one picture.
    bool itunes = false;
    bool deezer = false;
    bool musicBrainz = false;
    QString title;                 // empty: the album's own
    qint64 musicBrainzPicture = 0; // non-zero: MusicBrainz's picture is another one
};

} // namespace

// The macro specialises a template of Qt's own, so it has to stand outside the unnamed namespace
// and ahead of the first addColumn<Offer>.
Q_DECLARE_METATYPE(Offer)

void TestFinder::find_data()
{
    // The values of a row are matched to these columns by position and type, so a new column needs
    // a value at the same place in every row.
    QTest::addColumn<Offer>("offer");
    QTest::addColumn<int>("deezerStatus"); // non-zero: Deezer answers every search with it
    QTest::addColumn<QSize>("present");    // the album's present cover
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("source"); // the chosen picture's
    QTest::addColumn<int>("confirmations");
    QTest::addColumn<QStringList>("asked"); // the sources searched, in the order the README gives

    const QStringList all{QStringLiteral("deezer"), QStringLiteral("musicbrainz"), QStringLiteral("itunes")};
    const QStringList firstTwo{QStringLiteral("deezer"), QStringLiteral("musicbrainz")};
    // Confirmed by the second source: the third is not asked, and the larger picture (the
    // archive's 1200 px against Deezer's 1000 px) is taken.
    QTest::newRow("confirmed") << Offer{false, true, true, {}} << 0 << QSize() << Outcome::Confirmed
                               << QStringLiteral("musicbrainz") << 1 << firstTwo;
    // The present 200x200 cover is too small to end the look-up. MusicBrainz is asked and has
    // nothing, then iTunes confirms Deezer's match, and its 1400 px picture wins over Deezer's
    // 1000 px.
    QTest::newRow("confirmed by the third source")
        << Offer{true, true, false, {}} << 0 << QSize(200, 200) << Outcome::Confirmed
        << QStringLiteral("itunes") << 1 << all;
    // Two matches that do not look the same: the third source is asked, the larger match taken.
    QTest::newRow("pictures differ") << Offer{false, true, true, {}, 4020} << 0 << QSize() << Outcome::Found
                                     << QStringLiteral("musicbrainz") << 0 << all;
    // With no second match to compare against, a match under the exact title is Found with 0
    // confirmations, and only after all three sources were asked.
    QTest::newRow("one source only") << Offer{true, false, false, {}} << 0 << QSize() << Outcome::Found
                                     << QStringLiteral("itunes") << 0 << all;
    // Three sources agreeing on one picture do not make up for a title that differs: nothing is
    // chosen, so the source stays empty and the confirmations 0.
    QTest::newRow("near title needs a look")
        << Offer{true, true, true, QStringLiteral("Blue Lines (Live at the Forum)")} << 0 << QSize()
        << Outcome::NeedsLook << QString() << 0 << all;
    QTest::newRow("not found") << Offer{} << 0 << QSize() << Outcome::NotFound << QString() << 0 << all;
    // Differs from the row above only in Deezer's status 500. The outcome must be Failed and not
    // NotFound, because a source that could not answer has not said that the album is missing.
    QTest::newRow("a source down, nothing else")
        << Offer{} << 500 << QSize() << Outcome::Failed << QString() << 0 << all;
    // An error at one source does not spoil the look-up when the other two agree. The larger
    // picture is again taken: 1400 px from iTunes against 1200 px from the archive.
    QTest::newRow("a source down, the others confirm")
        << Offer{true, false, true, {}} << 500 << QSize() << Outcome::Confirmed << QStringLiteral("itunes")
        << 1 << all;
    // All three sources have the album, yet none is searched: a present cover of 600x500 settles
    // it first, hence the empty list.
    QTest::newRow("large enough already") << Offer{true, true, true, {}} << 0 << QSize(600, 500)
                                          << Outcome::HasCover << QString() << 0 << QStringList();
}

void TestFinder::find()
{
    QFETCH(Offer, offer);
    QFETCH(int, deezerStatus);
    QFETCH(QSize, present);
    QFETCH(Outcome, outcome);
    QFETCH(QString, source);
    QFETCH(int, confirmations);
    QFETCH(QStringList, asked);

    const QString artist = QStringLiteral("Massive Attack");
    const QString title = QStringLiteral("Blue Lines");
    const QString offered = offer.title.isEmpty() ? title : offer.title;
    const QString term = artist + u' ' + title;
    // A 1400 px picture: iTunes serves it whole, the archive at 1200 px, Deezer at 1000 px.
    // Album 4200's picture is blue; 4020's yellow does not look the same.
    const SourceStandIn::Album found(4200, offered, artist, 1400, 1400);
    SourceStandIn::Album other = found;
    // The id decides the picture, so changing it alone gives MusicBrainz a match with the same
    // title and artist but another look.
    other.id = offer.musicBrainzPicture != 0 ? offer.musicBrainzPicture : found.id;
    m_itunes->setResults(term, offer.itunes ? QList{found} : QList<SourceStandIn::Album>{});
    m_deezer->setResults(term, offer.deezer ? QList{found} : QList<SourceStandIn::Album>{});
    m_musicBrainz->setResults(term, offer.musicBrainz ? QList{other} : QList<SourceStandIn::Album>{});
    if (deezerStatus != 0) {
        m_deezer->setFaults(SourceStandIn::Faults::answering(deezerStatus));
    }

    CoverFinder finder(options());
    QString error;
    QVERIFY2(finder.open(&error), qPrintable(error));
    Album a = album(artist, title, QStringLiteral("blue"));
    // A default QSize is invalid and stands for no cover. For the other rows only the path and
    // size are filled in; no cover file is written.
    if (present.isValid()) {
        a.cover.file = a.folder + QStringLiteral("/cover.jpg");
        a.cover.size = present;
    }
    const Lookup lookup = finder.find(a);

    // Compared as keys, so a mismatch is reported in text.
    QCOMPARE(Library::outcomeKey(lookup.outcome), Library::outcomeKey(outcome));
    QCOMPARE(lookup.cover.source, source);
    QCOMPARE(lookup.confirmations, confirmations);
    QStringList searched;
    // Walks the sources in the order used by the expected lists, so the comparison shows which of
    // them were searched.
    for (const auto& [key, standIn] : {std::pair{QStringLiteral("deezer"), m_deezer.get()},
                                       std::pair{QStringLiteral("musicbrainz"), m_musicBrainz.get()},
                                       std::pair{QStringLiteral("itunes"), m_itunes.get()}}) {
        if (standIn->searchRequests() > 0) {
            searched.append(key);
        }
    }
    QCOMPARE(searched, asked);
    QVERIFY(!lookup.remembered);
    // A look-up cut short by stop() is Failed too; the stopped flag tells the two apart, and here
    // it must be unset. The reason has to name the source that was down.
    if (outcome == Outcome::Failed) {
        QVERIFY2(lookup.reason.contains(QStringLiteral("Deezer")), qPrintable(lookup.reason));
        QVERIFY(!lookup.stopped);
    }
    if (outcome == Outcome::NeedsLook) {
        // The window shows each source's near miss to choose from.
        QCOMPARE(lookup.candidates.size(), 3);
        for (const Library::FoundCover& candidate : lookup.candidates) {
            QCOMPARE(candidate.title, offered);
            QVERIFY(!candidate.thumbnailUrl.isEmpty());
            QVERIFY(candidate.size.isValid());
        }
    }
    // Rows that expect a chosen picture name its source. That picture must also head the
    // candidates; value(0) gives an empty entry for an empty list, so a missing candidate fails
    // the comparison instead of crashing.
    if (!source.isEmpty()) {
        QCOMPARE(lookup.candidates.value(0).pictureUrl, lookup.cover.pictureUrl);
        QVERIFY(!lookup.cover.sourceName.isEmpty());
        // The bytes saved are the picture whose true size was told.
        const QByteArray bytes = finder.fetchPicture(lookup.cover, &error);
        QVERIFY2(!bytes.isEmpty(), qPrintable(error));
        QCOMPARE(QImage::fromData(bytes).size(), lookup.cover.size);
    }
}

void TestFinder::byId_data()
{
    QTest::addColumn<bool>("releaseGroup"); // the track names its release group, else only its release
    QTest::addColumn<bool>("hasFront");
    QTest::addColumn<Outcome>("outcome");

    // An answer by id is Found and not Confirmed, since no second source is asked to compare it
    // with.
    QTest::newRow("release group") << true << true << Outcome::Found;
    QTest::newRow("release") << false << true << Outcome::Found;
    // No front at the archive: the album is searched for as any other.
    QTest::newRow("no front, then a search") << true << false << Outcome::Confirmed;
}

void TestFinder::byId()
{
    QFETCH(bool, releaseGroup);
    QFETCH(bool, hasFront);
    QFETCH(Outcome, outcome);

    SourceStandIn::Album tagged(77, QStringLiteral("Mezzanine"), QStringLiteral("Massive Attack"));
    if (!hasFront) {
        // Marks this one object, which goes to MusicBrainz alone. Deezer and iTunes get albums
        // built anew below, so they still have their pictures and the search can end in Confirmed.
        tagged.listing = SourceStandIn::Album::Listing::Missing;
    }
    const QString term = QStringLiteral("Massive Attack Mezzanine");
    // Whatever the searches would say, they must not be asked when the id answers.
    m_musicBrainz->setResults(term, {tagged});
    m_deezer->setResults(term, {SourceStandIn::Album(77, tagged.title, tagged.artist)});
    m_itunes->setResults(term, {SourceStandIn::Album(77, tagged.title, tagged.artist)});

    CoverFinder finder(options());
    QString error;
    QVERIFY2(finder.open(&error), qPrintable(error));
    Album a = album(tagged.artist, tagged.title, QStringLiteral("mezzanine"));
    (releaseGroup ? a.releaseGroupId : a.releaseId) = SourceStandIn::mbidOf(tagged.id);
    const Lookup lookup = finder.find(a);

    QCOMPARE(Library::outcomeKey(lookup.outcome), Library::outcomeKey(outcome));
    QCOMPARE(lookup.cover.byId, hasFront);
    // The two must go together: any search in a row with a front means that the id was not used,
    // and none in the row without one means that the fallback did not run.
    QCOMPARE(searches() > 0, !hasFront);
    if (hasFront) {
        QCOMPARE(lookup.cover.source, QStringLiteral("musicbrainz"));
        QCOMPARE(lookup.cover.size, QSize(1200, 1200));
        const QString path = releaseGroup ? QStringLiteral("/release-group/") : QStringLiteral("/release/");
        // The id sits in either of two fields, and the picture's address must follow the one that
        // was set: release group or release.
        QVERIFY2(lookup.cover.pictureUrl.contains(path + SourceStandIn::mbidOf(tagged.id) +
                                                  QStringLiteral("/front-1200")),
                 qPrintable(lookup.cover.pictureUrl));
        const QByteArray bytes = finder.fetchPicture(lookup.cover, &error);
        QCOMPARE(QImage::fromData(bytes).size(), QSize(1200, 1200));
    }
}

void TestFinder::secondRunAsksNothing()
{
    // One look-up each for the outcomes worth keeping: two confirmed, one not found, one that
    // needs a look.
    const QList<QPair<QString, QString>> names{{QStringLiteral("Portishead"), QStringLiteral("Dummy")},
                                               {QStringLiteral("Tricky"), QStringLiteral("Maxinquaye")},
                                               {QStringLiteral("Nobody"), QStringLiteral("Nothing At All")},
                                               {QStringLiteral("Morcheeba"), QStringLiteral("Big Calm")}};
    QList<Album> albums;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const auto& [artist, title] = names[i];
        if (i != 2) { // nobody has the third: not found is kept too
            const SourceStandIn::Album offered(100 + i, title, artist);
            m_deezer->setResults(artist + u' ' + title, {offered});
            m_musicBrainz->setResults(artist + u' ' + title, {offered});
        }
        // The last one is offered under a near title only: it needs a look.
        if (i == 3) {
            // Replaces the results set just above for the same term. Deezer is left with "Big Calm
            // (Live)" and MusicBrainz with nothing, hence the single candidate expected later.
            m_deezer->setResults(artist + u' ' + title,
                                 {SourceStandIn::Album(103, title + QStringLiteral(" (Live)"), artist)});
            m_musicBrainz->setResults(artist + u' ' + title, {});
        }
        albums.append(album(artist, title, QStringLiteral("album%1").arg(i)));
    }
    QList<Outcome> first;
    {
        // The scope ends the first finder before the second opens the same cache, so whatever is
        // remembered must have come through the folder and not from memory.
        CoverFinder finder(options());
        QString error;
        QVERIFY2(finder.open(&error), qPrintable(error));
        QVERIFY(QFile::exists(finder.outcomesFile()));
        for (const Album& a : std::as_const(albums)) {
            first.append(finder.find(a).outcome);
        }
    }
    QCOMPARE(first,
             (QList<Outcome>{Outcome::Confirmed, Outcome::Confirmed, Outcome::NotFound, Outcome::NeedsLook}));
    // Forgets the first run's requests, so that the later counts belong to the second finder
    // alone.
    for (SourceStandIn* standIn : standIns()) {
        standIn->clearRequests();
    }

    CoverFinder again(options());
    QString error;
    QVERIFY2(again.open(&error), qPrintable(error));
    for (qsizetype i = 0; i < albums.size(); ++i) {
        const Lookup lookup = again.find(albums[i]);
        QCOMPARE(lookup.outcome, first[i]);
        QVERIFY(lookup.remembered);
        if (i == 3) {
            QCOMPARE(lookup.candidates.size(), 1); // kept for the window
        }
    }
    QCOMPARE(requests(), 0);

    // The user's choice for the album that needed a look is its cover from now on.
    const Lookup needsLook = again.find(albums[3]);
    // The candidate still has its near title; it is the kept choice that turns NeedsLook into
    // Found.
    again.keepChoice(albums[3], needsLook.candidates.first());
    QCOMPARE(again.find(albums[3]).outcome, Outcome::Found);

    // An album whose tracks changed, or whose present cover did, is asked again.
    QFile track(albums[0].tracks.first());
    // Appending takes the file from 22 bytes to 36. It is closed before the next look-up so that
    // the buffered text has reached the disk.
    QVERIFY(track.open(QIODevice::Append));
    track.write("tags rewritten");
    track.close();
    // Here the track stays as it was and only the present cover differs. At 100x100 it is smaller
    // than the 200x200 cover that find() still searches for, so the look-up is not ended by
    // HasCover.
    Album recovered = albums[1];
    recovered.cover.embedded = true;
    recovered.cover.size = QSize(100, 100);
    QVERIFY(!again.find(albums[0]).remembered);
    QVERIFY(!again.find(recovered).remembered);
    QCOMPARE(requests() > 0, true);
    QCOMPARE(m_itunes->searchRequests(), 0); // still confirmed by the first two
}

void TestFinder::stopMidRunThenResume()
{
    QList<Album> albums;
    for (int i = 0; i < 6; ++i) {
        const QString artist = QStringLiteral("Artist %1").arg(i);
        const QString title = QStringLiteral("Record %1").arg(i);
        m_deezer->setResults(artist + u' ' + title, {SourceStandIn::Album(200 + i, title, artist)});
        m_musicBrainz->setResults(artist + u' ' + title, {SourceStandIn::Album(200 + i, title, artist)});
        albums.append(album(artist, title, QStringLiteral("record%1").arg(i)));
    }
    QList<qsizetype> settled;
    {
        CoverFinder finder(options());
        QString error;
        QVERIFY2(finder.open(&error), qPrintable(error));
        // One at a time, stopped as the second album is settled: the rest are told nothing.
        finder.findAll(
            albums,
            [&](qsizetype index, const Lookup& lookup) {
                // A failed QCOMPARE inside the lambda returns from the lambda only. The album is
                // then not appended, and the comparison of the indexes below fails as well.
                QCOMPARE(lookup.outcome, Outcome::Confirmed);
                settled.append(index);
                if (settled.size() == 2) {
                    // stop() is called from within the callback, while findAll() is still running;
                    // findAll() must then return without telling of albums 2 to 5.
                    finder.stop();
                }
            },
            1);
        QCOMPARE(settled, (QList<qsizetype>{0, 1}));
        // The stop outlasts findAll(): a single look-up on the same finder is refused as well.
        // Only resume(), used in the next test, lifts it.
        QVERIFY(finder.find(albums[2]).stopped);
    }
    for (SourceStandIn* standIn : standIns()) {
        standIn->clearRequests();
    }

    CoverFinder resumed(options());
    QString error;
    QVERIFY2(resumed.open(&error), qPrintable(error));
    // Sized beforehand and filled with false, so each callback writes its own slot and the order
    // in which albums are told does not matter.
    QList<bool> remembered(albums.size());
    std::atomic<int> told = 0;
    resumed.findAll(albums, [&](qsizetype index, const Lookup& lookup) {
        QCOMPARE(lookup.outcome, Outcome::Confirmed);
        remembered[index] = lookup.remembered;
        ++told;
    });
    QCOMPARE(told.load(), 6);
    QCOMPARE(remembered, (QList<bool>{true, true, false, false, false, false}));
    // Of the six albums two are remembered, which leaves 6 - 2 = 4 searches. A fifth would mean
    // that a settled album was asked again.
    QCOMPARE(m_deezer->searchRequests(), 4);
}

void TestFinder::stopEndsAHeldLookUpAtOnce()
{
    SourceStandIn::Faults held;
    held.holdSearches = true;
    m_deezer->setFaults(held);
    Library::FinderSettings settings;
    // Two minutes, far beyond the 20 seconds allowed for the search to arrive, so that the stop
    // and not the album's own timeout ends the look-up.
    settings.albumTimeoutMs = 120000;
    CoverFinder finder(options(), settings);
    QString error;
    QVERIFY2(finder.open(&error), qPrintable(error));
    Lookup lookup;
    // find() blocks while the search is held, so it runs on a thread of its own and leaves this
    // one free to call stop(). The result is read only after join(), so the two threads never use
    // it at once.
    std::thread worker([&] {
        lookup = finder.find(album(QStringLiteral("Held"), QStringLiteral("Back"), QStringLiteral("held")));
    });
    // Waits until the search has reached Deezer and is being held. Stopping earlier could end the
    // look-up before there was a request to interrupt.
    QTRY_VERIFY_WITH_TIMEOUT(m_deezer->waiting() > 0, 20000);
    finder.stop();
    worker.join(); // at once: the search held for two minutes would fail the suite's timeout
    QVERIFY(lookup.stopped);
    QCOMPARE(lookup.outcome, Outcome::Failed);
    m_deezer->release();

    // Resumed, the same finder asks again.
    m_deezer->setFaults({});
    finder.resume();
    QCOMPARE(
        finder.find(album(QStringLiteral("Held"), QStringLiteral("Back"), QStringLiteral("held"))).outcome,
        Outcome::NotFound);
}

void TestFinder::pictureIsBounded()
{
    const QString term = QStringLiteral("Bjork Post");
    m_itunes->setResults(term, {SourceStandIn::Album(9, QStringLiteral("Post"), QStringLiteral("Bjork"))});
    Library::FinderSettings settings;
    settings.maxPictureBytes = 1000; // the stand-in's 600 px picture is larger
    CoverFinder finder(options(), settings);
    QString error;
    QVERIFY2(finder.open(&error), qPrintable(error));
    const Lookup lookup =
        finder.find(album(QStringLiteral("Bjork"), QStringLiteral("Post"), QStringLiteral("post")));
    // The limit does not touch the look-up itself: the cover is Found, and only fetching its bytes
    // is refused.
    QCOMPARE(lookup.outcome, Outcome::Found);
    // Empty bytes are the sign of failure, with the reason left in the error text.
    QVERIFY(finder.fetchPicture(lookup.cover, &error).isEmpty());
    QVERIFY2(error.contains(QStringLiteral("larger than")), qPrintable(error));

    // An address that is not the source's pictures is not fetched at all.
    Library::FoundCover elsewhere = lookup.cover;
    // Everything else is copied from a cover that was really found, so the address alone can be
    // the cause of the refusal.
    elsewhere.pictureUrl = QStringLiteral("https://pictures.example.net/cover.jpg");
    const int before = requests();
    QVERIFY(finder.fetchPicture(elsewhere, &error).isEmpty());
    QVERIFY(!error.isEmpty());
    QCOMPARE(requests(), before);
}

void TestFinder::unknownSourceIsRefused()
{
    Library::FinderSettings settings;
    // One unknown name is enough for open() to fail, though the other is a known source. The
    // message gives the name in lower case, however it was written in the settings.
    settings.sources = {QStringLiteral("deezer"), QStringLiteral("Napster")};
    CoverFinder finder(options(), settings);
    QString error;
    QVERIFY(!finder.open(&error));
    QCOMPARE(error,
             QStringLiteral("There is no source \"napster\"; the sources are itunes, deezer, musicbrainz."));
}

// Runs the tests under a QCoreApplication, without a display; QImage decodes pictures without a
// GUI application.
QTEST_GUILESS_MAIN(TestFinder)
#include "tst_finder.moc"
