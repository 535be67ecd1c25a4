// The library window offscreen over a library made at test time, its look-ups through the live
// catalogue's stand-ins: outcomes, ticking by keyboard, choosing a candidate, saving and embedding,
// and a close in the middle of the look-ups.
#include "AppTestSupport.h"
#include "AudioFixtures.h"
#include "ProgramState.h"
#include "SourceStandIn.h"
#include "library/LibraryAlbums.h"
#include "library/frmCandidates.h"
#include "library/frmLibrary.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

using Catalogue::SourceStandIn;
using library::AlbumModel;
using library::Status;

namespace {

// Long enough for the sources' own pace on a loaded machine: MusicBrainz answers once a second.
constexpr int LookUpTimeoutMs = 180000;

// An album to be made by makeAlbum(). The folder and the tags are given separately, and
// initialisers that stop after the kind get one track.
struct AlbumOnDisk {
    QString folder; // under the library
    QString artist;
    QString title;
    QString kind; // AudioFixtures' kind of its tracks
    int tracks = 1;
};

} // namespace

class TestLibraryWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void looksUpTicksChoosesAndSaves();
    void unreadableFolderIsAProblem();
    void escapeCancelsTheLookUps();
    void closingMidLookUpStopsAndJoins();

private:
    // Opens a library of one album whose look-up waits in sources that do not answer.
    void openHeldLibrary(const QTemporaryDir& library);
    // Returns an empty string on success and otherwise the error text, so a QCOMPARE against
    // QString() prints the reason when it fails.
    QString makeAlbum(const QTemporaryDir& library, const AlbumOnDisk& album);
    // The row of the album of that title, in the table's own order; -1 when not shown.
    static int rowOf(QTableView* table, const QString& title);
    static Status statusAt(QTableView* table, int row);

    SourceStandIn m_itunes{SourceStandIn::Kind::ITunes};
    SourceStandIn m_deezer{SourceStandIn::Kind::Deezer};
    SourceStandIn m_musicBrainz{SourceStandIn::Kind::MusicBrainz};
    QTemporaryDir m_cache;
    // Becomes null by itself when the window is destroyed, which lets cleanup() skip a window that
    // is already gone and lets the closing test see the moment of destruction.
    QPointer<frmLibrary> m_window;
};

// Runs once before the tests; a failed check here makes Qt Test skip all of them. The environment
// is set here because it holds for the whole process and has to be in place before a window is
// opened.
void TestLibraryWindow::initTestCase()
{
    const QStringList encoders = AudioFixtures::availableEncoders();
    QVERIFY2(encoders.contains(QStringLiteral("libmp3lame")) && encoders.contains(QStringLiteral("flac")),
             "ffmpeg with its MP3 and FLAC encoders is missing: scripts/common.sh installs it");
    QVERIFY(m_itunes.start());
    QVERIFY(m_deezer.start());
    QVERIFY(m_musicBrainz.start());
    Catalogue::pointLiveSourcesAt(m_itunes, m_deezer, m_musicBrainz);
    qputenv("JACKETEER_SERVICE_URL", "live");
    // Answers and outcomes kept by an earlier run of the suite would settle albums unasked.
    QVERIFY(m_cache.isValid());
    // One cache directory serves the whole run, not one per test. It is a member so that it
    // outlives the windows that use it.
    qputenv("XDG_CACHE_HOME", m_cache.path().toUtf8());
}

// Qt Test calls this after each test function, including one that returned early from a failed
// check, so a window left open by a failure is destroyed here.
void TestLibraryWindow::cleanup()
{
    if (m_window)
        delete m_window.data();
    for (SourceStandIn* standIn : {&m_itunes, &m_deezer, &m_musicBrainz}) {
        // Default faults replace those the test set; otherwise the searches held for one test
        // would also hang in the next.
        standIn->setFaults({});
        standIn->release();
    }
    ProgramState::reset();
}

