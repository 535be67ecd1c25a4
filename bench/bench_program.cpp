// Measures the program as its users meet it: the main window offscreen, and the jacketeer program
// itself in a process of its own. One measurement per run:
//   bench_program loop ROUNDS   the result loop over 100 pictured results whose every request
//                               takes 100 ms (the emulator in its own process): 6 small pictures
//                               fetched at once against one after the other, in alternating
//                               rounds, and whether every run showed the same
//   bench_program save RUNS     the silent save by the jacketeer program against the emulator in
//                               this process, split into start-up, query, download and save
//                               by the times its requests arrive and its answers leave; beside
//                               curl fetching the same two addresses
//   bench_program memory RUNS   peak memory of a window that showed 400 thumbnails against one
//                               that showed 10, each in a fresh process
//   bench_program show N        one such window showing N thumbnails (started by the mode above)
//   bench_program growth RUNS   the result loop over 100, 1,000 and 10,000 pictured results without
//                               latency: the time a thumbnail takes, over the whole loop and in
//                               its first and last tenth, which stay alike when nothing per
//                               thumbnail grows with the list
#include "BenchSupport.h"
#include "CatalogueServer.h"
#include "ProgramFacts.h"
#include "Toolkit.h"
#include "WindowProbe.h"
#include "frmMain.h"
#include "frmProgress.h"
#include "modMain.h"

#include <JacketeerCore/ServiceConfig.h>
#include <JacketeerCore/clsMain.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

namespace {

using Bench::median;
using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// "VmHWM" or another line of /proc/self/status, in KiB; -1 when missing.
long procStatusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

QStringList messageTexts;

// The program's message boxes are answered with OK and kept: a bench must never wait on one.
void recordMessageBoxes()
{
    Toolkit::setMessageBoxHandler([](const Toolkit::MessageRequest& request) {
        messageTexts.append(request.text);
        return qint32(Toolkit::AnswerOk);
    });
}

// --- The result loop --------------------------------------------------------------------------

// The status bar's second panel as it changes during a search. A label announces no change, so
// it is read wherever the loop lets anything run: the search's signals, each progress value,
// each thumbnail added, and every turn of the event loop (the loop waits on its downloads there).
class StatusTrail : public QObject {
public:
    explicit StatusTrail(frmMain* form)
        : m_form(form)
    {
        JacketeerCore::clsMain* core = WindowProbe(form).objJKTCore();
        // Connected after the window's own handlers, so these see the texts they set.
        connect(core, &JacketeerCore::clsMain::WorkStarted, this, [this] {
            note();
            if (m_form && WindowProbe(m_form).progressForm())
                connect(WindowProbe(m_form).progressForm()->pgbProgress(), &QProgressBar::valueChanged, this,
                        &StatusTrail::note);
        });
        connect(core, &JacketeerCore::clsMain::Progress, this, &StatusTrail::note);
        auto* list = form->findChild<QListWidget*>(QStringLiteral("lvwThumbnails"));
        connect(list->model(), &QAbstractItemModel::rowsInserted, this, &StatusTrail::note);
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, &StatusTrail::note);
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &StatusTrail::note);
        m_clock.start();
    }

    void note()
    {
        if (!m_form)
            return;
        const QString text = WindowProbe(m_form).statusText(2);
        if (!texts.isEmpty() && texts.last() == text)
            return;
        texts.append(text);
        if (firstDownloadNs < 0 && text.startsWith(u"Downloading thumbnail"))
            firstDownloadNs = m_clock.nsecsElapsed();
    }
    qint64 elapsedNs() const { return m_clock.nsecsElapsed(); }

    QStringList texts;
    qint64 firstDownloadNs = -1;

private:
    QPointer<frmMain> m_form;
    QElapsedTimer m_clock;
};

struct WindowRun {
    bool completed = false;  // the window lived through the search
    double loopSeconds = 0;  // the first "Downloading thumbnail" text to the click's return
    double wholeSeconds = 0; // the click: the search and the loop
    QList<QImage> thumbnails;
    QStringList keys;
    QStringList statusTexts;
    QStringList messages;
    long peakBeforeKiB = 0; // VmHWM with the window shown, before the search
};

