// Covers: the size choice, saving a cover from the result list and in a silent run, and picture
// downloads belonging to what started them.

#include "AppTestSupport.h"
#include "ProgramState.h"
#include "ResultPage.h"
#include "ScriptedHttpServer.h"
#include "TestCatalogue.h"
#include "WindowProbe.h"
#include "covers/SilentSave.h"
#include "frmMain.h"
#include "modMain.h"
#include "pictures/DownloadToFile.h"
#include "pictures/PictureTransfer.h"

#include <JacketeerCore/Download.h>
#include <JacketeerCore/clsMain.h>

#include <QBuffer>
#include <QCheckBox>
#include <QColorSpace>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>

using JacketeerCore::clsMain;
using Toolkit::MessageRequest;

namespace {

// Runs the main form, the silent save and the picture functions against local HTTP servers, and
// compares the files, dialogs, message boxes and busy flag they leave behind. Helpers build search
// answers, read and write files, fetch the expected bytes on their own and make a disk that fills
// up. Each test run gets an empty folder and a scripted save dialog from init, and cleanup checks
// that the form is gone and puts the shared server back to normal. Faults act on requests made
// after they are set, so a test sets them before the search to change its answer, and after it to
// disturb only what follows.
struct PageItem {
    QString asin;
    QString large, medium, small; // picture addresses; empty: none
    // The side the page lists for the large picture; sizeChoice passes 0 for an item listed
    // without dimensions.
    int largeSide = 500;
};

// Builds the body of a search answer with the items in the given order, so the first is item 1 for
// clsMain and "Result #1" in the form. The small and medium pictures are listed with sides 75 and
// 160 whatever is really served; an empty address means the item lacks that size.
QByteArray pageOf(const QList<PageItem>& items)
{
    QList<ResultPage::Item> pageItems;
    for (const PageItem& item : items)
        pageItems.append(
            {item.asin, "t", {item.small, 75}, {item.medium, 160}, {item.large, item.largeSide}});
    return ResultPage::page(pageItems, QByteArray::number(items.size()), "1");
}

// A file that cannot be opened gives "<missing>" and not empty bytes. An absent file therefore
// never equals an empty expected value, such as the one served() returns when its download fails.
QByteArray readFile(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// WriteOnly cuts an existing file to nothing first, so the old content is replaced and not added
// to.
bool writeFile(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// What the emulator serves at an address, fetched apart from the program.
QByteArray served(const QString& url)
{
    // Goes straight to the core's Download and not through the pictures functions under test, so
    // the expected bytes do not depend on the code being checked.
    JacketeerCore::DownloadRequest request;
    request.url = QUrl(url);
    JacketeerCore::Download download(request);
    QSignalSpy finished(&download, &JacketeerCore::Download::finished);
    // A download that has already finished would not signal again, so the wait is skipped for it.
    // Failure, or no answer within ten seconds, gives empty bytes; tests for which that matters
    // check the result before comparing.
    if (!download.isFinished() && !finished.wait(10000))
        return {};
    return download.result().succeeded() ? download.takeData() : QByteArray();
}

// A folder on a file system with almost no room: a small tmpfs where one can be mounted, else a
// file size limit on this process, which fails writes the same way.
class SmallDisk {
public:
    // Tries the mount first, which needs privileges a normal user lacks. The mount covers only
    // this folder and hides what it held; the limit used otherwise applies to every file this
    // process writes while the object lives.
    explicit SmallDisk(const QString& path)
        : m_path(path)
    {
        m_mounted = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, "size=8k") == 0;
        if (!m_mounted) {
            ::getrlimit(RLIMIT_FSIZE, &m_savedLimit);
            rlimit limit = m_savedLimit;
            // Only the soft limit goes down, to 8192 bytes. The hard limit stays as it was, so the
            // destructor may raise the soft one again without privileges.
            limit.rlim_cur = 8 * 1024;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // A write past the limit raises SIGXFSZ, which by default ends the process. With the
            // signal ignored the write call fails with an error instead, which is what the test
            // needs.
            m_savedSignal = std::signal(SIGXFSZ, SIG_IGN);
        }
    }
    // Undoes whichever of the two the constructor did. Files on the tmpfs vanish with the unmount,
    // so a test must read them before this runs; a limit left in place would go on to fail writes
    // in later tests.
    ~SmallDisk()
    {
        if (m_mounted) {
            ::umount(QFile::encodeName(m_path).constData());
        } else {
            ::setrlimit(RLIMIT_FSIZE, &m_savedLimit);
            std::signal(SIGXFSZ, m_savedSignal);
        }
    }

private:
    QString m_path;
    // Decides what the destructor undoes. The saved limit and signal handler below are filled in
    // only when this stays false.
    bool m_mounted = false;
    rlimit m_savedLimit{};
    void (*m_savedSignal)(int) = SIG_DFL;
};

} // namespace

// Qt Test runs the private slots in the order declared, a test once for each row of its _data
// function, with init before and cleanup after every run. The servers live as long as the object
// and are shared by all runs, whereas the folder, the recorded dialogs and the dialog's answer are
// renewed for each.
class TestCovers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void sizeChoice_data();
    void sizeChoice();

    void interactiveSave();
    void saveOffersTheCoversFormat_data();
    void saveOffersTheCoversFormat();
    void saveNeedsASelectedEntry();
    void saveCancelled();
    void saveSizeNotAvailable();
    void saveDownloadFailureKeepsTheFile_data();
    void saveDownloadFailureKeepsTheFile();
    void shiftSaveEndsTheProgram();
    void onlyPicturesBecomeFiles_data();
    void onlyPicturesBecomeFiles();
    void picturesAreDrawnAsMeant_data();
    void picturesAreDrawnAsMeant();
    void closeDuringASave();

    void previewCaption_data();
    void previewCaption();
    void previewNeedsASelectedEntry();
    void previewLoadFailure();
    void closeDuringAPreview();

    void silentSavesTheFirstPicture();
    void silentKeepsAnExistingFile();
    void silentFirstItemLacksTheSize();
    void silentMovesOnAfterAFailedDownload();
    void silentNeverReplacesAFileThatAppears();

    void stoppingOneOwnerLeavesAnothersDownloadRunning();

    void pictureRedirectRule_data();
    void pictureRedirectRule();
    void pictureRedirects_data();
    void pictureRedirects();
    void silentSaveFollowsTheArchivesRedirects();

private:
    frmMain* startForm(const QStringList& arguments = {});
    // The default wish is the large size with smaller ones accepted in its place; false as the
    // second value insists on the exact size.
    bool saveSilently(const QString& keywords, const QString& target,
                      const covers::SizeWish& wish = {qint32(covers::SizeTier::Large), true});
    void showResults(const QString& keywords);
    void select(const QString& key);
    // The address of a picture on the emulator: "Q03" and "medium" give /images/Q03.medium.jpg
    // below its base address.
    QString imageUrl(const QString& asin, const char* size)
    {
        return QStringLiteral("%1/images/%2.%3.jpg")
            .arg(m_catalogue.server().baseUrl(), asin, QLatin1String(size));
    }