// Makes the folder, then encodes and tags silent tracks one after another. It stops at the first
// failure and returns that error, leaving the tracks made so far in place.
QString TestLibraryWindow::makeAlbum(const QTemporaryDir& library, const AlbumOnDisk& album)
{
    const QString folder = library.filePath(album.folder);
    // Creates the artist's folder and the album's folder in one call, as "Portishead/Dummy" needs
    // both.
    QDir().mkpath(folder);
    const auto kind = std::find_if(AudioFixtures::kinds().cbegin(), AudioFixtures::kinds().cend(),
                                   [&](const AudioFixtures::Kind& k) { return k.name == album.kind; });
    for (int i = 1; i <= album.tracks; ++i) {
        // The number is padded to two digits: track 1 of an mp3 album becomes "01.mp3". The checks
        // after saving rely on this, both for exact file names and for the "0*" pattern.
        const QString track =
            QStringLiteral("%1/%2.%3").arg(folder).arg(i, 2, 10, QLatin1Char('0')).arg(kind->suffix);
        QString error;
        // Tagging is tried only once the encoding has succeeded, so the error returned belongs to
        // the step that failed.
        if (!AudioFixtures::encodeSilence(*kind, track, &error) ||
            !AudioFixtures::tagTrack(track,
                                     {{QStringLiteral("ALBUM"), album.title},
                                      {QStringLiteral("ARTIST"), album.artist},
                                      {QStringLiteral("TITLE"), QStringLiteral("Track %1").arg(i)}},
                                     &error))
            return error;
    }
    return QString();
}

// Searches what the view shows now, so an album hidden by the filter is not found. A row number
// holds only until the filter or the order changes, which is why the tests look it up again before
// each use.
int TestLibraryWindow::rowOf(QTableView* table, const QString& title)
{
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        if (table->model()->index(row, AlbumModel::AlbumColumn).data().toString() == title)
            return row;
    }
    return -1;
}

Status TestLibraryWindow::statusAt(QTableView* table, int row)
{
    return Status(table->model()->index(row, 0).data(AlbumModel::StatusRole).toInt());
}

