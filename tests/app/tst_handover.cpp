// The hand-over between a later start and the running instance: the record, the lock, and a
// receiving main window offscreen, fed through a real local socket.

#include "AppTestSupport.h"
#include "ProgramState.h"
#include "TestCatalogue.h"
#include "WindowProbe.h"
#include "frmMain.h"
#include "modMain.h"
#include "modReceiveData.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>
#include <QtTest>

#include <cstring>
#include <optional>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Fields that differ from the defaults in every place a record reaches.
QueryFields changed()
{
    // Tests load these values first, so a receiver that wrongly applies a default shows up as a
    // difference. Rows that expect a dropped record compare with this same set.
    QueryFields fields;
    fields.degrade = 0;
    fields.fileName = QStringLiteral("/tmp/old.jpg");
    fields.mediaType = QStringLiteral("DVD");
    fields.keywords = QStringLiteral("old words");
    fields.pageLimit = 3;
    fields.server = QueryFields::servers().first();
    fields.imageSize = QStringLiteral("Small");
    return fields;
}

// The record of seven given texts, built as the sender joins them.
QByteArray rawRecord(std::initializer_list<const char*> parts)
{
    // The parts go in exactly as given, with no check of their number or content, so a row can
    // also build a record that the receiver has to refuse.
    QByteArrayList texts;
    for (const char* part : parts)
        texts.append(part);
    return texts.join('|');
}

// Leaves a socket file behind that nobody listens on, as a crashed instance does.
bool leaveStaleSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // At most 100 bytes are copied into the zeroed structure, so the name stays terminated. A
    // longer path would be bound under its shortened name, and the existence check below would
    // then return false.
    std::memcpy(address.sun_path, name.constData(), size_t(qMin<qsizetype>(name.size(), 100)));
    // Binding is what creates the file. Closing the descriptor does not unlink it, and as listen()
    // is never called, a later connect to the name is refused.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound && QFileInfo::exists(path);
}

} // namespace

// Sender and receiver share one process and one thread: the test plays the later start through a
// local socket while the form answers from the event loop. Any wait for an answer must therefore
// keep events running, or the receiver never gets its turn. Qt Test calls cleanup() after each
// data row too, so no row sees the window or the request log of the one before.
class TestHandOver : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void recordRoundTrip_data();
    void recordRoundTrip();
    void instanceLock_data();
    void instanceLock();

    void receiverTakesARecordArrivingInPieces();
    void recordWithoutKeywordsResetsTheFields();
    void busyReceiverDropsTheRecord();
    void handOverDuringACoverDownload_data();
    void handOverDuringACoverDownload();
    void secondRecordChangedTheQueuedOne();
    void malformedRecordsChangeNothing_data();
    void malformedRecordsChangeNothing();
    void markerWithoutReceiverAnswersAndDrops();
    void raiseRestoresAndPassesTheToken();
    void slowPeerIsDropped();
    void connectionsBeyondTheLimitAreClosed();
    void staleSocketIsTakenOver();
    void liveListenerKeepsTheName();

private:
    frmMain* startForm();
    // Sends the framed record in pieces of `piece` bytes with pauses; the receiver's answer.
    QByteArray handOver(const QByteArray& framedRecord, int piece = 4096, const QByteArray& raise = {});
    // Logged requests whose path ends in /onca/xml. Tests count these to tell whether a record set
    // off a search.
    QList<Catalogue::LoggedRequest> searches();

    // Started once and shared by all tests; cleanup() empties its log, so each test counts its
    // requests from zero.
    TestCatalogue m_catalogue;
    // Turns null when the window is deleted, which is how cleanup() proves that closing the window
    // also destroyed it.
    QPointer<frmMain> m_form;
};

