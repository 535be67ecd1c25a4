#include "Program.h"

#include "FaultReport.h"
#include "HostedService.h"
#include "ProgramFacts.h"
#include "QueryFields.h"
#include "covers/SizeTiers.h"
#include "frmMain.h"
#include "library/SilentLibraryRun.h"
#include "library/frmLibrary.h"
#include "modMain.h"

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The help text; %1 stands for the size tiers.
const char* const Usage =
    "Usage: jacketeer [--jkt-NAME=VALUE ...]\n"
    "Finds cover pictures in the product catalogue and saves them.\n"
    "\n"
    "Options (a value runs up to the next option; blanks around it are dropped):\n"
    "  --jkt-keywords=TEXT    keywords to search for; a search starts at once\n"
    "  --jkt-index=INDEX      search index: DVD, Music (default) or Software\n"
    "  --jkt-server=DOMAIN    catalogue locale: amazon.ca, amazon.co.jp, amazon.co.uk,\n"
    "                         amazon.com (default), amazon.de or amazon.fr\n"
    "  --jkt-size=SIZE        cover size to save: %1\n"
    "  --jkt-degrade=0|1      save a smaller size when the one asked for is missing (default 1)\n"
    "  --jkt-filename=FILE    where to save the cover\n"
    "  --jkt-pagelimit=N      result pages to read, 0 for all (default 0)\n"
    "  --jkt-silent=1         no window: search, save the first cover to FILE and end;\n"
    "                         messages go to standard error\n"
    "  --jkt-library=DIR      a music library: find every album's missing cover\n"
    "                         (with --jkt-silent=1: save them with no window and print\n"
    "                         one line per album: saved, would-save, has-cover,\n"
    "                         needs-look, not-found or failed, the folder, artist, title\n"
    "                         and the source and size; exit 0 when every album has a\n"
    "                         cover, 1 when some have none, 2 when DIR cannot be read)\n"
    "  --jkt-embed=0|1        also write each library cover into its album's tracks\n"
    "  --jkt-dry-run=0|1      a library run that writes nothing (lines say would-save)\n"
    "  --help, --version      print this text or the version and end\n"
    "\n"
    "Configuration: JACKETEER_SERVICE_URL (live, the default: the public catalogues;\n"
    "live:LIST: only the sources named, as in live:itunes,deezer; sample: the bundled\n"
    "sample catalogue; or an address template) and JACKETEER_SUBSCRIPTION_ID, or\n"
    "$XDG_CONFIG_HOME/Jacketeer/service.conf (Endpoint, SubscriptionId).\n";

bool environmentHasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// Ctrl+C and SIGTERM reach the event loop through this pipe; a second one ends the program at once.
int signalPipe[2] = {-1, -1};
std::atomic<int> signalsSeen = 0;