// One library goes through the whole sequence, and later steps build on earlier ones: what is
// saved at the end depends on the ticks left by the look-up, the Space key and the candidate
// dialog.
void TestLibraryWindow::looksUpTicksChoosesAndSaves()
{
    QTemporaryDir library;
    QVERIFY(library.isValid());
    // Each album leads to a different outcome. The two that end up saved cover both formats, Dummy
    // as mp3 and Moon Safari as flac, and Dummy has two tracks so that embedding is checked on
    // more than one file.
    const QList<AlbumOnDisk> albums{
        {QStringLiteral("Portishead/Dummy"), QStringLiteral("Portishead"), QStringLiteral("Dummy"),
         QStringLiteral("mp3"), 2},
        {QStringLiteral("Massive Attack/Mezzanine"), QStringLiteral("Massive Attack"),
         QStringLiteral("Mezzanine"), QStringLiteral("flac")},
        {QStringLiteral("Tricky/Maxinquaye"), QStringLiteral("Tricky"), QStringLiteral("Maxinquaye"),
         QStringLiteral("mp3")},
        {QStringLiteral("Nobody/Unheard"), QStringLiteral("Nobody"), QStringLiteral("Unheard"),
         QStringLiteral("mp3")},
        {QStringLiteral("Air/Moon Safari"), QStringLiteral("Air"), QStringLiteral("Moon Safari"),
         QStringLiteral("flac")},
    };
    for (const AlbumOnDisk& album : albums)
        QCOMPARE(makeAlbum(library, album), QString());
    // Tricky's cover is large enough already.
    const QByteArray present = AudioFixtures::encoded(AudioFixtures::drawnPicture(600, 600, 7), "jpg");
    {
        // The inner block destroys the file object, which flushes and closes the cover before the
        // window reads the library.
        QFile cover(library.filePath(QStringLiteral("Tricky/Maxinquaye/cover.jpg")));
        QVERIFY(cover.open(QIODevice::WriteOnly));
        cover.write(present);
    }
    using StandInAlbum = SourceStandIn::Album;
    // Two sources show the same picture of Dummy; only Deezer has Mezzanine; Moon Safari is only
    // offered live, which must not match.
    m_deezer.setResults(QStringLiteral("Portishead Dummy"),
                        {StandInAlbum(5100, QStringLiteral("Dummy"), QStringLiteral("Portishead"))});
    // Results are keyed by the search text, artist then title. The same number, 5100, at both
    // sources is what makes Dummy confirmed by 2 sources, while 5200 at Deezer alone leaves
    // Mezzanine merely found. Nothing is set for Unheard.
    m_musicBrainz.setResults(QStringLiteral("Portishead Dummy"),
                             {StandInAlbum(5100, QStringLiteral("Dummy"), QStringLiteral("Portishead"))});
    m_deezer.setResults(QStringLiteral("Massive Attack Mezzanine"),
                        {StandInAlbum(5200, QStringLiteral("Mezzanine"), QStringLiteral("Massive Attack"))});
    // Offered by two sources below, so the test also shows that agreement between sources does not
    // make up for a title that differs.
    const StandInAlbum live(5300, QStringLiteral("Moon Safari (Live in Paris)"), QStringLiteral("Air"));
    m_deezer.setResults(QStringLiteral("Air Moon Safari"), {live});
    m_itunes.setResults(QStringLiteral("Air Moon Safari"), {live});

    m_window = openLibraryWindow(library.path());
    // Set up before the event loop is run by wait(), and used again for the save further down.
    QSignalSpy idle(m_window.data(), &frmLibrary::becameIdle);
    QVERIFY(idle.wait(LookUpTimeoutMs));
    auto* table = m_window->findChild<QTableView*>(QStringLiteral("tblAlbums"));
    auto* problems = m_window->findChild<QListWidget*>(QStringLiteral("lstProblems"));
    QVERIFY(table && problems);
    QCOMPARE(table->model()->rowCount(), albums.size());
    QCOMPARE(problems->count(), 0);

    // Dummy and Mezzanine start ticked because a matching cover was found for them. The other
    // three start unticked: one has a cover, one has no result, and one has a result the user must
    // judge.
    const struct {
        QString title;
        Status status;
        bool ticked;
        // What a screen reader is given for the album cell: title, artist and outcome in one
        // phrase.
        QString spoken;
    } expected[] = {
        {QStringLiteral("Dummy"), Status::Confirmed, true,
         QStringLiteral("Dummy by Portishead, confirmed by 2 sources")},
        {QStringLiteral("Mezzanine"), Status::Found, true,
         QStringLiteral("Mezzanine by Massive Attack, found")},
        {QStringLiteral("Maxinquaye"), Status::HasCover, false,
         QStringLiteral("Maxinquaye by Tricky, has a cover")},
        {QStringLiteral("Unheard"), Status::NotFound, false, QStringLiteral("Unheard by Nobody, not found")},
        {QStringLiteral("Moon Safari"), Status::NeedsLook, false,
         QStringLiteral("Moon Safari by Air, needs a look")},
    };
    for (const auto& album : expected) {
        // Looked up by title, as the table's order need not be the order of this list.
        const int row = rowOf(table, album.title);
        QVERIFY2(row >= 0, qPrintable(album.title));
        const QModelIndex index = table->model()->index(row, AlbumModel::AlbumColumn);
        QCOMPARE(index.data(Qt::AccessibleTextRole).toString(), album.spoken);
        QCOMPARE(index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked, album.ticked);
    }
    // A found cover shows its thumbnail; the present one too.
    QVERIFY(!table->model()
                 ->index(rowOf(table, QStringLiteral("Mezzanine")), AlbumModel::FoundColumn)
                 .data(Qt::DecorationRole)
                 .isNull());
    QVERIFY(!table->model()
                 ->index(rowOf(table, QStringLiteral("Maxinquaye")), AlbumModel::PresentColumn)
                 .data(Qt::DecorationRole)
                 .isNull());

    // The filter shows one outcome.
    auto* filter = m_window->findChild<QComboBox*>(QStringLiteral("cboFilter"));
    // The text must equal an entry of the list: a combo box that is not editable ignores unknown
    // text, and the count would then stay at 5 instead of falling to 1.
    filter->setCurrentText(QStringLiteral("Needs a look"));
    QCOMPARE(table->model()->rowCount(), 1);
    // Needed for the steps below too, since Mezzanine has no row while the filter hides it.
    filter->setCurrentText(QStringLiteral("All albums"));
    QCOMPARE(table->model()->rowCount(), albums.size());

    // By keyboard: Space unticks Mezzanine; Enter opens Moon Safari, whose live edition the user takes.
    table->setFocus();
    // Key presses act on the current index, so it is set before the key is sent.
    table->setCurrentIndex(table->model()->index(rowOf(table, QStringLiteral("Mezzanine")), 0));
    QTest::keyClick(table, Qt::Key_Space);
    QCOMPARE(table->currentIndex().data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);

    table->setCurrentIndex(table->model()->index(rowOf(table, QStringLiteral("Moon Safari")), 0));
    QString offered;
    // The candidate dialog is modal, so the Return key sent to the table does not come back until
    // the dialog closes. The timer fires inside the dialog's own event loop and answers it from
    // there.
    QTimer answer;
    answer.setInterval(50);
    connect(&answer, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<frmCandidates*>(QApplication::activeModalWidget());
        // The dialog may not be up at the first tick; the timer simply tries again 50 ms later.
        if (!dialog)
            return;
        // Stopped before the key is sent, so a later tick cannot answer a second time.
        answer.stop();
        auto* list = dialog->findChild<QListWidget*>(QStringLiteral("lvwThumbnails"));
        // Read before Return is pressed, while the dialog and its items still exist. An empty list
        // leaves the text empty, which fails the pattern check below.
        offered = list && list->count() > 0 ? list->item(0)->text() : QString();
        QTest::keyClick(list, Qt::Key_Return);
    });
    // Has to run before the key press below, which blocks until the dialog has been answered.
    answer.start();
    QTest::keyClick(table, Qt::Key_Return);
    // The candidate shows its size and source.
    QVERIFY2(offered.contains(QRegularExpression(QStringLiteral("^\\d+ × \\d+\n\\S"))), qPrintable(offered));
    // Choosing a candidate also ticks the album, and that tick is what brings it into the save
    // below.
    const int moon = rowOf(table, QStringLiteral("Moon Safari"));
    QCOMPARE(statusAt(table, moon), Status::Chosen);
    QCOMPARE(table->model()->index(moon, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);

    // Save with embedding: Dummy and Moon Safari get a cover file and their tracks the picture.
    m_window->findChild<QCheckBox*>(QStringLiteral("chkEmbed"))->setChecked(true);
    m_window->findChild<QPushButton*>(QStringLiteral("cmdSave"))->click();
    // wait() counts only signals that arrive while it is waiting, so the idle signal of the
    // look-up cannot satisfy it; the save must report its own end.
    QVERIFY(idle.wait(LookUpTimeoutMs));
    QCOMPARE(problems->count(), 0);
    for (const QString& saved : {QStringLiteral("Portishead/Dummy"), QStringLiteral("Air/Moon Safari")}) {
        // The image is null if the file is missing or cannot be decoded, so one check covers both.
        const QImage cover(library.filePath(saved + QStringLiteral("/cover.jpg")));
        QVERIFY2(!cover.isNull(), qPrintable(saved));
        // A small preview written in place of the full picture would fail here.
        QVERIFY(cover.width() >= 1000);
        // The pattern takes the numbered tracks and leaves out cover.jpg, which lies in the same
        // folder.
        for (const QString& track : QDir(library.filePath(saved)).entryList({QStringLiteral("0*")}))
            QVERIFY2(!AudioFixtures::attachedPicture(library.filePath(saved + u'/' + track)).isEmpty(),
                     qPrintable(track));
    }
    QCOMPARE(statusAt(table, rowOf(table, QStringLiteral("Dummy"))), Status::Saved);
    // The unticked album and the ones without a found cover are as they were.
    QCOMPARE(QDir(library.filePath(QStringLiteral("Massive Attack/Mezzanine"))).entryList(QDir::Files),
             QStringList{QStringLiteral("01.flac")});
    // Embedding follows the tick as well: a cover was found for this album and the embed box was
    // on, yet its track has no picture.
    QVERIFY(
        AudioFixtures::attachedPicture(library.filePath(QStringLiteral("Massive Attack/Mezzanine/01.flac")))
            .isEmpty());
    QCOMPARE(QDir(library.filePath(QStringLiteral("Nobody/Unheard"))).entryList(QDir::Files),
             QStringList{QStringLiteral("01.mp3")});
    QFile kept(library.filePath(QStringLiteral("Tricky/Maxinquaye/cover.jpg")));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // Compared byte for byte, so even the same picture encoded again would be noticed.
    QCOMPARE(kept.readAll(), present);
}