void TestHandOver::initTestCase()
{
    // The lock and the socket live in a runtime folder of this test's own. It is made before the
    // process-wide lock, so it goes after it at the end.
    static QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    // The XDG base directory specification asks for a runtime folder that only its owner can
    // access.
    QVERIFY(QFile::setPermissions(runtime.path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    // Proves that the socket name follows the variable just set. Otherwise the tests could talk to
    // a real instance in the user's own runtime folder.
    QCOMPARE(QFileInfo(modReceiveData::serverName()).path(), runtime.path());
    QVERIFY2(m_catalogue.start(), qPrintable(m_catalogue.catalogueError()));
}

void TestHandOver::cleanup()
{
    // Tests that work on records or locks alone never open a window, so the pointer may be null
    // here.
    if (m_form)
        m_form->close();
    // A deferred deletion normally waits for the event loop. Sending it here destroys the window
    // now, before the state it uses is reset and before the next test opens another.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!m_form);
    ProgramState::reset();
    m_catalogue.server().clearRequests();
}

frmMain* TestHandOver::startForm()
{
    // Kept in the member as well as returned, so that cleanup() closes the window even when a
    // failed check leaves the test early.
    m_form = startMainForm();
    return m_form;
}

// Plays the whole sender's side: connect, send the record, wait for the answer, send the raise
// request, wait for the hang-up. It returns the receiver's answer, or a short text naming the step
// that failed, so one comparison in the test covers both.
QByteArray TestHandOver::handOver(const QByteArray& framedRecord, int piece, const QByteArray& raise)
{
    QLocalSocket socket;
    socket.connectToServer(modReceiveData::serverName());
    // This succeeds although the receiver has had no turn yet, because the system queues the
    // connection for the listening socket. The receiver accepts it once events run.
    if (!socket.waitForConnected(5000))
        return "not connected";
    // With a piece of 3, a frame of 10 bytes goes out as 3, 3, 3 and 1; mid() shortens the last
    // piece by itself.
    for (qsizetype at = 0; at < framedRecord.size(); at += piece) {
        socket.write(framedRecord.mid(at, piece));
        socket.flush();
        // The pause runs the event loop, so the receiver reads each piece before the next is
        // written. A frame that fits in one piece needs no pause.
        if (piece < framedRecord.size())
            QTest::qWait(5);
    }
    QSignalSpy answered(&socket, &QLocalSocket::readyRead);
    QSignalSpy closed(&socket, &QLocalSocket::disconnected);
    // The answer may have come during the pauses above, before the spy existed, so buffered bytes
    // are checked first. A peer that hangs up without answering costs the full ten seconds, as
    // only readyRead ends this wait early.
    if (socket.bytesAvailable() == 0 && !answered.wait(10000))
        return closed.isEmpty() ? QByteArray("no answer") : QByteArray("closed");
    const QByteArray answer = socket.readAll();
    // A frame is sent even when the raise text is empty, because the receiver waits for it before
    // it hangs up.
    socket.write(modReceiveData::frame(raise));
    socket.flush();
    // The receiver hangs up once it has the raise request.
    if (socket.state() == QLocalSocket::ConnectedState && !closed.wait(10000))
        return "still connected";
    return answer;
}

QList<Catalogue::LoggedRequest> TestHandOver::searches()
{
    QList<Catalogue::LoggedRequest> found;
    for (const Catalogue::LoggedRequest& request : m_catalogue.server().requests()) {
        if (request.path.endsWith(u"/onca/xml"))
            found.append(request);
    }
    return found;
}

void TestHandOver::recordRoundTrip_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QueryFields>("expected");

    // recordRoundTrip() starts from changed(), so a row that expects this value states that the
    // record was dropped as a whole.
    const QueryFields unchanged = changed();
    QTest::newRow("defaults") << modReceiveData::buildRecord(defaultQueryFields()) << defaultQueryFields();

    QueryFields blanks = defaultQueryFields();
    blanks.keywords = QStringLiteral("  two   words ");
    blanks.fileName = QStringLiteral(" /tmp/a b.jpg ");
    blanks.mediaType = QStringLiteral(" Jazz ");
    QTest::newRow("blanks kept") << modReceiveData::buildRecord(blanks) << blanks;

    QueryFields unicode = defaultQueryFields();
    unicode.keywords = QStringLiteral("träume 夢 🎵");
    unicode.fileName = QStringLiteral("/tmp/été/カバー.jpg");
    unicode.server = QStringLiteral("amazon.co.jp");
    unicode.imageSize = QStringLiteral("Medium");
    unicode.degrade = 0;
    unicode.pageLimit = 2147483647;
    QTest::newRow("unicode and limits") << modReceiveData::buildRecord(unicode) << unicode;

    QueryFields bar = defaultQueryFields();
    // Bars inside a field are not escaped, so the keywords split in two and seven fields arrive as
    // eight parts.
    bar.keywords = QStringLiteral("this|that");
    QTest::newRow("a bar inside a field makes eight: dropped")
        << modReceiveData::buildRecord(bar) << unchanged;
    QTest::newRow("six fields: dropped")
        << rawRecord({"1", "", "Music", "x", "0", "amazon.com"}) << unchanged;
    QTest::newRow("empty record: dropped") << QByteArray() << unchanged;

    QueryFields large = defaultQueryFields();
    // The keywords alone fill the limit, so the separators and other fields push the record over
    // it.
    large.keywords = QString(modReceiveData::MaxRecordSize, QLatin1Char('k'));
    QTest::newRow("over 64 KiB: dropped") << modReceiveData::buildRecord(large) << unchanged;
    // The other six default fields take this many bytes.
    large.keywords.chop(modReceiveData::buildRecord(large).size() - modReceiveData::MaxRecordSize);
    // The excess was cut from the keywords, where each 'k' counts as one byte. If the rest of the
    // record took 20 bytes, it was 20 over the limit, and losing 20 letters brings it to exactly
    // MaxRecordSize, which must still be accepted.
    QTest::newRow("64 KiB exactly") << modReceiveData::buildRecord(large) << large;

    // Each refused field keeps its value; the others are applied.
    QueryFields refused = unchanged;
    // In the row below "x", "many", "example.org" and "Huge" are refused, so degrade 0, page limit
    // 3, the first server and "Small" stay from changed(). Only the file name, media type and
    // keywords are new.
    refused.fileName = QStringLiteral("f.jpg");
    refused.mediaType = QStringLiteral("Books");
    refused.keywords = QStringLiteral("new");
    QTest::newRow("refused fields unchanged")
        << rawRecord({"x", "f.jpg", "Books", "new", "many", "example.org", "Huge"}) << refused;
    // A number outside the accepted values and one with a fraction are refused like plain text, so
    // the expected result is the same as in the row above.
    QTest::newRow("degrade 3, page limit with a fraction")
        << rawRecord({"3", "f.jpg", "Books", "new", "1.5", "example.org", "Huge"}) << refused;
    // The receiver must store the spelling of its own list, not the one sent: "AMAZON.DE" becomes
    // "amazon.de" and "small" becomes "Small".
    QueryFields cased = defaultQueryFields();
    cased.server = QStringLiteral("amazon.de");
    cased.imageSize = QStringLiteral("Small");
    QTest::newRow("list entries in other letter case")
        << rawRecord({"1", "", "Music", "", "0", "AMAZON.DE", "small"}) << cased;
}

void TestHandOver::recordRoundTrip()
{
    QFETCH(QByteArray, record);
    QFETCH(QueryFields, expected);

    // No value from splitRecord() means the record is dropped, and the starting fields remain.
    // Starting from changed() instead of the defaults makes sure that default values sent in a
    // record are really written.
    const std::optional<QStringList> parts = modReceiveData::splitRecord(record);
    const QueryFields received = parts ? modReceiveData::applyRecord(changed(), *parts) : changed();
    QCOMPARE(received, expected);
}

void TestHandOver::instanceLock_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("first");

    QTest::newRow("no lock") << QStringLiteral("free") << true;
    QTest::newRow("held by a living instance") << QStringLiteral("held") << false;
    QTest::newRow("left by a crashed instance") << QStringLiteral("crashed") << true;
    // No lock file can be created in a folder that does not exist. That must not be taken for a
    // running instance, so the start still counts as the first.
    QTest::newRow("folder missing") << QStringLiteral("missing") << true;
}