// A window like the program's, searching "bench" over `pages` pages with the Query button.
WindowRun runWindow(qint32 pages)
{
    WindowRun run;
    messageTexts.clear();
    ProgramFacts::setProgramArguments(QCoreApplication::applicationFilePath(),
                                      {QStringLiteral("--jkt-pagelimit=%1").arg(pages)});
    const QPointer<frmMain> form = new frmMain;
    form->Form_Load();
    if (!form || !WindowProbe(form).objJKTCore()) {
        delete form.data();
        return run;
    }
    run.peakBeforeKiB = procStatusKiB("VmHWM");
    auto* keywords = form->findChild<QLineEdit*>(QStringLiteral("txtKeywords"));
    auto* query = form->findChild<QPushButton*>(QStringLiteral("cmdQuery"));
    auto* list = form->findChild<QListWidget*>(QStringLiteral("lvwThumbnails"));
    keywords->setText(QStringLiteral("bench"));

    StatusTrail trail(form);
    query->click();
    const qint64 endNs = trail.elapsedNs();
    trail.note();
    if (form) {
        run.completed = true;
        run.wholeSeconds = double(endNs) / 1e9;
        run.loopSeconds = trail.firstDownloadNs < 0 ? 0 : double(endNs - trail.firstDownloadNs) / 1e9;
        run.thumbnails = WindowProbe(form).thumbnails();
        for (int i = 0; i < list->count(); ++i)
            run.keys.append(list->item(i)->data(Qt::UserRole).toString());
        run.statusTexts = trail.texts;
        form->close();
    }
    run.messages = messageTexts;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete form.data(); // only if the close left it
    modMain::blnBusy = false;
    return run;
}

// What a complete run over `items` pictured results shows: every thumbnail, keyed in order, and
// each one's status text in turn.
QString incompleteness(const WindowRun& run, int items)
{
    if (!run.completed)
        return QStringLiteral("the window was gone after the search");
    if (run.thumbnails.size() != items || run.keys.size() != items)
        return QStringLiteral("%1 thumbnails, %2 entries").arg(run.thumbnails.size()).arg(run.keys.size());
    for (int n = 1; n <= items; ++n) {
        if (run.keys.at(n - 1) != QStringLiteral("Result #%1").arg(n))
            return QStringLiteral("entry %1 is keyed \"%2\"").arg(n).arg(run.keys.at(n - 1));
    }
    QStringList downloading;
    for (const QString& text : run.statusTexts) {
        if (text.startsWith(u"Downloading thumbnail"))
            downloading.append(text);
    }
    for (int n = 1; n <= items; ++n) {
        const QString expected = QStringLiteral("Downloading thumbnail %1 of %2...").arg(n).arg(items);
        if (downloading.value(n - 1) != expected)
            return QStringLiteral("status text %1 read \"%2\", not \"%3\"")
                .arg(n)
                .arg(downloading.value(n - 1), expected);
    }
    if (downloading.size() != items)
        return QStringLiteral("%1 thumbnail status texts").arg(downloading.size());
    if (!run.messages.isEmpty())
        return QStringLiteral("message boxes: ") + run.messages.join(QStringLiteral(" | "));
    return {};
}

// Where two runs differ in what they showed; empty when they do not.
QString difference(const WindowRun& a, const WindowRun& b)
{
    if (a.keys != b.keys)
        return QStringLiteral("the entries' keys differ");
    if (a.thumbnails.size() != b.thumbnails.size())
        return QStringLiteral("the thumbnail counts differ");
    for (qsizetype i = 0; i < a.thumbnails.size(); ++i) {
        if (a.thumbnails.at(i) != b.thumbnails.at(i))
            return QStringLiteral("thumbnail %1 differs").arg(i + 1);
    }
    if (a.statusTexts != b.statusTexts) {
        qsizetype i = 0;
        while (i < a.statusTexts.size() && i < b.statusTexts.size() &&
               a.statusTexts.at(i) == b.statusTexts.at(i))
            ++i;
        return QStringLiteral("status text %1 differs: \"%2\" against \"%3\"")
            .arg(i + 1)
            .arg(a.statusTexts.value(i), b.statusTexts.value(i));
    }
    if (a.messages != b.messages)
        return QStringLiteral("the message boxes differ");
    return {};
}

