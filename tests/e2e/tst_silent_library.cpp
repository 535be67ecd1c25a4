// A music library filled with no window: the lines and exit status a script reads, and the real
// program run on a library made at test time against the sources' stand-ins over loopback.
#include "AudioFixtures.h"
#include "ProgramRun.h"
#include "SourceStandIn.h"
#include "library/SilentLibraryRun.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include <csignal>

using namespace Qt::StringLiterals;
using Catalogue::SourceStandIn;
using librarycli::AlbumReport;
using librarycli::Outcome;

namespace {

// Every file under `root` with its mode and a digest of its bytes, one a line, sorted: equal
// snapshots mean nothing was written, renamed or made.
QString snapshot(const QString& root)
{
    QStringList lines;
    // Hidden entries are listed too, so a leftover file whose name begins with a dot would also
    // make two snapshots differ.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // Folders keep this word in place of a digest, so a folder that is made, removed or given
        // another mode still changes the snapshot, even when it holds no file.
        QByteArray digest = "folder";
        if (it.fileInfo().isFile()) {
            digest = file.open(QIODevice::ReadOnly)
                         ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex()
                         : QByteArray("unreadable");
        }
        // The path comes first and is relative to `root`, which lets albumKeptAsItWas pick out one
        // file's line by its name. The mode is written in hexadecimal. Times are left out, so a
        // file rewritten with the same bytes and mode compares equal.
        lines << u"%1 %2 %3"_s.arg(QDir(root).relativeFilePath(path))
                     .arg(int(it.fileInfo().permissions()), 0, 16)
                     .arg(QString::fromLatin1(digest));
    }
    // QDirIterator promises no order, so without the sort two snapshots of the same tree could
    // differ.
    lines.sort();
    return lines.join(u'\n');
}

QStringList sortedLines(const QByteArray& text)
{
    // The tests don't rely on the order in which the program reports albums. Once sorted, the
    // outcome word leads: has-cover, not-found, saved, would-save, and then the folder decides.
    // The empty part after the last line break is dropped.
    QStringList lines = QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

QString sizeOfPicture(const QString& path)
{
    // Asks the reader for the size without decoding the whole picture here. A file that is no
    // readable picture gives an invalid size, written "-1x-1", which matches no real cover.
    const QSize size = QImageReader(path).size();
    return u"%1x%2"_s.arg(size.width()).arg(size.height());
}

} // namespace

// Lets a whole report travel as a column of test data, put in by reportLine_data and taken out
// again by QFETCH.
Q_DECLARE_METATYPE(AlbumReport)

class TestSilentLibrary : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once, before the first test; a check that fails here keeps the tests from
    // running.
    void initTestCase();
    // Qt Test calls this before every test and, for tests with a data function, before every row.
    void init();

    void reportLine_data();
    void reportLine();
    void exitStatus_data();
    void exitStatus();

    void unreadableFolderExitsTwo_data();
    void unreadableFolderExitsTwo();
    void fillsALibraryThenAsksNothing();
    void dryRunWritesNothing();
    void albumKeptAsItWas_data();
    void albumKeptAsItWas();
    void stopSignalEndsTheRun();

private:
    // The library: "Alpha Band - First Light" (MP3, a MusicBrainz id the archive has a front for),
    // "Beta Trio/Second Wind" (FLAC, found by a search), "Gamma" (a large cover already) and "Delta"
    // (that nobody knows); returns the folder.
    QString makeLibrary(const QString& name);
    // Returns `path`, or an empty string when the track could not be made, which makeLibrary looks
    // for.
    QString makeTrack(const QString& kind, const QString& path, const QMap<QString, QString>& tags);
    // Built anew at each call, because the cache folder in it changes from test to test.
    QProcessEnvironment environment() const;
    ProgramRun run(const QStringList& arguments) const;
    int requestsToSources() const;

    // Holds the base tracks, libraries, caches and settings, and removes them when the test object
    // goes. That needs folders that can still be written to, hence the restored mode in
    // albumKeptAsItWas.
    QTemporaryDir m_dir;
    QMap<QString, QString> m_base; // kind -> its silent track
    std::unique_ptr<SourceStandIn> m_itunes;
    std::unique_ptr<SourceStandIn> m_deezer;
    std::unique_ptr<SourceStandIn> m_musicBrainz;
    QString m_cache; // the test's own cache, where the outcomes are kept between its runs
    // Counts the caches handed out so far; init makes each folder name from it.
    int m_caches = 0;
};