void TestHandOver::instanceLock()
{
    QFETCH(QString, situation);
    QFETCH(bool, first);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QString path = folder.filePath(QStringLiteral("instance.lock"));
    // Constructing a QLockFile takes nothing yet; only the "held" case locks it, and it then stays
    // locked until the test ends.
    QLockFile other(path);
    if (situation == u"held") {
        QVERIFY(other.tryLock(0));
    } else if (situation == u"crashed") {
        // A process takes the lock and dies without giving it back.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // _exit() runs no destructors, so this object never unlocks and its file stays behind.
            // The exit status tells the parent whether the lock had been taken at all.
            QLockFile dying(path);
            ::_exit(dying.tryLock(0) ? 0 : 1);
        }
        int status = 0;
        // The child must be reaped before the lock is tried. Until then its process id still
        // exists, and that id is what the lock file names as its owner.
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QVERIFY(QFileInfo::exists(path));
    } else if (situation == u"missing") {
        path = folder.filePath(QStringLiteral("gone/instance.lock"));
    }
    QLockFile lock(path);
    QCOMPARE(modReceiveData::takeInstanceLock(lock), first);
}

void TestHandOver::receiverTakesARecordArrivingInPieces()
{
    const QPointer<frmMain> form = startForm();
    QVERIFY(form && form->isVisible());
    QueryFields sent = defaultQueryFields();
    sent.keywords = QStringLiteral("fifteen");
    sent.pageLimit = 1;
    sent.imageSize = QStringLiteral("Medium");
    sent.fileName = QStringLiteral("/tmp/cover.jpg");
    // Pieces of three bytes cut even the four-byte length in two, so the receiver has to collect
    // input before it can know the size of the record.
    QCOMPARE(handOver(modReceiveData::frame(modReceiveData::buildRecord(sent)), 3), QByteArray("A"));
    QVERIFY(form);
    // The answer "A" only says that the record was accepted. The search follows later from the
    // event loop, so it has to be waited for.
    QTRY_COMPARE_WITH_TIMEOUT(searches().size(), 1, 20000);
    QCOMPARE(searches()[0].parameter(QStringLiteral("Keywords")), QStringLiteral("fifteen"));
    QTRY_VERIFY_WITH_TIMEOUT(!modMain::blnBusy, 20000);
    QVERIFY(form);
    QCOMPARE(WindowProbe(form).queryFields(), sent);
}