    TestCatalogue m_catalogue;
    // Stands in for the Cover Art Archive: its picture addresses redirect to where the picture is.
    ScriptedHttpServer m_archive;
    ScriptedHttpServer m_elsewhere; // a host outside the rule
    QByteArray m_archivePicture;
    // Held by pointer so that init can replace it: the old QTemporaryDir deletes its folder with
    // all content when it goes, and the next run starts with an empty one.
    std::unique_ptr<QTemporaryDir> m_folderOwner;
    QTemporaryDir& m_folder() { return *m_folderOwner; }
    // Turns null by itself when the form is deleted, which is how the tests tell a form that is
    // only closed from one that is gone.
    QPointer<frmMain> m_form;
    QList<Toolkit::SaveDialogRequest> m_dialogs;
    // What the save dialog's handler returns. No value stands for a dialog the user cancelled.
    std::optional<QString> m_dialogAnswer;
};

void TestCovers::initTestCase()
{
    QVERIFY2(m_catalogue.start(), qPrintable(m_catalogue.catalogueError()));
    // Before the first picture: the program reads where redirects may lead once.
    QVERIFY(m_archive.start());
    qputenv("JACKETEER_COVERARTARCHIVE_URL", m_archive.origin().toUtf8());
    // The side of 120 comes back in pictureRedirects, which checks the size of the picture it gets
    // at the end of the chain.
    QImage picture(120, 120, QImage::Format_RGB32);
    picture.fill(Qt::darkMagenta);
    m_archivePicture = encoded(picture, "JPEG");
    // A chain of two redirects: /release-group/1/front-1200 answers 307 to /download/1/front.jpg,
    // which answers 302 to /items/1/front_thumb1200.jpg, where the JPEG is. A program that follows
    // only one step never reaches the picture.
    m_archive.redirect(QStringLiteral("/release-group/1/front-1200"), 307,
                       m_archive.origin().toUtf8() + "/download/1/front.jpg");
    m_archive.redirect(QStringLiteral("/download/1/front.jpg"), 302,
                       m_archive.origin().toUtf8() + "/items/1/front_thumb1200.jpg");
    m_archive.serve(QStringLiteral("/items/1/front_thumb1200.jpg"), m_archivePicture);
    // A picture address that leads elsewhere: to a picture another server would serve.
    QVERIFY(m_elsewhere.start());
    m_elsewhere.serve(QStringLiteral("/front.jpg"), m_archivePicture);
    m_archive.redirect(QStringLiteral("/release-group/2/front-1200"), 307,
                       m_elsewhere.origin().toUtf8() + "/front.jpg");
}

void TestCovers::init()
{
    // Stands in for the file dialog, which would otherwise wait for a user: keeps each request for
    // the test to compare and answers with whatever m_dialogAnswer holds at that moment, so a test
    // may set it as late as just before the click.
    Toolkit::setSaveDialogHandler([this](const Toolkit::SaveDialogRequest& request) {
        m_dialogs.append(request);
        return m_dialogAnswer;
    });
    m_folderOwner = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder().isValid());
    m_dialogs.clear();
    // Every run starts with a dialog that would be cancelled; a test that wants a file must set an
    // answer.
    m_dialogAnswer.reset();
}

void TestCovers::cleanup()
{
    if (m_form)
        m_form->close();
    // A closed form waits for its deferred deletion, which normally needs a running event loop.
    // Sending those events by hand deletes it now, so the check below can tell a deleted form from
    // one something still holds on to.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!m_form);
    // A command that ended without clearing the flag fails the test that ran it, not a later one.
    // Checked before the state is reset, which comes after.
    QVERIFY(!modMain::blnBusy);
    ProgramState::reset();
    // The one catalogue server serves all tests, so its faults, observer and log are cleared here.
    // An observer left behind would go on acting on later requests, and an old log would spoil
    // tests that count requests.
    m_catalogue.server().setFaults({});
    m_catalogue.server().setRequestObserver({});
    m_catalogue.server().clearRequests();
}

// Keeps the form in m_form, which the other helpers and cleanup work on. A test that started a
// form elsewhere would not have it closed.
frmMain* TestCovers::startForm(const QStringList& arguments)
{
    m_form = startMainForm(arguments);
    return m_form;
}

// The silent run's save, with no window, of what a search for `keywords` found.
bool TestCovers::saveSilently(const QString& keywords, const QString& target, const covers::SizeWish& wish)
{
    // Set before the core is made, since the whole search and save belong to a silent run. The
    // check below calls qVerify directly because QVERIFY returns without a value, which a function
    // returning bool cannot do.
    modMain::blnSilentMode = true;
    clsMain core;
    // A search that fails fails the test, whatever it then expects of the save.
    if (!QTest::qVerify(core.Query(keywords) == 200, "core.Query(keywords) == 200", "", __FILE__, __LINE__))
        return false;
    // Owns the downloads of this one save and outlives the call that uses it, as it is destroyed
    // only when the function returns.
    pictures::DownloadOwner downloads;
    return covers::saveCoverSilently(core, target, wish, downloads, [] { return false; });
}

// Passes the search as a command line argument instead of typing it. Callers look for entries
// right afterwards, so they count on the results being listed once this returns.
void TestCovers::showResults(const QString& keywords)
{
    startForm({QStringLiteral("--jkt-keywords=") + keywords});
}

// Finds the entry by the key kept in its user data, not by the text shown, and makes it current,
// which selects it as well. For an unknown key QFAIL records the failure but returns from this
// helper only, not from the test that called it.
void TestCovers::select(const QString& key)
{
    auto* list = m_form->findChild<QListWidget*>(QStringLiteral("lvwThumbnails"));
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(Qt::UserRole).toString() == key) {
            list->setCurrentItem(list->item(i));
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no entry %1").arg(key)));
}

void TestCovers::sizeChoice_data()
{
    // Items count from 1. The size codes are 1 for small, 2 for medium and 3 for large; 0 as the
    // expected size means that no picture fits.
    QTest::addColumn<qint32>("item");
    QTest::addColumn<qint32>("requested");
    QTest::addColumn<bool>("degrade");
    QTest::addColumn<qint32>("size");

    // Items: 1 all sizes; 2 medium and small; 3 small only; 4 none; 5 large and small;
    // 6 large only, listed without dimensions.
    QTest::newRow("large, all sizes") << 1 << 3 << false << 3;
    QTest::newRow("large, all sizes, degrade") << 1 << 3 << true << 3;
    QTest::newRow("large missing") << 2 << 3 << false << 0;
    // Item 2 has no large picture, so a request for 3 steps down to 2. Item 3 has only a small
    // one, and the same request two rows further on goes down to 1.
    QTest::newRow("large missing, degrade") << 2 << 3 << true << 2;
    QTest::newRow("only small") << 3 << 3 << false << 0;
    QTest::newRow("only small, degrade") << 3 << 3 << true << 1;
    QTest::newRow("none") << 4 << 3 << true << 0;
    QTest::newRow("none, small") << 4 << 1 << true << 0;
    // Item 5 has large and small but no medium. Degrading goes only downwards, so 2 becomes 1
    // although 3 is there.
    QTest::newRow("medium, never upwards") << 5 << 2 << true << 1;
    QTest::newRow("medium missing") << 5 << 2 << false << 0;
    QTest::newRow("small") << 5 << 1 << false << 1;
    QTest::newRow("large without dimensions") << 6 << 3 << false << 3;
    // Below small there is nothing to step down to, so code 0 finds no picture even with degrading
    // on and all sizes present.
    QTest::newRow("code 0") << 1 << 0 << true << 0;
    // A code above large matches no size itself. With degrading it steps down from 4 to 3 and
    // finds the large picture; without, as in the next row, the answer is 0.
    QTest::newRow("code 4 degrades to large") << 1 << 4 << true << 3;
    QTest::newRow("code 4 without degrade") << 1 << 4 << false << 0;
}