void TestSilentLibrary::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QStringList encoders = AudioFixtures::availableEncoders();
    for (const AudioFixtures::Kind& kind : AudioFixtures::kinds()) {
        // Only the two formats makeLibrary uses are encoded. A missing encoder is passed over here
        // and shows up below as a map with fewer than two entries.
        if ((kind.name == u"mp3" || kind.name == u"flac") && encoders.contains(kind.encoder)) {
            const QString path = m_dir.filePath(u"base/%1.%2"_s.arg(kind.name, kind.suffix));
            QDir().mkpath(QFileInfo(path).path());
            QString error;
            QVERIFY2(AudioFixtures::encodeSilence(kind, path, &error), qPrintable(error));
            m_base.insert(kind.name, path);
        }
    }
    // Without this check the lack of an encoder would only appear later, as failed copies in
    // makeTrack.
    QVERIFY2(m_base.size() == 2,
             "ffmpeg with its MP3 and FLAC encoders is needed: scripts/common.sh installs it");

    m_itunes = std::make_unique<SourceStandIn>(SourceStandIn::Kind::ITunes);
    m_deezer = std::make_unique<SourceStandIn>(SourceStandIn::Kind::Deezer);
    m_musicBrainz = std::make_unique<SourceStandIn>(SourceStandIn::Kind::MusicBrainz);
    QVERIFY(m_itunes->start());
    QVERIFY(m_deezer->start());
    QVERIFY(m_musicBrainz->start());
    m_musicBrainz->setResults(u"alpha band first light"_s,
                              {SourceStandIn::Album{21, u"First Light"_s, u"Alpha Band"_s, 1400, 1400}});
    // Two sources know Beta Trio equally well, so the tests leave open which of them its line
    // names. No source is given anything for Gamma or Delta.
    for (SourceStandIn* source : {m_itunes.get(), m_deezer.get()}) {
        source->setResults(u"beta trio second wind"_s,
                           {SourceStandIn::Album{31, u"Second Wind"_s, u"Beta Trio"_s, 1000, 1000}});
    }
}

void TestSilentLibrary::init()
{
    // The counter goes up first, so the names run cache1, cache2 and so on. With a shared folder,
    // outcomes kept by one test could settle albums in the next; within one test the path stays,
    // which the second run in fillsALibraryThenAsksNothing depends on.
    m_cache = m_dir.filePath(u"cache%1"_s.arg(++m_caches));
    for (SourceStandIn* source : {m_itunes.get(), m_deezer.get(), m_musicBrainz.get()})
        source->clearRequests();
}

// ---- What a script reads