void TestHandOver::recordWithoutKeywordsResetsTheFields()
{
    const QPointer<frmMain> form = startForm();
    WindowProbe(form).applyQueryFields(changed());
    QCOMPARE(handOver(modReceiveData::frame(modReceiveData::buildRecord(defaultQueryFields()))),
             QByteArray("A"));
    QVERIFY(form);
    QCOMPARE(WindowProbe(form).queryFields(), defaultQueryFields());
    // Gives a search that was wrongly queued the time to start and be logged; without the wait, a
    // count of zero would prove nothing.
    QTest::qWait(50);
    QCOMPARE(searches().size(), 0);
}

void TestHandOver::busyReceiverDropsTheRecord()
{
    const QPointer<frmMain> form = startForm();
    WindowProbe(form).applyQueryFields(changed());
    modMain::blnBusy = true;
    QueryFields sent = defaultQueryFields();
    sent.keywords = QStringLiteral("fifteen");
    // The answer tells the sender that its record was dropped.
    QCOMPARE(handOver(modReceiveData::frame(modReceiveData::buildRecord(sent))), QByteArray("D"));
    QVERIFY(form);
    QCOMPARE(WindowProbe(form).queryFields(), changed());
    // Cleared before the wait, so that a search held back only by the flag would now run and be
    // counted.
    modMain::blnBusy = false;
    QTest::qWait(50);
    QCOMPARE(searches().size(), 0);
}

void TestHandOver::handOverDuringACoverDownload_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("preview") << QStringLiteral("cmdPreview");
    QTest::newRow("save") << QStringLiteral("cmdSave");
}