void TestCovers::sizeChoice()
{
    QFETCH(qint32, item);
    QFETCH(qint32, requested);
    QFETCH(bool, degrade);
    QFETCH(qint32, size);

    // One address does for every size, since the choice depends on which sizes have an address and
    // not on where it leads.
    const QString u = QStringLiteral("http://127.0.0.1:9/x.jpg");
    Catalogue::Faults faults;
    // The order matters: the item column of the data rows counts these entries, so A1 is item 1
    // and A6, with its side of 0, is item 6.
    faults.cannedBody = pageOf({{QStringLiteral("A1"), u, u, u},
                                {QStringLiteral("A2"), {}, u, u},
                                {QStringLiteral("A3"), {}, {}, u},
                                {QStringLiteral("A4"), {}, {}, {}},
                                {QStringLiteral("A5"), u, {}, u},
                                {QStringLiteral("A6"), u, {}, {}, 0}});
    m_catalogue.server().setFaults(faults);
    clsMain core;
    QCOMPARE(core.Query(QStringLiteral("x")), 200);
    QCOMPARE(modMain::AvailableImageSize(core, requested, item, degrade), size);
}

void TestCovers::interactiveSave()
{
    MessageRecorder boxes;
    showResults(QStringLiteral("quarter"));
    select(QStringLiteral("Result #3"));
    // The combo box holds the size wanted. The entry "Result #3" of this search is the item Q03,
    // whose medium picture is fetched separately below for comparison.
    m_form->findChild<QComboBox*>(QStringLiteral("cboImageSize"))->setCurrentText(QStringLiteral("Medium"));
    const QString target = m_folder().filePath(QStringLiteral("q03.jpg"));
    m_dialogAnswer = target;
    // The name offered and the name answered differ on purpose: the first shows what the dialog is
    // given, the second where the file must go.
    WindowProbe(m_form).setSaveFileName(QStringLiteral("/tmp/offered.jpg"));
    m_form->findChild<QPushButton*>(QStringLiteral("cmdSave"))->click();

    QVERIFY(boxes.messages.isEmpty());
    QCOMPARE(m_dialogs.size(), 1);
    QCOMPARE(m_dialogs[0].fileName, QStringLiteral("/tmp/offered.jpg"));
    QCOMPARE(m_dialogs[0].defaultSuffix, QStringLiteral("jpg"));
    QCOMPARE(m_dialogs[0].filter, QStringLiteral("JPEG Files (*.jpg)"));
    const QByteArray expected = served(imageUrl(QStringLiteral("Q03"), "medium"));
    // Without this check a failed fetch of the expected bytes would show up only as a puzzling
    // difference in the comparison that follows.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(readFile(target), expected);
    QVERIFY(!modMain::blnBusy);

    // The dialog offers the last file chosen, and a confirmed replacement replaces.
    m_form->findChild<QComboBox*>(QStringLiteral("cboImageSize"))->setCurrentText(QStringLiteral("Small"));
    // The answer is still the same target, so this second save meets the file the first one wrote.
    // Its content must turn from the medium picture into the small one.
    m_form->findChild<QPushButton*>(QStringLiteral("cmdSave"))->click();
    QCOMPARE(m_dialogs.size(), 2);
    QCOMPARE(m_dialogs[1].fileName, target);
    QCOMPARE(readFile(target), served(imageUrl(QStringLiteral("Q03"), "small")));
    QVERIFY(m_form->isVisible());
}

void TestCovers::saveOffersTheCoversFormat_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("asin");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("lastChosen");
    QTest::addColumn<QString>("offered"); // the name last chosen, as the dialog offers it

    // The served bytes decide, whatever the address says; a JPEG is offered as it always was.
    QTest::newRow("png") << "Result #1" << "C01" << "png" << "PNG Files (*.png)" << "/tmp/colours.jpg"
                         << "/tmp/colours.png";
    // An extension of another picture format is exchanged for the right one whatever its case:
    // colours.JPEG is offered as colours.gif for a GIF.
    QTest::newRow("gif") << "Result #2" << "C02" << "gif" << "GIF Files (*.gif)" << "/tmp/colours.JPEG"
                         << "/tmp/colours.gif";
    QTest::newRow("jpeg after a png") << "Result #3" << "C03" << "jpg" << "JPEG Files (*.jpg)"
                                      << "/tmp/colours.png" << "/tmp/colours.jpg";
    // An extension that already fits stays as it is: .jpeg is kept for a JPEG, although the
    // default suffix is jpg.
    QTest::newRow("jpeg named .jpeg") << "Result #3" << "C03" << "jpg" << "JPEG Files (*.jpg)"
                                      << "/tmp/colours.jpeg" << "/tmp/colours.jpeg";
    // An extension that names no picture format is taken as part of the user's choice and left
    // alone, even though the cover is a PNG.
    QTest::newRow("another extension") << "Result #1" << "C01" << "png" << "PNG Files (*.png)"
                                       << "/tmp/colours.cover" << "/tmp/colours.cover";
}

void TestCovers::saveOffersTheCoversFormat()
{
    QFETCH(QString, entry);
    QFETCH(QString, asin);
    QFETCH(QString, suffix);
    QFETCH(QString, filter);
    QFETCH(QString, lastChosen);
    QFETCH(QString, offered);
    MessageRecorder boxes;
    showResults(QStringLiteral("colours"));
    select(entry);
    // Sets the name chosen last, from which the offered name is made. The file itself goes to the
    // dialog's answer, so nothing is written to the /tmp names in the rows.
    WindowProbe(m_form).setSaveFileName(lastChosen);
    const QString target = m_folder().filePath(QStringLiteral("colours.") + suffix);
    m_dialogAnswer = target;
    m_form->findChild<QPushButton*>(QStringLiteral("cmdSave"))->click();

    QVERIFY(boxes.messages.isEmpty());
    QCOMPARE(m_dialogs.size(), 1);
    // The suffix and filter have to match the format of the bytes, so the picture must have been
    // fetched before the dialog was shown.
    QCOMPARE(m_dialogs[0].defaultSuffix, suffix);
    QCOMPARE(m_dialogs[0].filter, filter);
    QCOMPARE(m_dialogs[0].fileName, offered);
    const QByteArray expected = served(imageUrl(asin, "large"));
    QVERIFY(!expected.isEmpty());
    QCOMPARE(readFile(target), expected);
    QVERIFY(!modMain::blnBusy);
}