void TestSilentLibrary::reportLine_data()
{
    QTest::addColumn<AlbumReport>("report");
    QTest::addColumn<QString>("line");

    // Gives the fields each row shares. Source, size and reason keep their defaults, so a row
    // shows what its own additions do to the line.
    const auto album = [](Outcome outcome) {
        AlbumReport report;
        report.outcome = outcome;
        report.folder = u"/music/Abba - Arrival"_s;
        report.artist = u"ABBA"_s;
        report.title = u"Arrival"_s;
        return report;
    };
    // A saved album has six fields, ending in the source and the size. The sides differ, 1200 by
    // 1000, so that swapping width and height would show.
    AlbumReport saved = album(Outcome::Saved);
    saved.source = u"deezer"_s;
    saved.size = QSize(1200, 1000);
    QTest::newRow("saved") << saved << u"saved\t/music/Abba - Arrival\tABBA\tArrival\tdeezer\t1200x1000\n"_s;
    AlbumReport wouldSave = saved;
    wouldSave.outcome = Outcome::WouldSave;
    QTest::newRow("would-save") << wouldSave
                                << u"would-save\t/music/Abba - Arrival\tABBA\tArrival\tdeezer\t1200x1000\n"_s;
    // With no source, size or reason the line stops after the title: four fields and no tab at the
    // end.
    QTest::newRow("has-cover") << album(Outcome::HasCover)
                               << u"has-cover\t/music/Abba - Arrival\tABBA\tArrival\n"_s;
    QTest::newRow("needs-look") << album(Outcome::NeedsLook)
                                << u"needs-look\t/music/Abba - Arrival\tABBA\tArrival\n"_s;
    QTest::newRow("not-found") << album(Outcome::NotFound)
                               << u"not-found\t/music/Abba - Arrival\tABBA\tArrival\n"_s;
    // A reason takes the fifth field, where a saved album has its source, so a script must read
    // the first field before it interprets the fifth.
    AlbumReport failed = album(Outcome::Failed);
    failed.reason = u"the folder /music/Abba - Arrival is read-only"_s;
    QTest::newRow("failed with its reason")
        << failed
        << u"failed\t/music/Abba - Arrival\tABBA\tArrival\tthe folder /music/Abba - Arrival is read-only\n"_s;
    AlbumReport kept = album(Outcome::NeedsLook);
    kept.reason = u"the cover found does not look like the present one"_s;
    QTest::newRow("kept back with its reason")
        << kept
        << u"needs-look\t/music/Abba - Arrival\tABBA\tArrival\tthe cover found does not look like the present one\n"_s;
    // The tab, backslash, line feed and carriage return inside fields each come out as a backslash
    // and a character. The album thus stays on one line with three real tabs, and since the
    // backslash is itself doubled, a script can undo the escapes without doubt.
    AlbumReport awkward = album(Outcome::NotFound);
    awkward.folder = u"/music/a\tb\\c"_s;
    awkward.title = u"Two\nLines\r"_s;
    QTest::newRow("tabs and line breaks inside a field")
        << awkward << u"not-found\t/music/a\\tb\\\\c\tABBA\tTwo\\nLines\\r\n"_s;
}

void TestSilentLibrary::reportLine()
{
    QFETCH(AlbumReport, report);
    QFETCH(QString, line);
    QCOMPARE(librarycli::reportLine(report), line);
}

void TestSilentLibrary::exitStatus_data()
{
    QTest::addColumn<QList<Outcome>>("outcomes");
    QTest::addColumn<int>("status");

    QTest::newRow("no albums") << QList<Outcome>{} << 0;
    // An album that would be saved counts as covered, so a dry run can also end with 0.
    QTest::newRow("every album covered")
        << QList<Outcome>{Outcome::Saved, Outcome::HasCover, Outcome::WouldSave} << 0;
    // One unsettled album is enough for 1, wherever it stands: it comes last in this row and the
    // failed one, first in the row between them.
    QTest::newRow("one needs a look") << QList<Outcome>{Outcome::Saved, Outcome::NeedsLook} << 1;
    QTest::newRow("one not found") << QList<Outcome>{Outcome::NotFound, Outcome::HasCover} << 1;
    QTest::newRow("one failed") << QList<Outcome>{Outcome::HasCover, Outcome::Failed} << 1;
}

void TestSilentLibrary::exitStatus()
{
    QFETCH(QList<Outcome>, outcomes);
    QFETCH(int, status);
    QCOMPARE(librarycli::exitStatus(outcomes), status);
}

// ---- The program on a library

void TestSilentLibrary::unreadableFolderExitsTwo_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("message");

    // This path is never created, which is all that the row needs.
    const QString missing = m_dir.filePath(u"no such library"_s);
    QTest::newRow("missing") << missing << u"jacketeer: %1: no such folder\n"_s.arg(missing);
    const QString file = m_dir.filePath(u"a file"_s);
    // Opening for writing creates an empty file, and the temporary QFile closes it at the end of
    // the statement. The path then exists but is no folder, and the same message is expected as
    // for a missing one.
    QFile(file).open(QIODevice::WriteOnly);
    QTest::newRow("a file") << file << u"jacketeer: %1: no such folder\n"_s.arg(file);
}