void TestHandOver::handOverDuringACoverDownload()
{
    QFETCH(QString, command);

    MessageRecorder boxes;
    const QPointer<frmMain> form = startForm();
    form->findChild<QLineEdit*>(QStringLiteral("txtKeywords"))->setText(QStringLiteral("fifteen"));
    form->findChild<QPushButton*>(QStringLiteral("cmdQuery"))->click();
    auto* list = form->findChild<QListWidget*>(QStringLiteral("lvwThumbnails"));
    // click() returns only after the search has finished, so the list can be checked at once.
    QVERIFY(list->count() > 0);
    list->setCurrentRow(0);
    QTemporaryDir folder;
    WindowProbe(form).setSaveFileName(folder.filePath(QStringLiteral("c.jpg")));
    const QueryFields before = WindowProbe(form).queryFields();
    // Drops the search just made from the log, so the count of zero at the end concerns the
    // handed-over record alone.
    m_catalogue.server().clearRequests();

    Toolkit::setSaveDialogHandler([&folder](const Toolkit::SaveDialogRequest&) {
        return std::optional(folder.filePath(QStringLiteral("c.jpg")));
    });
    // The handler refers to the local folder, so it must be removed before the folder goes. The
    // guard is declared later and thus runs first, also when a check returns early.
    const auto forgetDialog = qScopeGuard([] { Toolkit::setSaveDialogHandler({}); });
    // The preview that opens once its picture is in is closed again.
    QTimer poll;
    // A modal preview would keep click() from returning. The timer still fires inside the
    // preview's own event loop and closes it.
    connect(&poll, &QTimer::timeout, this, [] {
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->objectName() == u"frmPreview")
            modal->close();
    });
    poll.start(10);
    // A record arrives while the cover downloads.
    Catalogue::Faults faults;
    // The 500 ms delay keeps the download open while the record is sent at 150 ms. Both figures
    // must keep this order, or the record would miss the busy phase.
    faults.latencyMs = 500;
    m_catalogue.server().setFaults(faults);
    QueryFields sent = defaultQueryFields();
    sent.keywords = QStringLiteral("quarter");
    bool busyDuringTheDownload = false;
    QByteArray answer;
    // Runs inside the event loop that the click below keeps turning, so the captured locals are
    // still alive when it fires.
    QTimer::singleShot(150, form, [&] {
        busyDuringTheDownload = modMain::blnBusy;
        answer = handOver(modReceiveData::frame(modReceiveData::buildRecord(sent)));
    });
    form->findChild<QPushButton*>(command)->click();
    m_catalogue.server().setFaults({});

    // Shows that the record really met a busy window; without this, the answer "D" could have
    // another cause.
    QVERIFY(busyDuringTheDownload);
    QCOMPARE(answer, QByteArray("D"));
    QVERIFY(form);
    QCOMPARE(WindowProbe(form).queryFields(), before);
    QTest::qWait(50);
    QCOMPARE(searches().size(), 0);
    QVERIFY(!modMain::blnBusy);
    QVERIFY(boxes.messages.isEmpty());
}