void onStopSignal(int number)
{
    if (signalsSeen++ > 0) {
        std::signal(number, SIG_DFL);
        std::raise(number);
        return;
    }
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

bool catchStopSignals()
{
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

// Calls `stop` at the first SIGINT or SIGTERM, with the signal's number in *stopSignal; null when the
// signals cannot be caught.
std::unique_ptr<QSocketNotifier> watchStopSignals(int* stopSignal, const std::function<void()>& stop)
{
    if (!catchStopSignals())
        return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [stopSignal, stop] {
        unsigned char byte = 0;
        if (::read(signalPipe[0], &byte, 1) != 1 || *stopSignal != 0)
            return;
        *stopSignal = byte;
        stop();
    });
    return notifier;
}

// A silent run talks to its caller through its exit status and its own standard error lines only.
void dropDiagnostics(QtMsgType, const QMessageLogContext&, const QString&) {}

// The silent library run works on a thread of its own, so that a stop signal reaches it while it
// waits for the sources; it then ends once the album being saved is complete.
int runSilentLibrary(const QueryFields& fields, bool allApplied)
{
    if (!allApplied) {
        std::fputs("jacketeer: Some of the command line arguments used were not valid and were therefore "
                   "ignored.\n",
                   stderr);
    }
    librarycli::SilentLibraryRun run(librarycli::settingsFrom(fields));
    int stopSignal = 0;
    std::unique_ptr<QSocketNotifier> signalNotifier = watchStopSignals(&stopSignal, [&run] { run.stop(); });
    std::exception_ptr fault;
    std::thread worker([&run, &fault] {
        int status = 1;
        try {
            status = run.run();
        } catch (...) {
            fault = std::current_exception();
        }
        QMetaObject::invokeMethod(
            qApp, [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
    });
    const int status = QCoreApplication::exec();
    worker.join();
    signalNotifier.reset();
    if (fault) {
        guarded({"Library Run", "Module", "SilentLibraryRun", "run"},
                [&fault] { std::rethrow_exception(fault); });
    }
    return stopSignal != 0 ? 128 + stopSignal : status;
}

} // namespace

int runProgram(int argc, char** argv)
{
    QByteArrayList argumentBytes;
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        argumentBytes.append(QByteArray(argv[i]));
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    ProgramFacts::setProgramArguments(QByteArray(argv[0]), argumentBytes);

    if (arguments.size() == 1 && arguments[0] == u"--help") {
        std::fputs(QString::fromLatin1(Usage).arg(covers::sizeTierChoiceText()).toUtf8().constData(), stdout);
        return 0;
    }
    if (arguments.size() == 1 && arguments[0] == u"--version") {
        std::printf("jacketeer %s\n", JKT_VERSION);
        return 0;
    }

    // The platform has to be chosen before the application exists, so silent mode is read now,
    // by the same rules the main window applies the options with.
    QueryFields fields;
    modMain::LoadDefaultSettings(fields);
    const bool allApplied = applyCommandLine(ProgramFacts::argumentText(), fields);
    if (!environmentHasDisplay()) {
        if (!fields.silent) {
            std::fputs("jacketeer: there is no display to show the window on; use --jkt-silent=1 to run "
                       "without one.\n",
                       stderr);
            return 1;
        }
        // No window will be shown: the minimal platform loads no fonts, which were the largest
        // part of a silent run's start.
        qputenv("QT_QPA_PLATFORM", "minimal");
    }
    if (fields.silent && !modMain::DebugMode())
        qInstallMessageHandler(dropDiagnostics);

    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Jacketeer"));
    QCoreApplication::setApplicationVersion(QStringLiteral(JKT_VERSION));
    if (fields.silent && !fields.library.isEmpty())
        return runSilentLibrary(fields, allApplied);

    // The live or sample catalogue runs in this process, so there is nothing to start beside it.
    HostedService hostedService;
    QString serviceError;
    if (!hostedService.start(&serviceError)) {
        std::fprintf(stderr, "jacketeer: %s\n", serviceError.toLocal8Bit().constData());
        return 1;
    }

    const QPointer<frmMain> mainForm = new frmMain;
    // A stop signal closes the window as its close box does (cancelling the search under way) and
    // leaves every event loop, so that the usual teardown below runs.
    int stopSignal = 0;
    std::unique_ptr<QSocketNotifier> signalNotifier = watchStopSignals(&stopSignal, [&stopSignal, &mainForm] {
        if (mainForm)
            mainForm->close();
        QCoreApplication::exit(128 + stopSignal);
    });
    // Loading runs inside the event loop, so that a close during a start-up query ends the program.
    QTimer::singleShot(0, mainForm, [&mainForm, library = fields.library] {
        mainForm->Form_Load();
        // The silent and hand-over paths end here; so does a start whose window was closed at once.
        if (!mainForm || !mainForm->isVisible()) {
            QCoreApplication::exit(modMain::exitStatus);
            return;
        }
        // --jkt-library=DIR without --jkt-silent=1: the library's window over the main one, which owns it.
        if (!library.isEmpty())
            openLibraryWindow(library, mainForm);
    });
    const int status = app.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete mainForm.data();
    signalNotifier.reset();
    // The shell's convention for a program ended by a signal.
    return stopSignal != 0 ? 128 + stopSignal : status;
}