void TestCovers::saveNeedsASelectedEntry()
{
    MessageRecorder boxes;
    showResults(QStringLiteral("quarter"));
    auto* list = m_form->findChild<QListWidget*>(QStringLiteral("lvwThumbnails"));
    // A current entry that is not selected does not count.
    list->setCurrentRow(2, QItemSelectionModel::NoUpdate);
    // Clearing the selection leaves the current entry in place, so the list now has a current
    // entry and no selected one, the case this test is about.
    list->clearSelection();
    // An answer is ready although no dialog should open: if one did, a file would be written and
    // the last check would find it.
    m_dialogAnswer = m_folder().filePath(QStringLiteral("x.jpg"));
    m_form->findChild<QPushButton*>(QStringLiteral("cmdSave"))->click();
    QVERIFY(m_dialogs.isEmpty());
    QVERIFY(boxes.messages.isEmpty());
    QVERIFY(!QFile::exists(m_folder().filePath(QStringLiteral("x.jpg"))));
}

void TestCovers::saveCancelled()
{
    MessageRecorder boxes;
    showResults(QStringLiteral("quarter"));
    select(QStringLiteral("Result #4"));
    // init left the dialog without an answer, so this click asks once, is cancelled and must end
    // quietly.
    m_form->findChild<QPushButton*>(QStringLiteral("cmdSave"))->click();
    QCOMPARE(m_dialogs.size(), 1);
    QVERIFY(boxes.messages.isEmpty());
    QVERIFY(!modMain::blnBusy);
    // Hidden entries count as well, so a temporary file whose name starts with a dot would also be
    // noticed.
    QVERIFY(QDir(m_folder().path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

void TestCovers::saveSizeNotAvailable()
{
    MessageRecorder boxes;
    // Overwritten by the flag's value at the moment the box opens. The comparison of the messages
    // below proves that a box came at all, since true is also the starting value.
    bool busyAtTheMessage = true;
    boxes.onMessage = [&busyAtTheMessage](const MessageRequest&) {
        busyAtTheMessage = modMain::blnBusy;
    };
    Catalogue::Faults faults;
    // F01 lists a large and a small picture only. Asking for medium with degrading switched off
    // therefore finds nothing, though a step down to small would be possible.
    faults.cannedBody = pageOf({{QStringLiteral("F01"),
                                 imageUrl(QStringLiteral("F01"), "large"),
                                 {},
                                 imageUrl(QStringLiteral("F01"), "small")}});
    m_catalogue.server().setFaults(faults);
    showResults(QStringLiteral("x"));
    select(QStringLiteral("Result #1"));
    m_form->findChild<QComboBox*>(QStringLiteral("cboImageSize"))->setCurrentText(QStringLiteral("Medium"));
    m_form->findChild<QCheckBox*>(QStringLiteral("chkDegrade"))->setCheckState(Qt::Unchecked);
    m_form->findChild<QPushButton*>(QStringLiteral("cmdSave"))->click();
    QCOMPARE(boxes.messages,
             (QList<MessageRequest>{{QStringLiteral("The desired image size is unfortunately not "
                                                    "available."),
                                     64, QStringLiteral("Information")}}));
    // Reported, then idle: no hand-over gets in while the box is open.
    QVERIFY(busyAtTheMessage);
    QVERIFY(m_dialogs.isEmpty());
}

void TestCovers::saveDownloadFailureKeepsTheFile_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("error status") << QStringLiteral("status");
    QTest::newRow("cut off") << QStringLiteral("truncated");
    QTest::newRow("disk full") << QStringLiteral("disk full");
    QTest::newRow("an error page served as a picture") << QStringLiteral("not a picture");
}

void TestCovers::saveDownloadFailureKeepsTheFile()
{
    QFETCH(QString, failure);
    MessageRecorder boxes;
    // The search and its thumbnails load before any fault is set, so that only the download
    // started by the Save click goes wrong.
    showResults(QStringLiteral("quarter"));
    select(QStringLiteral("Result #5"));

    QString folder = m_folder().path();
    std::unique_ptr<SmallDisk> disk;
    if (failure == u"disk full") {
        // The small disk gets a folder of its own, since a mount hides all it covers and the
        // test's folder itself must stay usable.
        folder = m_folder().filePath(QStringLiteral("small"));
        QDir().mkpath(folder);
    }
    const QString target = folder + QStringLiteral("/kept.jpg");
    QVERIFY(writeFile(target, "old bytes"));
    if (failure == u"disk full") {
        disk = std::make_unique<SmallDisk>(folder);
        QVERIFY(writeFile(target, "old bytes")); // the small disk may hide the folder's old content
    }
    Catalogue::Faults faults;
    // Each row sets at most one fault. "disk full" sets none, because there the picture arrives
    // whole and it is the writing that must fail.
    faults.httpStatus = failure == u"status" ? 500 : 0;
    faults.truncatedBody = failure == u"truncated";
    faults.brokenPicture = failure == u"not a picture";
    m_catalogue.server().setFaults(faults);
    m_dialogAnswer = target;
    m_form->findChild<QPushButton*>(QStringLiteral("cmdSave"))->click();
    // Both are read while the small disk is still in place, since unmounting it takes its files
    // away. The disk is then put back before the checks, which leave the function at the first
    // failure.
    const QByteArray kept = readFile(target);
    const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    disk.reset();

    QCOMPARE(boxes.messages,
             (QList<MessageRequest>{{QStringLiteral("An unknown error occurred while attempting to "
                                                    "save the desired image."),
                                     16, QStringLiteral("Error")}}));
    QCOMPARE(kept, QByteArray("old bytes"));
    // Only the old file may be left: a partly written temporary file beside it would add a second
    // name to this list.
    QCOMPARE(left, QStringList{QStringLiteral("kept.jpg")});
    QVERIFY(!modMain::blnBusy);
}

void TestCovers::shiftSaveEndsTheProgram()
{
    MessageRecorder boxes;
    showResults(QStringLiteral("quarter"));
    select(QStringLiteral("Result #3"));
    m_dialogAnswer = m_folder().filePath(QStringLiteral("shift.jpg"));
    auto* save = m_form->findChild<QPushButton*>(QStringLiteral("cmdSave"));
    // A real mouse event is sent here instead of click(), because only the event carries the Shift
    // key.
    QTest::mouseClick(save, Qt::LeftButton, Qt::ShiftModifier);
    QVERIFY(QFile::exists(*m_dialogAnswer));
    // Closing may already have deleted the form, or it may still wait for its deferred deletion.
    // Either counts as ended.
    QVERIFY(!m_form || !m_form->isVisible());
    QVERIFY(boxes.messages.isEmpty());
}

void TestCovers::onlyPicturesBecomeFiles_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("picture");
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QTest::newRow("jpeg") << encoded(image, "JPEG") << true;
    QTest::newRow("png") << encoded(image, "PNG") << true;
    // Qt writes no GIF: one pixel, by hand.
    QTest::newRow("gif") << QByteArray::fromHex(
                                "47494638396101000100800000ffffff00000021f90401000000002c00000000"
                                "010001000002024401003b")
                         << true;
    QTest::newRow("an error page") << QByteArray("<html><body><h1>502 Bad Gateway</h1></body></html>\n")
                                   << false;
    QTest::newRow("a drawing") << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" "
                                             "height=\"10\"><rect width=\"10\" height=\"10\"/></svg>")
                               << false;
    // A proper picture, yet in a format not accepted as a cover, so being an image is not enough.
    QTest::newRow("bmp") << encoded(image, "BMP") << false;
    // Starts like a JPEG but holds no picture, so a check that looks at no more than these two
    // bytes would wrongly let it through.
    QTest::newRow("the first bytes of a jpeg only") << QByteArray("\xFF\xD8") << false;
}