// Every small picture fetched once, six at a time, so that no measured run pays for the
// emulator's first rendering of one.
void fetchSmallPictures(int items)
{
    QNetworkAccessManager network;
    const QString base =
        qEnvironmentVariable("JACKETEER_SERVICE_URL").section(QStringLiteral("/{locale}"), 0, 0);
    int pending = items;
    QEventLoop loop;
    for (int i = 0; i < items; ++i) {
        QNetworkReply* reply = network.get(QNetworkRequest(QUrl(
            base + QStringLiteral("/images/") + Bench::catalogueAsin(i) + QStringLiteral(".small.jpg"))));
        QObject::connect(reply, &QNetworkReply::finished, &loop, [&pending, &loop, reply] {
            reply->deleteLater();
            if (--pending == 0)
                loop.quit();
        });
    }
    loop.exec();
}

int runLoopBench(int rounds)
{
    constexpr int Items = 100;
    constexpr qint32 Pages = Items / 10;
    constexpr int LatencyMs = 100;
    constexpr qint32 Prefetch = 6;
    constexpr double TargetSpeedUp = 6;

    QTemporaryDir folder;
    Bench::HelperProcess emulator;
    if (!Bench::startEmulator(emulator, Bench::writeCatalogue(folder, Items),
                              {QStringLiteral("--latency"), QString::number(LatencyMs)}))
        return 1;
    fetchSmallPictures(Items);
    modMain::lngThumbnailPrefetch = Prefetch;
    runWindow(1); // warm-up: the window's first showing, fonts, image readers, connections

    std::vector<double> loop[2], whole[2];
    std::optional<WindowRun> reference;
    QString problem;
    for (int round = 1; round <= rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            // The side that goes first alternates, so that a slow spell of the machine falls on both.
            const int side = (round + turn) % 2; // 0: prefetch, 1: one at a time
            modMain::lngThumbnailPrefetch = side == 0 ? Prefetch : 1;
            const WindowRun run = runWindow(Pages);
            std::printf("round %d, prefetch %d: loop %.3f s, query and loop %.3f s, %lld thumbnails, "
                        "%lld status texts\n",
                        round, modMain::lngThumbnailPrefetch, run.loopSeconds, run.wholeSeconds,
                        qlonglong(run.thumbnails.size()), qlonglong(run.statusTexts.size()));
            std::fflush(stdout);
            loop[side].push_back(run.loopSeconds);
            whole[side].push_back(run.wholeSeconds);
            if (problem.isEmpty()) {
                problem = incompleteness(run, Items);
                if (problem.isEmpty() && reference)
                    problem = difference(*reference, run);
                if (!problem.isEmpty())
                    problem = QStringLiteral("round %1, prefetch %2: %3")
                                  .arg(round)
                                  .arg(modMain::lngThumbnailPrefetch)
                                  .arg(problem);
            }
            if (!reference)
                reference = run;
        }
    }
    modMain::lngThumbnailPrefetch = Prefetch;

    const double loopAhead = median(loop[0]), loopSingle = median(loop[1]);
    const double wholeAhead = median(whole[0]), wholeSingle = median(whole[1]);
    const double speedUp = loopAhead > 0 ? loopSingle / loopAhead : 0;
    std::printf(
        "result loop, %d pictured results on %d pages, %d ms a request (medians of %d alternating rounds):\n",
        Items, Pages, LatencyMs, rounds);
    std::printf("  prefetch %d: loop %.3f s, query and loop %.3f s\n", Prefetch, loopAhead, wholeAhead);
    std::printf("  prefetch 1: loop %.3f s, query and loop %.3f s\n", loopSingle, wholeSingle);
    std::printf("  prefetch %d against 1: loop %.2fx faster, query and loop %.2fx faster\n", Prefetch,
                speedUp, wholeAhead > 0 ? wholeSingle / wholeAhead : 0);
    std::printf("  target: the loop at least %.0fx faster: %s\n", TargetSpeedUp,
                speedUp >= TargetSpeedUp ? "met" : "not met");
    if (problem.isEmpty()) {
        std::printf(
            "  every run showed the same %d thumbnails, keyed Result #1 to #%d in order, and the same "
            "%lld status texts: yes\n",
            Items, Items, qlonglong(reference ? reference->statusTexts.size() : 0));
    } else {
        std::printf("  every run showed the same: NO, %s\n", qPrintable(problem));
    }
    return 0;
}