void TestSilentLibrary::unreadableFolderExitsTwo()
{
    QFETCH(QString, folder);
    QFETCH(QString, message);

    const ProgramRun outcome = run({u"--jkt-silent=1"_s, u"--jkt-library=%1"_s.arg(folder)});
    // Checked ahead of the results, so that a run that went wrong is reported in its own words and
    // not as a puzzling mismatch further down.
    QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure));
    // 2 stands apart from the 1 of exitStatus, so a script can tell a library that was not read
    // from one with albums still open. Standard output stays empty, as there is no album to
    // report.
    QCOMPARE(outcome.exitCode, 2);
    QCOMPARE(outcome.out, QByteArray());
    QCOMPARE(QString::fromUtf8(outcome.err), message);
    QCOMPARE(requestsToSources(), 0);
}

void TestSilentLibrary::fillsALibraryThenAsksNothing()
{
    const QString library = makeLibrary(u"fill"_s);
    QVERIFY(!library.isEmpty());
    const QString alpha = library + u"/Alpha Band - First Light"_s;
    const QString beta = library + u"/Beta Trio/Second Wind"_s;
    // Taken before the run, since embedding rewrites the tracks: the sums must be equal afterwards
    // although the files themselves have changed.
    const QByteArray alphaAudio = AudioFixtures::audioChecksum(alpha + u"/01.mp3"_s);
    const QByteArray betaAudio = AudioFixtures::audioChecksum(beta + u"/01.flac"_s);

    const ProgramRun first =
        run({u"--jkt-library=%1"_s.arg(library), u"--jkt-silent=1"_s, u"--jkt-embed=1"_s});
    QVERIFY2(first.failure.isEmpty(), qPrintable(first.failure));
    // The covers on disk, each a picture of the size its line gives, and inside every track.
    QVERIFY(QFileInfo::exists(alpha + u"/cover.jpg"_s));
    QVERIFY(QFileInfo::exists(beta + u"/cover.jpg"_s));
    const QString alphaSize = sizeOfPicture(alpha + u"/cover.jpg"_s);
    const QString betaSize = sizeOfPicture(beta + u"/cover.jpg"_s);
    const QStringList firstLines = sortedLines(first.out);
    // Sorted, the four lines have fixed places: Gamma's has-cover, Delta's not-found, then the two
    // saved albums with Alpha before Beta.
    QCOMPARE(firstLines.size(), 4);
    QCOMPARE(firstLines.at(0), u"has-cover\t%1/Gamma\tGamma Ray\tThird Eye"_s.arg(library));
    QCOMPARE(firstLines.at(1), u"not-found\t%1/Delta\tDelta Nobody\tUnknown Quantity"_s.arg(library));
    QCOMPARE(firstLines.at(2),
             u"saved\t%1\tAlpha Band\tFirst Light\tmusicbrainz\t%2"_s.arg(alpha, alphaSize));
    // The source field between these two checks is left open, because both iTunes and Deezer offer
    // this album.
    QVERIFY2(firstLines.at(3).startsWith(u"saved\t%1\tBeta Trio\tSecond Wind\t"_s.arg(beta)),
             qPrintable(firstLines.at(3)));
    QVERIFY2(firstLines.at(3).endsWith(u"\t"_s + betaSize), qPrintable(firstLines.at(3)));
    QCOMPARE(first.exitCode, 1); // Delta was not found
    QCOMPARE(QString::fromUtf8(first.err), QString());
    for (const QString& track : {alpha + u"/01.mp3"_s, alpha + u"/02.mp3"_s, beta + u"/01.flac"_s})
        QVERIFY2(!AudioFixtures::attachedPicture(track).isEmpty(), qPrintable(track));
    QCOMPARE(AudioFixtures::audioChecksum(alpha + u"/01.mp3"_s), alphaAudio);
    QCOMPARE(AudioFixtures::audioChecksum(beta + u"/01.flac"_s), betaAudio);
    // Shows that the count does rise when sources are asked, which gives the zero after the second
    // run its meaning.
    QVERIFY(requestsToSources() > 0);

    // Again: every album is settled, so nobody is asked and nothing changes.
    for (SourceStandIn* source : {m_itunes.get(), m_deezer.get(), m_musicBrainz.get()})
        source->clearRequests();
    // Taken after the first run, with its covers and embedded pictures in place; this is the state
    // the second run must leave alone.
    const QString filled = snapshot(library);
    const ProgramRun second =
        run({u"--jkt-library=%1"_s.arg(library), u"--jkt-silent=1"_s, u"--jkt-embed=1"_s});
    QVERIFY2(second.failure.isEmpty(), qPrintable(second.failure));
    // The two albums saved before are now reported as has-cover, without source or size. Delta is
    // still not-found though nobody was asked: both runs share one cache folder, where that
    // outcome was kept.
    QCOMPARE(sortedLines(second.out),
             (QStringList{u"has-cover\t%1\tAlpha Band\tFirst Light"_s.arg(alpha),
                          u"has-cover\t%1\tBeta Trio\tSecond Wind"_s.arg(beta),
                          u"has-cover\t%1/Gamma\tGamma Ray\tThird Eye"_s.arg(library),
                          u"not-found\t%1/Delta\tDelta Nobody\tUnknown Quantity"_s.arg(library)}));
    // The status tells of the library's state and not of the work done, so Delta still makes it 1.
    QCOMPARE(second.exitCode, 1);
    QCOMPARE(requestsToSources(), 0);
    QCOMPARE(snapshot(library), filled);
}