// A cover file holds the bytes as served, and only when they are a picture the program shows: an
// error page or a drawing served under a picture's name is a failed download, replacing nothing.
void TestCovers::onlyPicturesBecomeFiles()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, picture);
    Catalogue::Faults faults;
    faults.cannedBody = body;
    m_catalogue.server().setFaults(faults);
    // The canned body is what the server answers at this address, which makes it a picture address
    // that can deliver any bytes the row holds.
    const QString url = m_catalogue.server().baseUrl() + QStringLiteral("/amazon.com/onca/xml");

    const QString replaced = m_folder().filePath(QStringLiteral("replaced.jpg"));
    QVERIFY(writeFile(replaced, "old bytes"));
    pictures::DownloadOwner downloads;
    // The Save command's way (fetched first, then written) and the silent run's (into the file).
    const JacketeerCore::DownloadResult fetched = pictures::fetchPicture(&downloads, url);
    // The download itself succeeds even for an error page, since the server sends it with a good
    // status. Refusing what is not a picture is left to the step that writes the file.
    QVERIFY2(fetched.succeeded(), qPrintable(fetched.errorText));
    // Writes over a file that exists, whereas the call two lines on makes a new one. Between them
    // the two cover both outcomes of a refusal: old bytes kept, and no file made.
    const pictures::SaveOutcome replace = pictures::SavePictureToFile(fetched.data, replaced);
    const QString kept = m_folder().filePath(QStringLiteral("new.jpg"));
    const pictures::SaveOutcome keep = pictures::DownloadToFile(downloads, url, kept);

    QCOMPARE(replace.saved, picture);
    QCOMPARE(keep.saved, picture);
    // Content that is refused must not be reported as trouble with the file; fileFailed stays
    // false for pictures and non-pictures alike.
    QVERIFY(!replace.fileFailed && !keep.fileFailed);
    // replaced.jpg is there either way, with new or old bytes, while new.jpg exists only for a
    // picture. That makes two files in the folder for a picture and one otherwise.
    QCOMPARE(readFile(replaced), picture ? body : QByteArray("old bytes"));
    QCOMPARE(QFile::exists(kept), picture);
    if (picture)
        QCOMPARE(readFile(kept), body);
    // Nothing half-written stays beside them.
    QCOMPARE(QDir(m_folder().path()).entryList(QDir::Files | QDir::Hidden).size(), picture ? 2 : 1);
}

void TestCovers::picturesAreDrawnAsMeant_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<int>("tolerance");

    // Taken sideways: 40 x 20, red left, blue right, with the EXIF note "turn 90 degrees clockwise".
    QImage sideways(40, 20, QImage::Format_RGB32);
    // Blue everywhere first, then red over the columns 0 to 19, so each half of the 40 columns has
    // one colour and a turn can be told from its absence.
    sideways.fill(Qt::blue);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x)
            sideways.setPixel(x, y, qRgb(255, 0, 0));
    }
    QByteArray jpeg = encoded(sideways, "JPEG");
    // The length is given because the bytes contain zeros, at which a constructor without it would
    // stop reading.
    const QByteArray exif("\xFF\xE1\x00\x22"
                          "Exif\x00\x00"
                          "MM\x00\x2A\x00\x00\x00\x08"
                          "\x00\x01"
                          "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00"
                          "\x00\x00\x00\x00",
                          36);
    // The first two bytes of a JPEG are its start marker and must stay in front; the EXIF segment
    // goes directly behind them.
    jpeg.insert(2, exif);
    // Turned clockwise, 40 x 20 becomes 20 x 40 and the left half becomes the top one. The point
    // (10, 5) lies in that top half and must be red. The tolerance of 40 allows for JPEG's lossy
    // colours.
    QTest::newRow("turned by its EXIF orientation")
        << jpeg << QSize(20, 40) << QPoint(10, 5) << QColor(255, 0, 0) << 40;

    // A wide colour space: the file's values mean other colours than the same values in sRGB.
    const QColor wide(200, 90, 40);
    QImage p3(8, 8, QImage::Format_RGB32);
    p3.fill(wide);
    // Only labels the picture with the profile; the pixel values stay 200, 90, 40 and are written
    // to the PNG as they are.
    p3.setColorSpace(QColorSpace::DisplayP3);
    const QColor inSRgb =
        QColorSpace(QColorSpace::DisplayP3).transformationToColorSpace(QColorSpace::SRgb).map(wide);
    // Makes sure that the row can fail. It allows a difference of 2 in each channel, 6 in all, so
    // an unconverted picture, which is off by more than 20 in all, cannot pass for a converted
    // one.
    QVERIFY(qAbs(inSRgb.red() - wide.red()) + qAbs(inSRgb.green() - wide.green()) +
                qAbs(inSRgb.blue() - wide.blue()) >
            20);
    QTest::newRow("a Display P3 profile") << encoded(p3, "PNG") << QSize(8, 8) << QPoint(4, 4) << inSRgb << 2;
}

// The thumbnail and the preview show the picture upright and in the colours it means; the saved
// cover stays byte for byte what was served.
void TestCovers::picturesAreDrawnAsMeant()
{
    QFETCH(QByteArray, body);
    QFETCH(QSize, size);
    QFETCH(QPoint, point);
    QFETCH(QColor, colour);
    QFETCH(int, tolerance);
    Catalogue::Faults faults;
    faults.cannedBody = body;
    m_catalogue.server().setFaults(faults);
    const QString url = m_catalogue.server().baseUrl() + QStringLiteral("/amazon.com/onca/xml");

    MessageRecorder boxes;
    pictures::DownloadOwner downloads;
    const QImage shown = modMain::DownloadImage(downloads, url);
    // DownloadImage reports a failed load in a message box, so an empty list here also means that
    // the picture was loaded.
    QVERIFY(boxes.messages.isEmpty());
    QCOMPARE(shown.size(), size);
    const QColor seen = shown.pixelColor(point);
    QVERIFY2(qAbs(seen.red() - colour.red()) <= tolerance &&
                 qAbs(seen.green() - colour.green()) <= tolerance &&
                 qAbs(seen.blue() - colour.blue()) <= tolerance,
             qPrintable(QStringLiteral("%1 where %2 was meant").arg(seen.name(), colour.name())));

    const QString target = m_folder().filePath(QStringLiteral("as-served.jpg"));
    // The same address once more, this time into a file. Turning and colour conversion belong to
    // showing the picture, so the file must equal the body to the byte.
    QVERIFY(pictures::DownloadToFile(downloads, url, target).saved);
    QCOMPARE(readFile(target), body);
}