// --- Peak memory ------------------------------------------------------------------------------

// One window showing `items` thumbnails in this fresh process; prints its peak memory.
int runShow(int items)
{
    const WindowRun run = runWindow((items + 9) / 10);
    const QString problem = incompleteness(run, items);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "shown %lld thumbnails: VmHWM %ld KiB, ru_maxrss %ld KiB, VmHWM %ld KiB before the search%s%s\n",
        qlonglong(run.thumbnails.size()), procStatusKiB("VmHWM"), usage.ru_maxrss, run.peakBeforeKiB,
        problem.isEmpty() ? "" : ", incomplete: ", qPrintable(problem));
    return problem.isEmpty() ? 0 : 1;
}

int runMemoryBench(int runs)
{
    constexpr int Few = 10;
    constexpr int Many = 400;
    QTemporaryDir folder;
    Bench::HelperProcess emulator;
    if (!Bench::startEmulator(emulator, Bench::writeCatalogue(folder, Many)))
        return 1;
    fetchSmallPictures(Many);

    static const QRegularExpression shown(QStringLiteral(
        "^shown (\\d+) thumbnails: VmHWM (\\d+) KiB, ru_maxrss (\\d+) KiB, VmHWM (\\d+) KiB before"));
    std::vector<double> hwm[2], maxrss[2], before[2];
    bool allShown = true;
    for (int round = 1; round <= runs; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const int side = (round + turn) % 2;
            const int items = side == 0 ? Few : Many;
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Waiting in an event loop keeps the emulator's request log flowing into this process.
            QEventLoop wait;
            QObject::connect(&child, &QProcess::finished, &wait, &QEventLoop::quit);
            QObject::connect(&child, &QProcess::errorOccurred, &wait, &QEventLoop::quit);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("show"), QString::number(items)});
            wait.exec();
            const QString out = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
            std::printf("round %d: %s\n", round, qPrintable(out));
            std::fflush(stdout);
            const QRegularExpressionMatch match = shown.match(out);
            if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || !match.hasMatch() ||
                match.captured(1).toInt() != items) {
                allShown = false;
                continue;
            }
            hwm[side].push_back(match.captured(2).toDouble());
            maxrss[side].push_back(match.captured(3).toDouble());
            before[side].push_back(match.captured(4).toDouble());
        }
    }
    std::printf("peak memory of a window in a fresh process, no latency (medians of %d runs):\n", runs);
    for (int side = 0; side < 2; ++side) {
        std::printf(
            "  after showing %3d thumbnails: VmHWM %.0f KiB, ru_maxrss %.0f KiB (VmHWM %.0f KiB before "
            "the search)\n",
            side == 0 ? Few : Many, median(hwm[side]), median(maxrss[side]), median(before[side]));
    }
    std::printf("  %d thumbnails against %d: VmHWM %+.0f KiB, ru_maxrss %+.0f KiB\n", Many, Few,
                median(hwm[1]) - median(hwm[0]), median(maxrss[1]) - median(maxrss[0]));
    if (!allShown)
        std::printf("  NOT every run showed all its thumbnails; see the lines above\n");
    return allShown ? 0 : 1;
}

// --- The loop's cost per thumbnail as the list grows -------------------------------------------

struct GrowthRun {
    bool completed = false;
    qsizetype shown = 0;
    double loopSeconds = 0; // the first entry to the click's return
    double firstTenth = 0;  // per thumbnail, over the first tenth of the entries
    double lastTenth = 0;   // per thumbnail, over the last tenth
};