// A library that cannot be read must still bring the window to idle, with one problem listed
// instead of a wait without end.
void TestLibraryWindow::unreadableFolderIsAProblem()
{
    const QString missing = QDir::temp().filePath(QStringLiteral("jacketeer-no-such-library"));
    m_window = openLibraryWindow(missing);
    QSignalSpy idle(m_window.data(), &frmLibrary::becameIdle);
    QVERIFY(idle.wait(LookUpTimeoutMs));
    auto* problems = m_window->findChild<QListWidget*>(QStringLiteral("lstProblems"));
    QCOMPARE(problems->count(), 1);
    // Only the path and the separator are compared, as the reason after them is worded elsewhere.
    QVERIFY2(problems->item(0)->text().startsWith(missing + QStringLiteral(": ")),
             qPrintable(problems->item(0)->text()));
    QVERIFY(m_window->findChild<QPushButton*>(QStringLiteral("cmdSave"))->isEnabled());
}

// A failed check in here returns from this helper alone, not from the test that called it. Callers
// therefore ask currentTestFailed() before they go on.
void TestLibraryWindow::openHeldLibrary(const QTemporaryDir& library)
{
    QVERIFY(library.isValid());
    QCOMPARE(makeAlbum(library, {QStringLiteral("Held/Back"), QStringLiteral("Held"), QStringLiteral("Back"),
                                 QStringLiteral("mp3")}),
             QString());
    // The hold is set before the window opens, or the first search could be answered and the album
    // settled.
    SourceStandIn::Faults hold;
    hold.holdSearches = true;
    for (SourceStandIn* standIn : {&m_itunes, &m_deezer, &m_musicBrainz})
        standIn->setFaults(hold);
    m_window = openLibraryWindow(library.path());
    // Waits until at least one search is held, which proves that a look-up is under way. The
    // counts are added up because it does not matter which source is asked first.
    QTRY_VERIFY_WITH_TIMEOUT(m_deezer.waiting() + m_musicBrainz.waiting() + m_itunes.waiting() > 0,
                             LookUpTimeoutMs);
    QVERIFY(m_window->findChild<QPushButton*>(QStringLiteral("cmdCancel"))->isEnabled());
}