void TestCovers::closeDuringASave()
{
    MessageRecorder boxes;
    showResults(QStringLiteral("quarter"));
    select(QStringLiteral("Result #3"));
    Catalogue::Faults faults;
    // Set only after the results are listed, so the thumbnails load at full speed and the wait
    // falls on the cover alone.
    faults.latencyMs = 400;
    m_catalogue.server().setFaults(faults);
    m_dialogAnswer = m_folder().filePath(QStringLiteral("closed.jpg"));
    // click() returns only once the Save command has ended, so the close has to come from a timer
    // that fires while the command waits. At 100 ms of the 400 ms delay the picture has not yet
    // arrived. With the form as context, the timer does nothing if the form is gone.
    QTimer::singleShot(100, m_form, [this] { m_form->close(); });
    m_form->findChild<QPushButton*>(QStringLiteral("cmdSave"))->click();

    // The download stopped, nothing was written, and the window waited for the command to end.
    QVERIFY(m_form);
    QVERIFY(!m_form->isVisible());
    QVERIFY(boxes.messages.isEmpty());
    QVERIFY(QDir(m_folder().path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    // The form still existed after the command, closed but not deleted. Only now does its deferred
    // deletion run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!m_form);
}

namespace {

// Answers the next preview window: notes its frame caption and picture, then presses Esc.
struct PreviewWatcher {
    QString caption;
    QSize pictureSize;
    bool busyWhileOpen = false;
    // Ends as 0 or 1, since the polling stops at the first preview.
    int shown = 0;
    QTimer poll;

    // Must be called before the action that opens the preview. That action does not return while
    // the modal window is open, so the timer firing inside the window's own event loop is the only
    // way to look at it and close it.
    void arm()
    {
        // The preview appears only after its picture arrived: look for it until it is there.
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [this] {
            // Other modal windows are passed over by their object name, and the polling goes on
            // until the preview itself is active.
            auto* preview = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!preview || preview->objectName() != u"frmPreview")
                return;
            // Stopped before anything else, so that no further tick can handle the same window
            // again while it is being closed.
            poll.stop();
            ++shown;
            caption = preview->findChild<QGroupBox*>(QStringLiteral("fraPreview"))->title();
            pictureSize = preview->findChild<QLabel*>(QStringLiteral("imgPreview"))->size();
            // Read while the window is still open; after Esc the command ends and clears the flag.
            busyWhileOpen = modMain::blnBusy;
            // Closes the preview, which lets the click that opened it return to the test.
            QTest::keyClick(preview, Qt::Key_Escape);
        });
        poll.start();
    }
};

} // namespace

void TestCovers::previewCaption_data()
{
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QSize>("pictureSize");
    QTest::newRow("small") << QStringLiteral("Small") << QStringLiteral("button")
                           << QStringLiteral("&Preview (75x75)") << QSize(75, 75);
    // The page lists no large picture, so this row depends on smaller sizes being accepted when
    // the form starts; the test leaves that check box untouched.
    QTest::newRow("large degraded to medium") << QStringLiteral("Large") << QStringLiteral("button")
                                              << QStringLiteral("&Preview (160x160)") << QSize(160, 160);
    QTest::newRow("double click on the entry") << QStringLiteral("Small") << QStringLiteral("entry")
                                               << QStringLiteral("&Preview (75x75)") << QSize(75, 75);
    // A double click on empty space still previews the selected entry.
    QTest::newRow("double click beside the entries") << QStringLiteral("Small") << QStringLiteral("free area")
                                                     << QStringLiteral("&Preview (75x75)") << QSize(75, 75);
}

void TestCovers::previewCaption()
{
    QFETCH(QString, size);
    QFETCH(QString, how);
    QFETCH(QString, caption);
    QFETCH(QSize, pictureSize);

    MessageRecorder boxes;
    Catalogue::Faults faults;
    // One entry only, with medium and small pictures. That also leaves the lower right corner of
    // the list free for the row that clicks beside the entries.
    faults.cannedBody = pageOf({{QStringLiteral("F01"),
                                 {},
                                 imageUrl(QStringLiteral("F01"), "medium"),
                                 imageUrl(QStringLiteral("F01"), "small")}});
    m_catalogue.server().setFaults(faults);
    showResults(QStringLiteral("x"));
    select(QStringLiteral("Result #1"));
    m_form->findChild<QComboBox*>(QStringLiteral("cboImageSize"))->setCurrentText(size);

    PreviewWatcher watcher;
    watcher.arm();
    auto* list = m_form->findChild<QListWidget*>(QStringLiteral("lvwThumbnails"));
    if (how == u"button") {
        m_form->findChild<QPushButton*>(QStringLiteral("cmdPreview"))->click();
    } else {
        // Either the centre of the only entry or a point 5 pixels in from the viewport's lower
        // right corner. The event goes to the viewport, since that is the widget whose coordinates
        // these are and which receives a list's mouse events.
        const QPoint where = how == u"entry"
                                 ? list->visualItemRect(list->item(0)).center()
                                 : QPoint(list->viewport()->width() - 5, list->viewport()->height() - 5);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, where);
    }

    QCOMPARE(watcher.shown, 1);
    QCOMPARE(watcher.caption, caption);
    QCOMPARE(watcher.pictureSize, pictureSize);
    // The busy flag holds for as long as the preview is open and is clear again once the command
    // has returned.
    QVERIFY(watcher.busyWhileOpen);
    QVERIFY(!modMain::blnBusy);
    QVERIFY(boxes.messages.isEmpty());
}

void TestCovers::previewNeedsASelectedEntry()
{
    MessageRecorder boxes;
    showResults(QStringLiteral("quarter"));
    m_form->findChild<QListWidget*>(QStringLiteral("lvwThumbnails"))->clearSelection();
    PreviewWatcher watcher;
    watcher.arm();
    m_form->findChild<QPushButton*>(QStringLiteral("cmdPreview"))->click();
    QCoreApplication::processEvents();
    QCOMPARE(watcher.shown, 0);
    QVERIFY(boxes.messages.isEmpty());
    // cleanup empties the server's log after every run, so it holds this test's requests only,
    // thumbnails included. A preview would have asked for one more address starting with
    // /images/Q.
    int quarterPictures = 0;
    for (const Catalogue::LoggedRequest& request : m_catalogue.pictureRequests())
        quarterPictures += request.path.startsWith(u"/images/Q") ? 1 : 0;
    QCOMPARE(quarterPictures, 24); // the thumbnails only
}

void TestCovers::previewLoadFailure()
{
    MessageRecorder boxes;
    // No such item exists in the catalogue, so the large picture fails, while the small one of F01
    // loads and gives the entry its thumbnail without a message.
    const QString missing = imageUrl(QStringLiteral("NOSUCHITEM"), "large");
    Catalogue::Faults faults;
    faults.cannedBody =
        pageOf({{QStringLiteral("F01"), missing, {}, imageUrl(QStringLiteral("F01"), "small")}});
    m_catalogue.server().setFaults(faults);
    showResults(QStringLiteral("x"));
    select(QStringLiteral("Result #1"));
    PreviewWatcher watcher;
    watcher.arm();
    m_form->findChild<QPushButton*>(QStringLiteral("cmdPreview"))->click();
    QCoreApplication::processEvents();

    QCOMPARE(watcher.shown, 0);
    // Two boxes, in this order: the loading function names the address it failed on, then the
    // preview command reports that it has nothing to show.
    QCOMPARE(boxes.messages,
             (QList<MessageRequest>{
                 {QStringLiteral("Failed to load the thumbnail \"%1\".").arg(missing), 0, QString()},
                 {QStringLiteral("An unknown error occurred while attempting to load the desired image."), 16,
                  QStringLiteral("Error")}}));
}