// A window searching "bench" over `items` / 10 pages; the time each entry appeared.
GrowthRun runGrowthWindow(int items)
{
    GrowthRun run;
    messageTexts.clear();
    ProgramFacts::setProgramArguments(QCoreApplication::applicationFilePath(),
                                      {QStringLiteral("--jkt-pagelimit=%1").arg(items / 10)});
    const QPointer<frmMain> form = new frmMain;
    form->Form_Load();
    if (!form || !WindowProbe(form).objJKTCore()) {
        delete form.data();
        return run;
    }
    auto* list = form->findChild<QListWidget*>(QStringLiteral("lvwThumbnails"));
    form->findChild<QLineEdit*>(QStringLiteral("txtKeywords"))->setText(QStringLiteral("bench"));
    std::vector<qint64> entryNs;
    entryNs.reserve(size_t(items));
    QElapsedTimer clock;
    QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, list,
                     [&entryNs, &clock] { entryNs.push_back(clock.nsecsElapsed()); });
    clock.start();
    form->findChild<QPushButton*>(QStringLiteral("cmdQuery"))->click();
    const qint64 endNs = clock.nsecsElapsed();
    if (form) {
        run.completed = true;
        run.shown = list->count();
        form->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete form.data();
    modMain::blnBusy = false;
    const size_t n = entryNs.size();
    if (n >= 20) {
        const size_t tenth = n / 10;
        run.loopSeconds = double(endNs - entryNs.front()) / 1e9;
        run.firstTenth = double(entryNs[tenth] - entryNs[0]) / 1e9 / double(tenth);
        run.lastTenth = double(entryNs[n - 1] - entryNs[n - 1 - tenth]) / 1e9 / double(tenth);
    }
    return run;
}

int runGrowthBench(int runs)
{
    const int sizes[] = {100, 1000, 10000};
    QTemporaryDir folder;
    Bench::HelperProcess emulator;
    if (!Bench::startEmulator(emulator, Bench::writeCatalogue(folder, 10000)))
        return 1;
    fetchSmallPictures(10000);
    runGrowthWindow(10); // warm-up
    bool allShown = true;
    std::printf("result loop without latency, prefetch %d (medians of %d runs):\n",
                modMain::lngThumbnailPrefetch, runs);
    for (const int items : sizes) {
        std::vector<double> loop, first, last;
        for (int run = 1; run <= runs; ++run) {
            const GrowthRun result = runGrowthWindow(items);
            if (!result.completed || result.shown != items || !messageTexts.isEmpty())
                allShown = false;
            loop.push_back(result.loopSeconds);
            first.push_back(result.firstTenth);
            last.push_back(result.lastTenth);
        }
        const double seconds = median(loop);
        std::printf(
            "  %5d thumbnails: loop %.2f s, %.0f a second; %.2f ms each over the first tenth, %.2f ms "
            "over the last\n",
            items, seconds, seconds > 0 ? items / seconds : 0, median(first) * 1e3, median(last) * 1e3);
        std::fflush(stdout);
    }
    if (!allShown)
        std::printf("  NOT every run showed all its thumbnails without a message\n");
    return allShown ? 0 : 1;
}

// --- The silent save --------------------------------------------------------------------------

// The times a process's requests arrived and its answers left the emulator.
struct ServerTimes {
    std::mutex mutex;
    std::condition_variable answered;
    std::vector<std::pair<Clock::time_point, Catalogue::LoggedRequest>> requests;
    std::vector<std::pair<Clock::time_point, Catalogue::LoggedRequest>> answers;

    void clear()
    {
        std::lock_guard lock(mutex);
        requests.clear();
        answers.clear();
    }
};

struct SaveRun {
    QString problem;
    double startUp = 0;  // the process's start to its first request arriving
    double query = 0;    // to the picture request arriving
    double download = 0; // to the picture's last byte written
    double save = 0;     // to the process's end
    double whole = 0;
    double after() const { return query + download + save; }
    Catalogue::LoggedRequest search;
    QString picturePath;
    QByteArray output; // what the process wrote, stdout and stderr
};