// The sources still hold their searches while this test waits, so the window can become idle only
// through the cancel, not through an answer.
void TestLibraryWindow::escapeCancelsTheLookUps()
{
    QTemporaryDir library;
    openHeldLibrary(library);
    if (QTest::currentTestFailed())
        return;
    QSignalSpy idle(m_window.data(), &frmLibrary::becameIdle);
    auto* table = m_window->findChild<QTableView*>(QStringLiteral("tblAlbums"));
    table->setFocus();
    // Sent to the table, not to the Cancel button, to show that Escape works from where the
    // keyboard user is.
    QTest::keyClick(table, Qt::Key_Escape);
    QVERIFY(idle.wait(LookUpTimeoutMs));
    // The album the stop cut short is not settled: it waits for the next opening.
    QCOMPARE(statusAt(table, 0), Status::Waiting);
    QVERIFY(!m_window->findChild<QPushButton*>(QStringLiteral("cmdCancel"))->isEnabled());
    QVERIFY(m_window->findChild<QPushButton*>(QStringLiteral("cmdSave"))->isEnabled());
}

// With the searches held, the look-up cannot finish by itself, so the window can go away only if
// the work is really stopped.
void TestLibraryWindow::closingMidLookUpStopsAndJoins()
{
    QTemporaryDir library;
    openHeldLibrary(library);
    if (QTest::currentTestFailed())
        return;
    // True means the close was accepted: a running look-up neither refuses nor delays it.
    QVERIFY(m_window->close());
    QVERIFY(!m_window.isNull()); // released by the event loop, not under the caller
    // Its destructor stops the finder and joins the thread.
    QTRY_VERIFY_WITH_TIMEOUT(m_window.isNull(), 60000);
}

// Creates the application object the windows need and runs the test slots in the order they are
// declared. The moc output is included below because the Q_OBJECT class is defined in a source
// file, not a header.
QTEST_MAIN(TestLibraryWindow)
#include "tst_library_window.moc"