void TestSilentLibrary::dryRunWritesNothing()
{
    const QString library = makeLibrary(u"dry"_s);
    QVERIFY(!library.isEmpty());
    const QString before = snapshot(library);

    // Embedding is asked for as well, so the dry run has to hold back the changes to the tracks
    // and not just the cover files.
    const ProgramRun outcome = run(
        {u"--jkt-silent=1"_s, u"--jkt-dry-run=1"_s, u"--jkt-embed=1"_s, u"--jkt-library=%1"_s.arg(library)});
    QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure));
    const QStringList lines = sortedLines(outcome.out);
    // "would-save" sorts after "has-cover" and "not-found", which puts Alpha at index 2 and Beta
    // at index 3.
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines.at(2).startsWith(
                 u"would-save\t%1/Alpha Band - First Light\tAlpha Band\tFirst Light\tmusicbrainz\t"_s.arg(
                     library)),
             qPrintable(lines.at(2)));
    QVERIFY2(lines.at(3).startsWith(
                 u"would-save\t%1/Beta Trio/Second Wind\tBeta Trio\tSecond Wind\t"_s.arg(library)),
             qPrintable(lines.at(3)));
    QCOMPARE(outcome.exitCode, 1);
    QCOMPARE(snapshot(library), before);
}

void TestSilentLibrary::albumKeptAsItWas_data()
{
    // The words in this column choose the branch in albumKeptAsItWas; any text other than the two
    // read-only ones leads to the small cover.
    QTest::addColumn<QString>("change"); // what is done to the album before the run
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("kept");  // the file (or folder) that must stay as it was
    QTest::addColumn<QString>("line");  // the album's line from the outcome on, %1 the album's folder
    QTest::addColumn<QString>("error"); // a line standard error must hold; empty: none

    // Used in both the line and the error, which then hold %1 twice. One arg() call fills every
    // %1, so for a folder /x the error becomes "jacketeer: /x: the folder /x is read-only".
    const QString folder = u"the folder %1 is read-only"_s;
    QTest::newRow("read-only folder")
        << u"read-only folder"_s << QStringList{} << QString()
        << u"failed\t%1\tAlpha Band\tFirst Light\t"_s + folder << u"jacketeer: %1: "_s + folder;
    // Only 02.mp3 is locked, hence "1 of 2 tracks". The cover is still saved next to it, so the
    // folder does change and only this one file can be compared.
    QTest::newRow("read-only track")
        << u"read-only track"_s << QStringList{u"--jkt-embed=1"_s} << u"02.mp3"_s
        << u"failed\t%1\tAlpha Band\tFirst Light\tthe cover was saved but not embedded in 1 of 2 tracks"_s
        << u"jacketeer: %1/02.mp3: the cover cannot be embedded: the file is read-only"_s;
    QTest::newRow("small cover of another picture")
        << u"small cover"_s << QStringList{u"--jkt-embed=1"_s} << u"folder.jpg"_s
        << u"needs-look\t%1\tAlpha Band\tFirst Light\tthe cover found does not look like the present one"_s
        << QString();
}