void TestHandOver::secondRecordChangedTheQueuedOne()
{
    MessageRecorder boxes;
    const QPointer<frmMain> form = startForm();
    QueryFields first = defaultQueryFields();
    first.keywords = QStringLiteral("fifteen");
    first.pageLimit = 1;
    QueryFields second = defaultQueryFields();
    second.keywords = QStringLiteral("quarter");
    second.mediaType = QStringLiteral("DVD");
    QLocalSocket senders[2];
    for (QLocalSocket& sender : senders) {
        sender.connectToServer(modReceiveData::serverName());
        QVERIFY(sender.waitForConnected(5000));
    }
    // Both are taken in before the records come, so the two records arrive in one turn of the event
    // loop: the second one before the search the first one asked for has started.
    QTest::qWait(100);
    // No event is handled between these writes and flushes, so both records wait in their sockets
    // when the receiver gets its next turn. The first gets "A", and the second gets "D" although
    // no search is running yet.
    senders[0].write(modReceiveData::frame(modReceiveData::buildRecord(first)));
    senders[1].write(modReceiveData::frame(modReceiveData::buildRecord(second)));
    senders[0].flush();
    senders[1].flush();
    QTRY_VERIFY_WITH_TIMEOUT(senders[0].bytesAvailable() > 0 && senders[1].bytesAvailable() > 0, 10000);
    QCOMPARE(senders[0].readAll(), QByteArray("A"));
    QCOMPARE(senders[1].readAll(), QByteArray("D"));

    QTRY_VERIFY_WITH_TIMEOUT(!searches().isEmpty(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!modMain::blnBusy, 20000);
    QVERIFY(form);
    for (const Catalogue::LoggedRequest& search : searches())
        QCOMPARE(search.parameter(QStringLiteral("Keywords")), QStringLiteral("fifteen"));
    QCOMPARE(WindowProbe(form).queryFields(), first);
}

void TestHandOver::malformedRecordsChangeNothing_data()
{
    QTest::addColumn<QByteArray>("framed");
    QTest::addColumn<QByteArray>("answer");

    QueryFields bar = defaultQueryFields();
    bar.keywords = QStringLiteral("a|b");
    QTest::newRow("eight fields") << modReceiveData::frame(modReceiveData::buildRecord(bar))
                                  << QByteArray("D");
    // The length alone gives it away: nothing more is read.
    QByteArray oversized(4, '\0');
    // The header announces one byte more than allowed while only 1000 bytes follow, so the
    // receiver must decide from the length. It hangs up without an answer, whereas the well-framed
    // record of eight fields gets a "D".
    qToBigEndian<quint32>(quint32(modReceiveData::MaxRecordSize + 1), oversized.data());
    QTest::newRow("over 64 KiB") << oversized + QByteArray(1000, 'x') << QByteArray("closed");
}

void TestHandOver::malformedRecordsChangeNothing()
{
    QFETCH(QByteArray, framed);
    QFETCH(QByteArray, answer);

    const QPointer<frmMain> form = startForm();
    WindowProbe(form).applyQueryFields(changed());
    QCOMPARE(handOver(framed), answer);
    QVERIFY(form);
    QCOMPARE(WindowProbe(form).queryFields(), changed());
}

void TestHandOver::markerWithoutReceiverAnswersAndDrops()
{
    // A silent instance carries the marker but no receiver.
    m_form = new frmMain;
    // This window is built directly, not by startForm(), and never shown. It is held in m_form all
    // the same, so cleanup() closes and checks it like the others.
    const QPointer<frmMain> form = m_form;
    WindowProbe(form).applyQueryFields(changed());
    modReceiveData::setInstanceMarker(form);
    QueryFields sent = defaultQueryFields();
    sent.keywords = QStringLiteral("fifteen");
    QCOMPARE(handOver(modReceiveData::frame(modReceiveData::buildRecord(sent))), QByteArray("D"));
    QVERIFY(form);
    QCOMPARE(WindowProbe(form).queryFields(), changed());
    QVERIFY(!form->isVisible());
    QTest::qWait(50);
    QCOMPARE(searches().size(), 0);
}

void TestHandOver::raiseRestoresAndPassesTheToken()
{
    const QPointer<frmMain> form = startForm();
    form->showMinimized();
    QTRY_VERIFY(form->windowState() & Qt::WindowMinimized);
    // Removes any token inherited from the desktop session, so the value compared below can only
    // come from the raise request.
    qunsetenv("XDG_ACTIVATION_TOKEN");
    QCOMPARE(handOver(modReceiveData::frame(modReceiveData::buildRecord(defaultQueryFields())), 4096,
                      "XDG_ACTIVATION_TOKEN=token-1"),
             QByteArray("A"));
    QVERIFY(form);
    QTRY_VERIFY(!(form->windowState() & Qt::WindowMinimized));
    QVERIFY(form->isVisible());
    QCOMPARE(qgetenv("XDG_ACTIVATION_TOKEN"), QByteArray("token-1"));
    // The variable belongs to the whole process and would otherwise be carried into the tests that
    // follow.
    qunsetenv("XDG_ACTIVATION_TOKEN");
}

void TestHandOver::slowPeerIsDropped()
{
    const QPointer<frmMain> form = startForm();
    WindowProbe(form).applyQueryFields(changed());
    QLocalSocket socket;
    QSignalSpy closed(&socket, &QLocalSocket::disconnected);
    socket.connectToServer(modReceiveData::serverName());
    QVERIFY(socket.waitForConnected(5000));
    // Half a record, and then nothing.
    socket.write(modReceiveData::frame(modReceiveData::buildRecord(defaultQueryFields())).left(10));
    // Ten bytes are the four of the length and the first six of the record, so the receiver is
    // left waiting for the rest.
    socket.flush();
    // The receiver has to hang up by itself after ConnectionDeadline; the factor of four leaves
    // room on a slow machine.
    QVERIFY(closed.wait(modReceiveData::ConnectionDeadline * 4));
    QCOMPARE(socket.readAll(), QByteArray());
    QVERIFY(form);
    QCOMPARE(WindowProbe(form).queryFields(), changed());
}

void TestHandOver::connectionsBeyondTheLimitAreClosed()
{
    const QPointer<frmMain> form = startForm();
    // Held by pointer because a QLocalSocket can be neither copied nor moved, which a growing
    // vector would require.
    std::vector<std::unique_ptr<QLocalSocket>> idle;
    for (int i = 0; i < modReceiveData::MaxConnections; ++i) {
        idle.push_back(std::make_unique<QLocalSocket>());
        idle.back()->connectToServer(modReceiveData::serverName());
        QVERIFY(idle.back()->waitForConnected(5000));
        // Each is accepted before the next one comes.
        QTest::qWait(20);
    }
    QLocalSocket extra;
    QSignalSpy closed(&extra, &QLocalSocket::disconnected);
    extra.connectToServer(modReceiveData::serverName());
    // The connection itself succeeds, as the system queues it before the receiver looks at it. The
    // limit therefore shows as a hang-up, not as a failed connect.
    QVERIFY(extra.waitForConnected(5000));
    QVERIFY(closed.wait(modReceiveData::ConnectionDeadline * 4));
    // The idle sockets are older than the extra one, so if they are still open, it was closed by
    // the limit and not by the deadline. This needs the pauses above, 20 ms for each connection,
    // to stay well below ConnectionDeadline.
    for (const auto& socket : idle)
        QCOMPARE(socket->state(), QLocalSocket::ConnectedState);
    // Once the idle ones are gone, a sender gets through again.
    for (const auto& socket : idle) {
        // A socket may have closed while an earlier one was waited for. Its signal is then already
        // past, and a new spy would wait in vain.
        if (socket->state() != QLocalSocket::ConnectedState)
            continue;
        QSignalSpy gone(socket.get(), &QLocalSocket::disconnected);
        QVERIFY(gone.wait(modReceiveData::ConnectionDeadline * 4));
    }
    QVERIFY(form);
    QCOMPARE(handOver(modReceiveData::frame(modReceiveData::buildRecord(defaultQueryFields()))),
             QByteArray("A"));
}

void TestHandOver::staleSocketIsTakenOver()
{
    // Also shows that the windows of earlier tests removed their socket file. The stale one must
    // be in place before the form starts, as the take-over happens during its start.
    QVERIFY(!QFileInfo::exists(modReceiveData::serverName()));
    QVERIFY(leaveStaleSocket(modReceiveData::serverName()));
    const QPointer<frmMain> form = startForm();
    WindowProbe(form).applyQueryFields(changed());
    QCOMPARE(handOver(modReceiveData::frame(modReceiveData::buildRecord(defaultQueryFields()))),
             QByteArray("A"));
    QVERIFY(form);
    QCOMPARE(WindowProbe(form).queryFields(), defaultQueryFields());
}

void TestHandOver::liveListenerKeepsTheName()
{
    QLocalServer other;
    QVERIFY(other.listen(modReceiveData::serverName()));
    const QPointer<frmMain> form = startForm();
    QVERIFY(form && form->isVisible());
    // The window's probe reached the living listener and left its socket alone.
    QVERIFY(other.hasPendingConnections() || other.waitForNewConnection(5000));
    // Clears out the probes, so that the next connection the listener sees has to be the sender's.
    // Had the form taken over the name, the sender would reach the form and the wait below would
    // fail.
    while (QLocalSocket* probe = other.nextPendingConnection())
        delete probe;
    QLocalSocket sender;
    sender.connectToServer(modReceiveData::serverName());
    QVERIFY(sender.waitForConnected(5000));
    QVERIFY(other.waitForNewConnection(5000));
    other.close();
}

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included here; without it the program would not link.
QTEST_MAIN(TestHandOver)
#include "tst_handover.moc"