// Runs a program with `environment`, its output going to `outputFile`; the time it started and
// its wait status, or nothing when it could not be started.
std::optional<std::pair<Clock::time_point, int>>
spawnAndWait(const QStringList& command, const QStringList& environment, const QString& outputFile)
{
    std::vector<QByteArray> argumentBytes, environmentBytes;
    std::vector<char*> argv, envp;
    for (const QString& argument : command)
        argumentBytes.push_back(argument.toLocal8Bit());
    for (const QString& entry : environment)
        environmentBytes.push_back(entry.toLocal8Bit());
    for (QByteArray& bytes : argumentBytes)
        argv.push_back(bytes.data());
    for (QByteArray& bytes : environmentBytes)
        envp.push_back(bytes.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray outputPath = outputFile.toLocal8Bit();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const Clock::time_point started = Clock::now();
    const int error = posix_spawnp(&pid, argv.front(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return std::nullopt;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::make_pair(started, status);
}

// One process that fetches a search page and then a picture; its times from the emulator's side.
SaveRun timedRun(const QStringList& command, const QStringList& environment, ServerTimes& times,
                 const QString& outputFile)
{
    SaveRun run;
    times.clear();
    const auto result = spawnAndWait(command, environment, outputFile);
    const Clock::time_point ended = Clock::now();
    QFile output(outputFile);
    if (output.open(QIODevice::ReadOnly))
        run.output = output.readAll();
    if (!result) {
        run.problem = QStringLiteral("%1 could not be started").arg(command.first());
        return run;
    }
    const auto [started, status] = *result;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        run.problem = QStringLiteral("%1 ended with status %2").arg(command.first()).arg(status);
        return run;
    }
    // The emulator notes an answer just after its last write, which the client may read and end on
    // first: wait for the note, and let no phase end after the process did.
    std::unique_lock lock(times.mutex);
    times.answered.wait_for(lock, std::chrono::seconds(2), [&times] {
        return std::any_of(times.answers.begin(), times.answers.end(),
                           [](const auto& answer) { return answer.second.path.startsWith(u"/images/"); });
    });
    if (times.requests.size() != 2 || !times.requests[0].second.path.endsWith(u"/onca/xml") ||
        !times.requests[1].second.path.startsWith(u"/images/")) {
        QStringList paths;
        for (const auto& [when, request] : times.requests)
            paths.append(request.path);
        run.problem = QStringLiteral("%1 sent %2 requests, not a search and then a picture: %3")
                          .arg(command.first())
                          .arg(times.requests.size())
                          .arg(paths.join(QStringLiteral(", ")));
        return run;
    }
    run.search = times.requests[0].second;
    run.picturePath = times.requests[1].second.path;
    std::optional<Clock::time_point> pictureSent;
    for (const auto& [when, request] : times.answers) {
        if (request.path == run.picturePath)
            pictureSent = std::min(when, ended);
    }
    if (!pictureSent) {
        run.problem = QStringLiteral("the picture's answer to %1 was not sent in full").arg(command.first());
        return run;
    }
    run.startUp = secondsBetween(started, times.requests[0].first);
    run.query = secondsBetween(times.requests[0].first, times.requests[1].first);
    run.download = secondsBetween(times.requests[1].first, *pictureSent);
    run.save = secondsBetween(*pictureSent, ended);
    run.whole = secondsBetween(started, ended);
    return run;
}

QStringList silentEnvironment(const Catalogue::Server& server, const QTemporaryDir& folder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // No display: the program takes the offscreen path a script run takes.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("JACKETEER_SERVICE_URL"), server.serviceUrlTemplate());
    environment.insert(QStringLiteral("JACKETEER_SUBSCRIPTION_ID"),
                       QString::fromLatin1(Bench::SubscriptionId));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
    return environment.toStringList();
}

QString milliseconds(double seconds)
{
    return QStringLiteral("%1 ms").arg(seconds * 1000, 0, 'f', 1);
}

int runSaveBench(int runs)
{
    constexpr double TargetRatio = 1.5;
    QTemporaryDir folder;
    QDir(folder.path()).mkdir(QStringLiteral("runtime"));
    QFile::setPermissions(folder.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir(folder.path()).mkdir(QStringLiteral("config"));

    // The sample catalogue, which has "love".
    Catalogue::ServerOptions options;
    options.subscriptionId = QString::fromLatin1(Bench::SubscriptionId);
    Catalogue::Server server(options);
    if (!server.start()) {
        std::fprintf(stderr, "the emulator did not start: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    ServerTimes times;
    server.setRequestObserver([&times](const Catalogue::LoggedRequest& request) {
        const Clock::time_point now = Clock::now();
        std::lock_guard lock(times.mutex);
        times.requests.emplace_back(now, request);
    });
    server.setAnswerObserver([&times](const Catalogue::LoggedRequest& request, int) {
        const Clock::time_point now = Clock::now();
        {
            std::lock_guard lock(times.mutex);
            times.answers.emplace_back(now, request);
        }
        times.answered.notify_all();
    });

    const QStringList environment = silentEnvironment(server, folder);
    const QString cover = folder.filePath(QStringLiteral("cover.jpg"));
    const QString curlCopy = folder.filePath(QStringLiteral("curl.jpg"));
    const QString output = folder.filePath(QStringLiteral("output.txt"));
    const QStringList program{QStringLiteral(JKT_PROGRAM), QStringLiteral("--jkt-silent=1"),
                              QStringLiteral("--jkt-keywords=love"),
                              QStringLiteral("--jkt-filename=") + cover, QStringLiteral("--jkt-pagelimit=1")};
    // The same search page, addressed as the library addresses it.
    const QString searchAddress = QString::fromUtf8(JacketeerCore::buildRequestAddress(
        server.serviceUrlTemplate(), QStringLiteral("amazon.com"), 1, QStringLiteral("Music"),
        QString::fromLatin1(Bench::SubscriptionId), QStringLiteral("love")));

    std::vector<double> figures[2][6]; // [jacketeer, curl][start-up, query, download, save, after, whole]
    std::vector<double> curlTotals[2];
    QString problem;
    QString picturePath;
    // Run 0 is a warm-up on each side: the picture's first rendering, the programs' pages in memory.
    for (int round = 0; round <= runs; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const int side = (round + turn) % 2; // 0: jacketeer, 1: curl
            SaveRun run;
            if (side == 0) {
                QFile::remove(cover);
                run = timedRun(program, environment, times, output);
                if (run.problem.isEmpty()) {
                    QFile saved(cover);
                    QFile fetched(curlCopy);
                    if (!saved.open(QIODevice::ReadOnly))
                        run.problem = QStringLiteral("jacketeer left no cover file");
                    else if (fetched.open(QIODevice::ReadOnly) && saved.readAll() != fetched.readAll())
                        run.problem =
                            QStringLiteral("jacketeer's cover differs from the picture curl fetched");
                    picturePath = run.picturePath;
                }
            } else {
                if (picturePath.isEmpty()) { // jacketeer's run names the picture
                    run.problem = QStringLiteral("no picture address from a jacketeer run");
                } else {
                    QFile::remove(curlCopy);
                    run = timedRun({QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-w"),
                                    QStringLiteral("%{time_total}\\n"), QStringLiteral("-o"),
                                    QStringLiteral("/dev/null"), searchAddress, QStringLiteral("-o"),
                                    curlCopy, server.baseUrl() + picturePath},
                                   environment, times, output);
                    const QList<QByteArray> totals = run.output.trimmed().split('\n');
                    if (run.problem.isEmpty() && totals.size() == 2) {
                        for (int i = 0; i < 2; ++i)
                            curlTotals[i].push_back(totals[i].toDouble());
                    }
                    if (!QFileInfo::exists(curlCopy) && run.problem.isEmpty())
                        run.problem = QStringLiteral("curl left no picture file");
                }
            }
            if (!run.problem.isEmpty()) {
                if (problem.isEmpty())
                    problem = run.problem + QStringLiteral("; its output: ") +
                              QString::fromLocal8Bit(run.output.trimmed());
                continue;
            }
            if (round == 0)
                continue;
            const double values[6] = {run.startUp, run.query, run.download, run.save, run.after(), run.whole};
            for (int i = 0; i < 6; ++i)
                figures[side][i].push_back(values[i]);
            std::printf("run %d, %s: start-up %s, query %s, download %s, save %s, whole %s\n", round,
                        side == 0 ? "jacketeer" : "curl", qPrintable(milliseconds(run.startUp)),
                        qPrintable(milliseconds(run.query)), qPrintable(milliseconds(run.download)),
                        qPrintable(milliseconds(run.save)), qPrintable(milliseconds(run.whole)));
        }
    }

    // Both fetched the same search page: every search of every run, as the emulator read it.
    QList<Catalogue::LoggedRequest> searches;
    for (const Catalogue::LoggedRequest& request : server.requests()) {
        if (request.path.endsWith(u"/onca/xml"))
            searches.append(request);
    }
    const bool sameSearch =
        searches.size() == 2 * (runs + 1) &&
        std::all_of(searches.begin(), searches.end(), [&](const Catalogue::LoggedRequest& request) {
            return request.path == searches.first().path && request.parameters == searches.first().parameters;
        });

    const auto m = [&](int side, int figure) {
        return median(figures[side][figure]);
    };
    const char* const names[6] = {"start-up", "query", "download", "save", "after start-up", "whole run"};
    const char* const meanings[6] = {"process start to the first request arriving",
                                     "to the picture request arriving",
                                     "to the picture's last byte written",
                                     "to the process's end, the file complete",
                                     "query, download and save",
                                     ""};
    std::printf("silent save against the emulator on loopback, no latency (medians of %d runs after a "
                "warm-up):\n",
                runs);
    std::printf("  %-16s %12s %12s\n", "", "jacketeer", "curl");
    for (int i = 0; i < 6; ++i) {
        std::printf("  %-16s %12s %12s%s%s\n", names[i], qPrintable(milliseconds(m(0, i))),
                    qPrintable(milliseconds(m(1, i))), *meanings[i] ? "  " : "", meanings[i]);
    }
    const double programAfter = m(0, 4);
    const double curlAfter = m(1, 4);
    const double curlTotal = median(curlTotals[0]) + median(curlTotals[1]);
    std::printf("  curl's own time_total: search %s, picture %s\n",
                qPrintable(milliseconds(median(curlTotals[0]))),
                qPrintable(milliseconds(median(curlTotals[1]))));
    // Like for like: each process's work once it has started up.
    const double ratio = curlAfter > 0 ? programAfter / curlAfter : 0;
    std::printf("  jacketeer after start-up against curl after start-up: %.2fx (target: within %.1fx: %s)\n",
                ratio, TargetRatio, ratio <= TargetRatio ? "met" : "not met");
    std::printf("  the same against curl's whole run: %.2fx; against curl's time_total for the two: %.2fx\n",
                m(1, 5) > 0 ? programAfter / m(1, 5) : 0, curlTotal > 0 ? programAfter / curlTotal : 0);
    std::printf("  the same search request in every run: %s; the cover file equal to curl's copy of the "
                "picture: %s\n",
                sameSearch ? "yes" : "NO", problem.isEmpty() ? "yes" : "see below");
    if (!problem.isEmpty())
        std::printf("  PROBLEM: %s\n", qPrintable(problem));
    return problem.isEmpty() ? 0 : 1;
}

QtMessageHandler standardMessageHandler = nullptr;

// The offscreen platform cannot raise a window and says so each time one is shown.
void dropOffscreenNotices(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message == u"This plugin does not support raise()")
        return;
    if (standardMessageHandler)
        standardMessageHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

int usage()
{
    std::fprintf(stderr,
                 "usage: bench_program loop ROUNDS | save RUNS | memory RUNS | show ITEMS | growth RUNS\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Offscreen, with a runtime folder and settings of the bench's own: no hand-over to a running
    // instance, nothing of the user's touched. Static, so that it outlives the program's instance
    // lock, which is released at exit.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QTemporaryDir home;
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    standardMessageHandler = qInstallMessageHandler(dropOffscreenNotices);

    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    bool numeric = false;
    const int value = arguments.value(2).toInt(&numeric);
    if (arguments.size() != 3 || !numeric || value < 1 || value > 1000)
        return usage();
    const QString& mode = arguments.at(1);
    recordMessageBoxes();
    if (mode == u"loop")
        return runLoopBench(value);
    if (mode == u"save")
        return runSaveBench(value);
    if (mode == u"memory")
        return runMemoryBench(value);
    if (mode == u"show")
        return runShow(value);
    if (mode == u"growth")
        return runGrowthBench(value);
    return usage();
}