void TestSilentLibrary::albumKeptAsItWas()
{
    QFETCH(QString, change);
    QFETCH(QStringList, arguments);
    QFETCH(QString, kept);
    QFETCH(QString, line);
    QFETCH(QString, error);

    // Each row needs a library of its own, because makeTrack cannot copy over a file that exists.
    // The row "read-only folder" gets "library-read-only-folder".
    const QString library = makeLibrary(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
    QVERIFY(!library.isEmpty());
    const QString alpha = library + u"/Alpha Band - First Light"_s;
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    // Read before any change, so that the guard below puts back the mode the folder started with.
    const QFile::Permissions folderMode = QFile::permissions(alpha);
    if (change == u"read-only folder") {
        // Read-only to every user, the superuser too: that is what its owner said.
        QVERIFY(QFile::setPermissions(alpha, readOnly | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    } else if (change == u"read-only track") {
        QVERIFY(QFile::setPermissions(alpha + u"/02.mp3"_s, readOnly));
    } else {
        QFile cover(alpha + u"/folder.jpg"_s);
        const QByteArray picture = AudioFixtures::encoded(AudioFixtures::drawnPicture(300, 300, 99), "jpeg");
        // The file is closed at the end of this block, so all its bytes are on disk before the
        // snapshot and the run.
        QVERIFY(cover.open(QIODevice::WriteOnly) && cover.write(picture) == picture.size());
    }
    // Runs on every way out, failed checks included. A folder left read-only could not be emptied
    // when the temporary folder is removed.
    const auto restore = qScopeGuard([&] { QFile::setPermissions(alpha, folderMode); });
    // The kept file's line of the folder's snapshot; with none named, the whole folder's.
    const auto state = [&] {
        const QStringList lines = snapshot(alpha).split(u'\n');
        if (kept.isEmpty())
            return lines.join(u'\n');
        // The name is escaped so that its dot matches only a dot, and the space after it ends the
        // name: "02.mp3" does not pick up a line for "02.mp3.tmp".
        const QStringList file =
            lines.filter(QRegularExpression(u"^"_s + QRegularExpression::escape(kept) + u' '));
        return file.join(u'\n');
    };
    const QString keptBefore = state();
    // A name that matches no line would give an empty text before and after the run, and the last
    // comparison would then pass without having looked at anything.
    QVERIFY(!keptBefore.isEmpty());

    const ProgramRun outcome =
        run(QStringList{u"--jkt-silent=1"_s, u"--jkt-library=%1"_s.arg(library)} + arguments);
    QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure));
    // The list is searched for an equal entry, so the album's whole line must match. Standard
    // error is only searched for the text up to its line break, as it may hold other lines.
    QVERIFY2(sortedLines(outcome.out).contains(line.arg(alpha)), outcome.out.constData());
    if (!error.isEmpty())
        QVERIFY2(QString::fromUtf8(outcome.err).contains(error.arg(alpha) + u'\n'), outcome.err.constData());
    QCOMPARE(outcome.exitCode, 1);
    QCOMPARE(state(), keptBefore);
    // The other albums went on.
    QVERIFY(QFileInfo::exists(library + u"/Beta Trio/Second Wind/cover.jpg"_s));
}

void TestSilentLibrary::stopSignalEndsTheRun()
{
    const QString library = makeLibrary(u"stopped"_s);
    QVERIFY(!library.isEmpty());
    const QString before = snapshot(library);
    // Sources that take a search and never answer it.
    SourceStandIn::Faults held;
    held.holdSearches = true;
    std::vector<std::unique_ptr<SourceStandIn>> silent;
    for (const SourceStandIn::Kind kind :
         {SourceStandIn::Kind::ITunes, SourceStandIn::Kind::Deezer, SourceStandIn::Kind::MusicBrainz}) {
        // The order of the kinds fixes the indexes used below: 0 for iTunes, 1 for Deezer, 2 for
        // MusicBrainz, which also serves the cover art address.
        silent.push_back(std::make_unique<SourceStandIn>(kind));
        QVERIFY(silent.back()->start());
        silent.back()->setFaults(held);
    }
    QProcessEnvironment environment = this->environment();
    environment.insert(u"JACKETEER_ITUNES_URL"_s, silent[0]->baseUrl().toString());
    environment.insert(u"JACKETEER_DEEZER_URL"_s, silent[1]->baseUrl().toString());
    environment.insert(u"JACKETEER_MUSICBRAINZ_URL"_s, silent[2]->baseUrl().toString());
    environment.insert(u"JACKETEER_COVERARTARCHIVE_URL"_s, silent[2]->coverArtUrl().toString());
    const auto waiting = [&silent] {
        int held = 0;
        for (const auto& source : silent)
            held += source->waiting();
        return held;
    };

    // The process is driven directly and not through run(), which returns only after the end,
    // because the signal has to be sent while the program is working.
    QProcess program;
    program.setProgram(QStringLiteral(JKT_PROGRAM));
    program.setArguments({u"--jkt-silent=1"_s, u"--jkt-library=%1"_s.arg(library)});
    program.setProcessEnvironment(environment);
    program.setStandardInputFile(QProcess::nullDevice());
    program.start();
    // Any check that fails before the end leaves the function, and this guard then stops the
    // program. It is declared after `program`, so it runs while that object still exists.
    auto killer = qScopeGuard([&program] {
        program.kill();
        program.waitForFinished(10000);
    });
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    // Waits until a search is really being held, so the signal arrives in the middle of an album.
    // The wait also ends if the program stops by itself, and the next check reports that without
    // using up the full minute.
    QTRY_VERIFY_WITH_TIMEOUT(waiting() > 0 || program.state() != QProcess::Running, 60000);
    QCOMPARE(program.state(), QProcess::Running);

    QCOMPARE(::kill(static_cast<pid_t>(program.processId()), SIGINT), 0);
    // The held search would run into its own limit much later; the run ends well before it.
    QVERIFY2(program.waitForFinished(20000), "the program did not end after the signal");
    // A normal exit means the program ended by its own code after the signal and was not killed by
    // it. The status follows the shells' custom: 128 + 2 = 130 for SIGINT.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 128 + SIGINT);
    killer.dismiss();
    // The album cut short has no line (it is not settled: the next run asks again), nor a failure.
    const QString output = QString::fromUtf8(program.readAllStandardOutput());
    QVERIFY2(!output.contains(u"Second Wind"_s) && !output.contains(u"failed\t"_s), qPrintable(output));
    // Searches are still unanswered at this point, so it was the signal and not a reply that let
    // the run end.
    QVERIFY(waiting() > 0);
    QCOMPARE(snapshot(library), before);
}

// ---- Helpers

QString TestSilentLibrary::makeTrack(const QString& kind, const QString& path,
                                     const QMap<QString, QString>& tags)
{
    QDir().mkpath(QFileInfo(path).path());
    QString error;
    // The steps stop at the first that fails. QFile::copy makes no folders, hence mkpath above,
    // and refuses a target that exists. The mode is set before tagging, which must be able to
    // write to the copy. Only tagTrack fills `error`, so a failed copy is logged with an empty
    // text.
    if (!QFile::copy(m_base.value(kind), path) ||
        !QFile::setPermissions(path,
                               QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther) ||
        !AudioFixtures::tagTrack(path, tags, &error)) {
        qWarning("%s: %s", qPrintable(path), qPrintable(error));
        return {};
    }
    return path;
}

QString TestSilentLibrary::makeLibrary(const QString& name)
{
    const QString root = m_dir.filePath(u"library-"_s + name);
    // Alpha is the only album with an album artist and an id in its tags; the others carry just
    // the album and artist, from which their lines take the name.
    const QMap<QString, QString> alpha{{u"ALBUM"_s, u"First Light"_s},
                                       {u"ALBUMARTIST"_s, u"Alpha Band"_s},
                                       {u"ARTIST"_s, u"Alpha Band"_s},
                                       {u"MUSICBRAINZ_RELEASEGROUPID"_s, SourceStandIn::mbidOf(21)}};
    const QMap<QString, QString> beta{{u"ALBUM"_s, u"Second Wind"_s}, {u"ARTIST"_s, u"Beta Trio"_s}};
    const QMap<QString, QString> gamma{{u"ALBUM"_s, u"Third Eye"_s}, {u"ARTIST"_s, u"Gamma Ray"_s}};
    const QMap<QString, QString> delta{{u"ALBUM"_s, u"Unknown Quantity"_s}, {u"ARTIST"_s, u"Delta Nobody"_s}};
    const QStringList made{
        makeTrack(u"mp3"_s, root + u"/Alpha Band - First Light/01.mp3"_s, alpha),
        makeTrack(u"mp3"_s, root + u"/Alpha Band - First Light/02.mp3"_s, alpha),
        makeTrack(u"flac"_s, root + u"/Beta Trio/Second Wind/01.flac"_s, beta),
        makeTrack(u"mp3"_s, root + u"/Gamma/01.mp3"_s, gamma),
        makeTrack(u"flac"_s, root + u"/Delta/01.flac"_s, delta),
    };
    // A single track that failed spoils the library: callers get an empty string and check for it
    // before they run anything.
    if (made.contains(QString()))
        return {};
    // Written after the tracks, because it is makeTrack that creates the Gamma folder. At 800 by
    // 800 this picture is large enough for the album to be reported as has-cover, unlike the 300
    // by 300 one in albumKeptAsItWas.
    QFile cover(root + u"/Gamma/folder.jpg"_s);
    const QByteArray picture = AudioFixtures::encoded(AudioFixtures::drawnPicture(800, 800, 7), "jpeg");
    if (!cover.open(QIODevice::WriteOnly) || cover.write(picture) != picture.size())
        return {};
    return root;
}

QProcessEnvironment TestSilentLibrary::environment() const
{
    // Starts from the caller's environment, so that what the program needs to start at all, such
    // as search paths, is kept.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With the display variables gone, a run that tried to open a window would have no display to
    // use. The program's own variables are dropped so that a setting on the developer's machine
    // cannot change the result.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "JACKETEER_SERVICE_URL",
                             "JACKETEER_SUBSCRIPTION_ID", "JACKETEER_CONTACT"})
        environment.remove(QString::fromLatin1(name));
    // The settings folder is the same for all tests, whereas the cache folder is new for each.
    environment.insert(u"XDG_CONFIG_HOME"_s, m_dir.filePath(u"config"_s));
    environment.insert(u"XDG_CACHE_HOME"_s, m_cache);
    environment.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    environment.insert(u"JACKETEER_ITUNES_URL"_s, m_itunes->baseUrl().toString());
    environment.insert(u"JACKETEER_DEEZER_URL"_s, m_deezer->baseUrl().toString());
    environment.insert(u"JACKETEER_MUSICBRAINZ_URL"_s, m_musicBrainz->baseUrl().toString());
    environment.insert(u"JACKETEER_COVERARTARCHIVE_URL"_s, m_musicBrainz->coverArtUrl().toString());
    // Turning off the printed suppressions matters, because LeakSanitizer would write them to
    // standard error, which some tests compare exactly.
    environment.insert(u"LSAN_OPTIONS"_s,
                       u"suppressions=" JKT_E2E_LSAN_SUPPRESSIONS ":print_suppressions=0"_s);
    // Added after a colon, the separator of sanitizer options, so the caller's own options stay in
    // force. The slower unwinding gives fuller stacks for the suppressions to match against.
    environment.insert(u"ASAN_OPTIONS"_s,
                       environment.value(u"ASAN_OPTIONS"_s) + u":fast_unwind_on_malloc=0"_s);
    return environment;
}

ProgramRun TestSilentLibrary::run(const QStringList& arguments) const
{
    // Paced as the real sources are, a handful of albums takes seconds; the limit is for a hang.
    return runToItsEnd(QStringLiteral(JKT_PROGRAM), arguments, environment(), m_dir.path(), 180000);
}

int TestSilentLibrary::requestsToSources() const
{
    int requests = 0;
    for (const SourceStandIn* source : {m_itunes.get(), m_deezer.get(), m_musicBrainz.get()})
        requests += int(source->requests().size());
    return requests;
}

// Uses QCoreApplication, so the test itself also runs on a machine with no display.
QTEST_GUILESS_MAIN(TestSilentLibrary)
#include "tst_silent_library.moc"