void TestCovers::closeDuringAPreview()
{
    MessageRecorder boxes;
    showResults(QStringLiteral("quarter"));
    select(QStringLiteral("Result #3"));
    QPointer<QDialog> seen;
    QTimer poll;
    // Runs inside the preview's modal loop, since click() below is still waiting then. Closing the
    // main form from here must end both the preview and the command that opened it.
    connect(&poll, &QTimer::timeout, this, [this, &seen, &poll] {
        seen = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (seen) {
            poll.stop();
            m_form->close();
        }
    });
    poll.start(10);
    m_form->findChild<QPushButton*>(QStringLiteral("cmdPreview"))->click();

    QVERIFY(seen);
    QCOMPARE(seen->objectName(), QStringLiteral("frmPreview"));
    QVERIFY(!seen->isVisible());
    // The form outlives the preview command that is still running on it. It and the preview window
    // are deleted only when the deferred events are sent further down.
    QVERIFY(m_form);
    QVERIFY(!m_form->isVisible());
    QVERIFY(!modMain::blnBusy);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!m_form);
    QVERIFY(!seen);
}

void TestCovers::silentSavesTheFirstPicture()
{
    const QString target = m_folder().filePath(QStringLiteral("silent.jpg"));
    // From here on standard error goes to a file. take() gives the text back and restores the
    // stream, so it is called before the first check and a failing check reports as usual.
    StdErrCapture stdErr;
    const bool saved =
        saveSilently(QStringLiteral("quarter"), target, {qint32(covers::SizeTier::Medium), true});
    const QByteArray written = stdErr.take();
    QVERIFY2(written.isEmpty(), written.constData());
    // Q01 has no small picture, so Q02 is the first with one.
    QCOMPARE(readFile(target), served(imageUrl(QStringLiteral("Q02"), "medium")));
    QVERIFY(saved);
    QCOMPARE(QDir(m_folder().path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("silent.jpg")});
}

void TestCovers::silentKeepsAnExistingFile()
{
    const QString target = m_folder().filePath(QStringLiteral("there.jpg"));
    QVERIFY(writeFile(target, "old bytes"));
    StdErrCapture stdErr;
    const bool saved = saveSilently(QStringLiteral("quarter"), target);
    const QString written = QString::fromLocal8Bit(stdErr.take());
    // One line end in all, together with the ending checked next, means exactly one message. What
    // stands before it on the line is not compared.
    QCOMPARE(written.count(QStringLiteral("\r\n")), 1);
    QVERIFY2(written.endsWith(
                 QStringLiteral("     A file with the same name as the specified filename for the cover "
                                "already exists. The cover was not saved.\r\n")),
             qPrintable(written));
    // The file there counts as taken: unlike the Save command, whose user confirms a replacement,
    // a silent run has nobody to ask.
    QCOMPARE(readFile(target), QByteArray("old bytes"));
    QVERIFY(!saved);
}

void TestCovers::silentFirstItemLacksTheSize()
{
    Catalogue::Faults faults;
    // F01 has the small picture that makes it the item to save, but no large one, and the wish
    // does not accept less. F02 does list a large picture but must not be saved in its place.
    faults.cannedBody = pageOf({{QStringLiteral("F01"),
                                 {},
                                 imageUrl(QStringLiteral("F01"), "medium"),
                                 imageUrl(QStringLiteral("F01"), "small")},
                                {QStringLiteral("F02"), imageUrl(QStringLiteral("F02"), "large"), {}, {}}});
    m_catalogue.server().setFaults(faults);
    const QString target = m_folder().filePath(QStringLiteral("lacking.jpg"));
    StdErrCapture stdErr;
    const bool saved = saveSilently(QStringLiteral("x"), target, {qint32(covers::SizeTier::Large), false});
    const QString written = QString::fromLocal8Bit(stdErr.take());
    QCOMPARE(written.count(QStringLiteral("\r\n")), 1);
    QVERIFY2(
        written.endsWith(QStringLiteral("     The desired image size is unfortunately not available.\r\n")),
        qPrintable(written));
    QVERIFY(QDir(m_folder().path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    QVERIFY(!saved);
}

void TestCovers::silentMovesOnAfterAFailedDownload()
{
    const QString missing = imageUrl(QStringLiteral("NOSUCHITEM"), "large");
    Catalogue::Faults faults;
    // The address that fails also stands as F01's small picture; without one the item would be
    // passed over instead of tried. The run must report F01 once and then save F02.
    faults.cannedBody = pageOf({{QStringLiteral("F01"), missing, {}, missing},
                                {QStringLiteral("F02"),
                                 imageUrl(QStringLiteral("F02"), "large"),
                                 {},
                                 imageUrl(QStringLiteral("F02"), "small")}});
    m_catalogue.server().setFaults(faults);
    const QString target = m_folder().filePath(QStringLiteral("second.jpg"));
    StdErrCapture stdErr;
    const bool saved = saveSilently(QStringLiteral("x"), target);
    const QString written = QString::fromLocal8Bit(stdErr.take());
    QCOMPARE(written.count(QStringLiteral("\r\n")), 1);
    QVERIFY2(written.endsWith(QStringLiteral(
                 "     An unknown error occurred while attempting to load the desired image.\r\n")),
             qPrintable(written));
    QCOMPARE(readFile(target), served(imageUrl(QStringLiteral("F02"), "large")));
    // One failed picture on the way does not count against the run, as long as a cover was saved
    // in the end.
    QVERIFY(saved);
}

void TestCovers::silentNeverReplacesAFileThatAppears()
{
    // The observer below takes a copy of this name, because it stays installed until cleanup
    // removes it, after this function has returned.
    const QString target = m_folder().filePath(QStringLiteral("race.jpg"));
    Catalogue::Faults faults;
    faults.latencyMs = 200;
    m_catalogue.server().setFaults(faults);
    // Another program writes the file while the picture is on its way.
    m_catalogue.server().setRequestObserver([target](const Catalogue::LoggedRequest& request) {
        // The request is seen only after the download has begun, so a look for the file beforehand
        // finds nothing. Only a check made when the finished picture is put in place can keep
        // these bytes.
        if (request.path.startsWith(u"/images/") && !QFile::exists(target))
            writeFile(target, "written meanwhile");
    });
    StdErrCapture stdErr;
    const bool saved = saveSilently(QStringLiteral("fifteen"), target);
    const QString written = QString::fromLocal8Bit(stdErr.take());
    QCOMPARE(readFile(target), QByteArray("written meanwhile"));
    // The picture that did arrive must leave no temporary file beside the other program's.
    QCOMPARE(QDir(m_folder().path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("race.jpg")});
    QVERIFY2(written.contains(QStringLiteral("The cover was not saved.")), qPrintable(written));
    QVERIFY(!saved);
}

// A window's cancel or close stops the picture downloads it started, and no others: here one
// owner's download is stopped while another owner's runs beside it, inside its wait.
void TestCovers::stoppingOneOwnerLeavesAnothersDownloadRunning()
{
    MessageRecorder boxes;
    Catalogue::Faults faults;
    faults.latencyMs = 400;
    m_catalogue.server().setFaults(faults);
    pictures::DownloadOwner stopped;
    pictures::DownloadOwner other;
    const QString target = m_folder().filePath(QStringLiteral("other.jpg"));

    QImage stoppedPicture(1, 1, QImage::Format_RGB32);
    bool stoppedReturned = false;
    // Fires while DownloadToFile below waits for its picture, so the second download runs nested
    // inside the first one's wait. The stop comes 100 ms after that, at about 150 ms, when with a
    // delay of 400 ms both downloads are still under way.
    QTimer::singleShot(50, &stopped, [&] {
        // Scheduled before DownloadImage is called, since that call blocks until its download has
        // ended.
        QTimer::singleShot(100, &stopped, [&stopped] { stopped.abortDownloads(); });
        stoppedPicture = modMain::DownloadImage(stopped, imageUrl(QStringLiteral("Q03"), "small"));
        stoppedReturned = true;
    });
    const pictures::SaveOutcome outcome =
        pictures::DownloadToFile(other, imageUrl(QStringLiteral("Q02"), "medium"), target);

    // The outer call can return only after the nested one has, so the variables captured by
    // reference are still alive and this flag is set by now.
    QVERIFY(stoppedReturned);
    QVERIFY(stoppedPicture.isNull());
    QVERIFY2(outcome.saved, qPrintable(outcome.reason));
    QVERIFY(!outcome.aborted);
    QCOMPARE(readFile(target), served(imageUrl(QStringLiteral("Q02"), "medium")));
    // A stopped download fails without a message.
    QVERIFY(boxes.messages.isEmpty());
}

void TestCovers::pictureRedirectRule_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("target"); // empty: not followed

    const QString front = QStringLiteral("https://coverartarchive.org/release-group/1/front-1200");
    QTest::newRow("to the archive") << front << "https://archive.org/download/mbid-1/1_thumb1200.jpg"
                                    << "https://archive.org/download/mbid-1/1_thumb1200.jpg";
    // The answer named http, and the same host and path are asked for with https instead.
    QTest::newRow("to a storage host, asked as https")
        << "https://archive.org/download/mbid-1/1.jpg"
        << "http://ia800105.us.archive.org/12/items/mbid-1/1.jpg"
        << "https://ia800105.us.archive.org/12/items/mbid-1/1.jpg";
    // A host outside the archive's gets an empty target, although its address is https and ends
    // like a picture.
    QTest::newRow("to another picture host") << front << "https://is1-ssl.mzstatic.com/image/1.jpg"
                                             << "";
    QTest::newRow("within the stand-in's origin") << "{archive}/release-group/1/front"
                                                  << "/download/1.jpg"
                                                  << "{archive}/download/1.jpg";
}

// The program's rule: the Cover Art Archive's hosts, and the base address the environment sets.
void TestCovers::pictureRedirectRule()
{
    QFETCH(QString, from);
    QFETCH(QString, location);
    QFETCH(QString, target);
    // Takes its text by value, because replace() changes the string it is called on.
    const auto origin = [this](QString text) {
        return text.replace(QStringLiteral("{archive}"), m_archive.origin());
    };
    // A refused redirect gives an empty QUrl, whose text is empty too, so one comparison covers
    // both kinds of row.
    QCOMPARE(pictures::pictureRedirectTarget()(QUrl(origin(from)), location).toString(), origin(target));
}

void TestCovers::pictureRedirects_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("followed");
    QTest::newRow("through the archive to a storage host") << "/release-group/1/front-1200" << true;
    QTest::newRow("to a host outside the rule") << "/release-group/2/front-1200" << false;
}

// A picture's redirects are followed where the archive's lead and nowhere else, whichever way the
// picture is fetched: for the Save command, for the preview and into a file.
void TestCovers::pictureRedirects()
{
    QFETCH(QString, path);
    QFETCH(bool, followed);
    const QString url = m_archive.url(path).toString();
    MessageRecorder boxes;
    pictures::DownloadOwner downloads;
    const JacketeerCore::DownloadResult fetched = pictures::fetchPicture(&downloads, url);
    const QImage shown = modMain::DownloadImage(downloads, url);
    const QString target = m_folder().filePath(QStringLiteral("cover.jpg"));
    const pictures::SaveOutcome saved = pictures::DownloadToFile(downloads, url, target);

    if (followed) {
        QCOMPARE(fetched.data, m_archivePicture);
        QCOMPARE(shown.size(), QSize(120, 120));
        QVERIFY2(saved.saved, qPrintable(saved.reason));
        QCOMPARE(readFile(target), m_archivePicture);
        QVERIFY(boxes.messages.isEmpty());
        return;
    }
    // The message names only the origin of the refused address, not its path.
    const QString refused =
        QStringLiteral("The address redirected to %1, which is not followed.").arg(m_elsewhere.origin());
    QCOMPARE(fetched.status, JacketeerCore::DownloadResult::Status::Failed);
    QCOMPARE(fetched.errorText, refused);
    QVERIFY(shown.isNull());
    // Three fetches failed but one box appeared: only DownloadImage speaks to the user, while the
    // other two hand their reason back in the result.
    QCOMPARE(boxes.messages,
             (QList<MessageRequest>{
                 {QStringLiteral("Failed to load the thumbnail \"%1\".").arg(url), 0, QString()}}));
    QVERIFY(!saved.saved);
    QCOMPARE(saved.reason, refused);
    QVERIFY(QDir(m_folder().path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    // Nothing was asked of the address it led to.
    QCOMPARE(m_elsewhere.requested(), QStringList());
}

// The silent run reports a picture whose redirect leads elsewhere as any failed picture, and saves
// the next one, which comes through the archive's chain.
void TestCovers::silentSaveFollowsTheArchivesRedirects()
{
    const QString elsewhere = m_archive.url(QStringLiteral("/release-group/2/front-1200")).toString();
    const QString archived = m_archive.url(QStringLiteral("/release-group/1/front-1200")).toString();
    Catalogue::Faults faults;
    // Each address is listed as the small picture as well, since the silent run passes over items
    // without one. F01 is thus really tried and refused before F02 is saved.
    faults.cannedBody = pageOf(
        {{QStringLiteral("F01"), elsewhere, {}, elsewhere}, {QStringLiteral("F02"), archived, {}, archived}});
    m_catalogue.server().setFaults(faults);
    const QString target = m_folder().filePath(QStringLiteral("archived.jpg"));
    StdErrCapture stdErr;
    const bool saved = saveSilently(QStringLiteral("x"), target);
    const QString written = QString::fromLocal8Bit(stdErr.take());
    QCOMPARE(written.count(QStringLiteral("\r\n")), 1);
    QVERIFY2(written.endsWith(QStringLiteral(
                 "     An unknown error occurred while attempting to load the desired image.\r\n")),
             qPrintable(written));
    QCOMPARE(readFile(target), m_archivePicture);
    QVERIFY(saved);
    // cleanup does not clear this server's log, so the check covers the earlier tests as well:
    // none of them may have reached it.
    QCOMPARE(m_elsewhere.requested(), QStringList());
}

// Supplies main() with the application object that the windows need. The moc file must be included
// after it, because the class with Q_OBJECT is defined in a .cpp and its generated code needs that
// definition.
QTEST_MAIN(TestCovers)
#include "tst_covers.moc"
