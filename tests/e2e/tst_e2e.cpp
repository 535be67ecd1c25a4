// The program as its users start it: the real binary in a process of its own, without a display,
// against the catalogue emulator over loopback.
#include "CatalogueServer.h"
#include "ProgramRun.h"
#include "SourceStandIn.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLocalSocket>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <csignal>

namespace {

// The emulator is started with this identifier and environment() hands the same one to the
// program, so searches are accepted by default. The "identifier refused" row replaces only the
// program's side, which makes the two differ.
const char* const SubscriptionId = "0TESTSUBSCRIPTION0ID";
// Five blanks stand on each side of the argument text in a standard error line. messagesOf()
// builds its expected middle part from this, so the width must match the program's format exactly.
const QString Gap(5, QLatin1Char(' '));

// These texts are compared whole with what the program writes, so a changed word or full stop in
// the program's message fails the rows that expect it.
const QString NoFileName =
    QStringLiteral("You did not enter a filename for the cover. Please rectify this problem and try again.");
const QString NoKeywords = QStringLiteral(
    "You did not enter any keywords for the query. Please rectify this problem and try again.");
// This is reported first and does not end the run: the rows that expect it either go on to another
// complaint or still find and save a cover.
const QString InvalidArguments =
    QStringLiteral("Some of the command line arguments used were not valid and were therefore ignored.");
// What the catalogue's error answers (nothing found, identifier refused) come to.
const QString ServiceError =
    QStringLiteral("The query terminated with code 402: The catalogue returned an error.");
// The line after it: the service's own code and message.
QString serviceReason(const QString& code, const QString& message)
{
    // Both values go in with a single arg() call, so a percent sign followed by a digit inside the
    // code or message would stay as it is and not be taken for a placeholder.
    return QStringLiteral("The catalogue returned error code %1: %2").arg(code, message);
}

using Outcome = ProgramRun;

// The last parameter lets a test start something other than the program itself: silentSaveTarget()
// passes the shell, which then replaces itself with the program. A start that went wrong shows in
// the outcome's failure text, which callers check before they look at anything else.
Outcome runProgram(const QStringList& arguments, const QProcessEnvironment& environment,
                   const QString& folder, const QString& program = QStringLiteral(JKT_PROGRAM))
{
    return runToItsEnd(program, arguments, environment, folder);
}

// The bracketed stamps a line may begin with: every second the run lasted, as the locale writes it.
QStringList possibleStamps(const QLocale& locale, const QDateTime& from, const QDateTime& to)
{
    QStringList stamps;
    // One second more than the run lasted is allowed. A run from 10:00:00.700 to 10:00:02.100
    // gives last = 10:00:03.100, so the stamps for seconds 00, 01, 02 and 03 are accepted.
    const QDateTime last = to.addSecs(1);
    // Taking off the milliseconds puts each step on a whole second. Stepping from 10:00:00.700
    // instead would reach 02.700 and then pass a last of 03.100, so the final second would be left
    // out.
    for (QDateTime when = from.addMSecs(-from.time().msec()); when <= last; when = when.addSecs(1)) {
        // The date is in the locale's short form and the time in its long form. The locale has to
        // be the one the program ran under, or no stamp will match.
        stamps.append(QLatin1Char('[') + locale.toString(when.date(), QLocale::ShortFormat) +
                      QLatin1Char(' ') + locale.toString(when.time(), QLocale::LongFormat) +
                      QLatin1Char(']'));
    }
    return stamps;
}

// The standard error lines of a silent run without their stamps; a line that is not in the
// program's format, or a stray line break, comes back as an error message.
QStringList messagesOf(const Outcome& outcome, const QLocale& locale, const QString& argumentText,
                       QString* error)
{
    // An empty standard error is a valid result and leaves the error untouched. A malformed one
    // also returns an empty list, so callers must check the error before they compare the
    // messages.
    QString text = QString::fromUtf8(outcome.err);
    if (text.isEmpty())
        return {};
    if (!text.endsWith(QStringLiteral("\r\n"))) {
        *error = QStringLiteral("standard error does not end with CR LF: ") + text;
        return {};
    }
    // Without its final CR LF the text splits into exactly one entry per line. Left in place, it
    // would add an empty last entry, which would then be refused for having no stamp.
    text.chop(2);
    const QStringList stamps = possibleStamps(locale, outcome.startedAfter, outcome.endedBefore);
    const QString middle = Gap + argumentText + Gap;
    QStringList messages;
    for (const QString& line : text.split(QStringLiteral("\r\n"))) {
        // When a line has no closing bracket, indexOf() gives -1 and the end becomes 0. The stamp
        // is then an empty string, which is not among the allowed ones, so the line is refused
        // without a check of its own.
        const qsizetype stampEnd = line.indexOf(QLatin1Char(']')) + 1;
        // The split consumed the CR LF pairs, so a CR or LF that is still here stood alone. The
        // rest of the condition compares the stamp and then the argument text with its gaps,
        // character for character.
        if (line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r')) ||
            !stamps.contains(line.left(stampEnd)) || line.mid(stampEnd, middle.size()) != middle) {
            *error = QStringLiteral("line not in the program's format: \"%1\"; stamps allowed: %2")
                         .arg(line, stamps.join(QStringLiteral(", ")));
            return {};
        }
        // What follows the middle part is the message. For the argument "--jkt-silent=1" the
        // middle is 5 + 14 + 5 = 24 characters long, so the message starts 24 characters after the
        // bracket.
        messages.append(line.mid(stampEnd + middle.size()));
    }
    return messages;
}

} // namespace

// One emulator and one folder serve all the tests, while its request log is emptied by init()
// before each row. Tests judge the program from outside: by its exit code, its two output streams,
// the files it leaves and the requests that were logged. Each slot ending in _data supplies the
// rows for the slot of the same name.
class TestEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void silentRun_data();
    void silentRun();
    void silentSaveTarget_data();
    void silentSaveTarget();
    void interactiveStartWithoutDisplay_data();
    void interactiveStartWithoutDisplay();
    void helpAndVersion_data();
    void helpAndVersion();
    void handOverToARunningInstance_data();
    void handOverToARunningInstance();
    void busyInstanceIgnoresAHandOver();
    void killedInstanceLeavesNothingInTheWay();
    void recordsFromAnotherProcess_data();
    void recordsFromAnotherProcess();
    void silentSaveThroughAHostedCatalogue_data();
    void silentSaveThroughAHostedCatalogue();
    void unknownLiveSourceStopsTheStart();
    void stopSignalEndsASlowSearch_data();
    void stopSignalEndsASlowSearch();

private:
    // The environment of a start from a terminal without a display, pointed at the emulator.
    // Changes are "NAME=VALUE" to set and "-NAME" to remove.
    QProcessEnvironment environment(const QStringList& changes) const;
    // The searches that reached the emulator, in order.
    QList<Catalogue::LoggedRequest> searches() const;
    // Counts requests and not whole searches: a search that runs over three pages adds up to
    // three. Tests therefore wait for "at least one" and compare exactly only with zero.
    int searchesFor(const QString& keywords) const;
    // A first instance on the offscreen platform in a runtime folder of the test's, listening once
    // its window is up. Returns the path of its socket, empty when it did not come up.
    QString startFirstInstance(QProcess& first, const QTemporaryDir& runtime, const QStringList& arguments);
    // Starts that should find each other must be given the same runtime folder here, because that
    // is where the socket lies.
    QProcessEnvironment instanceEnvironment(const QTemporaryDir& runtime) const;
    QList<Catalogue::LoggedRequest> pictureRequests() const;
    // What the emulator serves at a path, fetched apart from the program.
    QByteArray served(const QString& path);

    // Holds the settings and cache of the runs and is the working directory of tests that do not
    // need a folder of their own. It lives as long as the test object, so file names in it must
    // differ between tests that check for a saved file.
    QTemporaryDir m_folder;
    std::unique_ptr<Catalogue::Server> m_server;
    // The live catalogue's sources, for the rows that use it: {itunes-throttling} answers every
    // search with 429, {deezer} and {musicbrainz} find nothing, {itunes-down}, {deezer-down} and
    // {musicbrainz-down} are not listening.
    std::unique_ptr<Catalogue::SourceStandIn> m_throttlingITunes;
    std::unique_ptr<Catalogue::SourceStandIn> m_emptyDeezer;
    std::unique_ptr<Catalogue::SourceStandIn> m_emptyMusicBrainz;
    // Maps a placeholder in a row's environment to the address of a local source. The ports are
    // known only once the sources have started, so silentRun() puts the addresses in just before
    // the program runs.
    QMap<QString, QString> m_sourceAddresses;
};

// A check that fails here ends the whole test run, since Qt Test does not run the test functions
// after a failed initTestCase(). The tests can therefore use the server and the sources without
// checking them again.
void TestEndToEnd::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QVERIFY(QDir(m_folder.path()).mkpath(QStringLiteral("config")));
    Catalogue::ServerOptions options;
    options.subscriptionId = QString::fromLatin1(SubscriptionId);
    m_server = std::make_unique<Catalogue::Server>(options);
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));

    using Catalogue::SourceStandIn;
    m_throttlingITunes = std::make_unique<SourceStandIn>(SourceStandIn::Kind::ITunes);
    m_emptyDeezer = std::make_unique<SourceStandIn>(SourceStandIn::Kind::Deezer);
    m_emptyMusicBrainz = std::make_unique<SourceStandIn>(SourceStandIn::Kind::MusicBrainz);
    QVERIFY(m_throttlingITunes->start());
    QVERIFY(m_emptyDeezer->start());
    QVERIFY(m_emptyMusicBrainz->start());
    // This fault stays set for the whole test run. The source is kept apart from those that other
    // tests start for themselves, so their searches are not refused because of it.
    m_throttlingITunes->setFaults(SourceStandIn::Faults::answering(429));
    // The braces belong to the key. They keep "{deezer}" from matching inside "{deezer-down}" when
    // silentRun() replaces the keys one after another in plain text.
    m_sourceAddresses.insert(QStringLiteral("{itunes-throttling}"), m_throttlingITunes->baseUrl().toString());
    m_sourceAddresses.insert(QStringLiteral("{deezer}"), m_emptyDeezer->baseUrl().toString());
    m_sourceAddresses.insert(QStringLiteral("{musicbrainz}"), m_emptyMusicBrainz->baseUrl().toString());
    // Sources that are down: the ports of stand-ins that were stopped again.
    for (const auto& [kind, name] : {std::pair{SourceStandIn::Kind::ITunes, "{itunes-down}"},
                                     std::pair{SourceStandIn::Kind::Deezer, "{deezer-down}"},
                                     std::pair{SourceStandIn::Kind::MusicBrainz, "{musicbrainz-down}"}}) {
        // The source is started only to be given a port, its address is noted while it runs, and
        // then it is stopped. A program sent to that address finds nothing listening, which is
        // what the unreachable row needs.
        SourceStandIn gone(kind);
        QVERIFY(gone.start());
        m_sourceAddresses.insert(QLatin1String(name), gone.baseUrl().toString());
        gone.stop();
    }
}

void TestEndToEnd::init()
{
    // Only the log is reset here, not the emulator's faults. A test that sets faults has to take
    // them back itself, which is why those tests use a scope guard that also runs when a check
    // returns early.
    m_server->clearRequests();
}

QProcessEnvironment TestEndToEnd::environment(const QStringList& changes) const
{
    // Starting from the tester's own environment keeps what the program and Qt need to load. The
    // three display variables are then removed, so a desktop session around the test run cannot
    // give the program a screen.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("JACKETEER_SERVICE_URL"), m_server->serviceUrlTemplate());
    environment.insert(QStringLiteral("JACKETEER_SUBSCRIPTION_ID"), QString::fromLatin1(SubscriptionId));
    // A developer's own settings and cache stay out of the run.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_folder.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_folder.filePath(QStringLiteral("cache")));
    // LC_ALL overrides LANG and the other LC_ variables, so stamps and system messages such as "No
    // such file or directory" do not depend on the tester's language. Rows that need another
    // locale override it through their changes.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    // In the sanitized build: Qt's network teardown at the very end of a run is not the program's.
    // Whole allocation stacks (slower) let the suppression see the network library under Qt's own
    // frames, which the fast unwinder stops at.
    environment.insert(QStringLiteral("LSAN_OPTIONS"),
                       QStringLiteral("suppressions=" JKT_E2E_LSAN_SUPPRESSIONS ":print_suppressions=0"));
    // Options that are already set are kept and the new one is added after a colon, the separator
    // between sanitizer options. With nothing set, the value just begins with that colon.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), environment.value(QStringLiteral("ASAN_OPTIONS")) +
                                                           QStringLiteral(":fast_unwind_on_malloc=0"));
    // The changes come last so that a row can override anything set above. Only the first equals
    // sign splits: "A=b=c" sets A to "b=c". "DISPLAY=" sets an empty value, which is a different
    // case from "-DISPLAY", which removes the variable.
    for (const QString& change : changes) {
        if (change.startsWith(QLatin1Char('-')))
            environment.remove(change.mid(1));
        else
            environment.insert(change.section(QLatin1Char('='), 0, 0), change.section(QLatin1Char('='), 1));
    }
    return environment;
}

QList<Catalogue::LoggedRequest> TestEndToEnd::searches() const
{
    QList<Catalogue::LoggedRequest> found;
    for (const Catalogue::LoggedRequest& request : m_server->requests()) {
        // Only the end of the path is compared because its beginning names the shop, as in
        // /amazon.com/onca/xml and /amazon.fr/onca/xml. Picture requests do not end this way and
        // are left out.
        if (request.path.endsWith(QStringLiteral("/onca/xml")))
            found.append(request);
    }
    return found;
}

QList<Catalogue::LoggedRequest> TestEndToEnd::pictureRequests() const
{
    QList<Catalogue::LoggedRequest> found;
    for (const Catalogue::LoggedRequest& request : m_server->requests()) {
        // Thumbnails of a window would be counted here as well. The tests use this list after
        // silent runs, where a successful run is expected to fetch a single picture.
        if (request.path.startsWith(QStringLiteral("/images/")))
            found.append(request);
    }
    return found;
}

// The fetch goes to the same emulator that keeps the log, so callers take their list of picture
// requests before they call this. An empty result means that no answer came within ten seconds.
QByteArray TestEndToEnd::served(const QString& path)
{
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(m_server->baseUrl() + path)));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // A reply that has already finished would not emit the signal again, and the wait would run
    // its full ten seconds and then fail. That is why the state is asked first.
    if (!reply->isFinished() && !finished.wait(10000))
        return {};
    const QByteArray body = reply->readAll();
    delete reply;
    return body;
}

// Each row must supply its values in the order of these columns and with exactly these types,
// since Qt Test matches them by position. A new column has to be added to all rows, including the
// one built in liveRow.
void TestEndToEnd::silentRun_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("messages");
    // The searches the emulator should see: one per page, all for the same locale, index and keywords.
    QTest::addColumn<int>("pages");
    // The path, index and keywords are compared once per logged search. In rows with 0 pages that
    // loop never runs, so their empty values there are fillers and expect nothing.
    QTest::addColumn<QString>("searchPath");
    QTest::addColumn<QString>("searchIndex");
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<int>("exitCode");
    // The picture a run saves to cover.jpg, as the end of its address; empty when none is saved.
    QTest::addColumn<QString>("savedPicture");

    const QString com = QStringLiteral("/amazon.com/onca/xml");
    const QString music = QStringLiteral("Music");
    const QString none;
    const QString silent = QStringLiteral("--jkt-silent=1");
    const QString file = QStringLiteral("--jkt-filename=cover.jpg");
    const QString love = QStringLiteral("--jkt-keywords=love");
    // A run that saves no cover ends with status 1.
    QTest::newRow("no file name") << QStringList{silent} << QStringList{} << QStringList{NoFileName} << 0
                                  << none << none << none << 1 << QString();
    QTest::newRow("no file name, German stamp")
        << QStringList{silent} << QStringList{QStringLiteral("LC_ALL=de_DE.UTF-8")} << QStringList{NoFileName}
        << 0 << none << none << none << 1 << QString();
    QTest::newRow("no file name, Japanese stamp")
        << QStringList{silent} << QStringList{QStringLiteral("LC_ALL=ja_JP.UTF-8")} << QStringList{NoFileName}
        << 0 << none << none << none << 1 << QString();
    // With a filename given, the check gets as far as the keywords. The rows above give neither
    // and are told only about the filename, so the filename is checked first and one complaint of
    // this kind ends the run.
    QTest::newRow("invalid option, no keywords")
        << QStringList{silent, QStringLiteral("--jkt-bogus=1"), file} << QStringList{}
        << QStringList{InvalidArguments, NoKeywords} << 0 << none << none << none << 1 << QString();
    // The bad option comes first on purpose: the valid ones after it must still take effect. The
    // run searches all 4 pages for "love", saves its cover and ends with 0 although it wrote a
    // message.
    QTest::newRow("invalid option, the rest applied")
        << QStringList{QStringLiteral("--jkt-bogus=1"), silent, love, file} << QStringList{}
        << QStringList{InvalidArguments} << 4 << com << music << QStringLiteral("love") << 0
        << QStringLiteral(".jpg");
    // --help counts only when it stands alone. Next to another argument it is reported as invalid,
    // and the silent run goes on until it misses the filename.
    QTest::newRow("--help with another argument")
        << QStringList{QStringLiteral("--help"), silent} << QStringList{}
        << QStringList{InvalidArguments, NoFileName} << 0 << none << none << none << 1 << QString();
    QTest::newRow("--version with another argument")
        << QStringList{QStringLiteral("--version"), silent} << QStringList{}
        << QStringList{InvalidArguments, NoFileName} << 0 << none << none << none << 1 << QString();
    // An error answer of the service: the line scripts have always read, then the service's reason.
    const QStringList nothingFound{ServiceError, serviceReason(QStringLiteral("AWS.ECommerceService.NoExactMatches"),
                                                               QStringLiteral("We did not find any matches for "
                                                                              "your request."))};
    // The error answer to page 1 ends the search, so exactly one request is expected, and two
    // lines are written for the one failure.
    QTest::newRow("nothing found") << QStringList{silent, QStringLiteral("--jkt-keywords=zyzzyva"), file}
                                   << QStringList{} << nothingFound << 1 << com << music
                                   << QStringLiteral("zyzzyva") << 1 << QString();
    // An argument with blanks and accents appears in the line as it was given.
    QTest::newRow("nothing found, blanks and accents")
        << QStringList{silent, QStringLiteral("--jkt-keywords=zyzzyva été"),
                       QStringLiteral("--jkt-server=amazon.fr"), file}
        << QStringList{} << nothingFound << 1 << QStringLiteral("/amazon.fr/onca/xml") << music
        << QStringLiteral("zyzzyva été") << 1 << QString();
    // The request does reach the emulator, which refuses it there, so one search is expected here
    // and not zero.
    QTest::newRow("identifier refused")
        << QStringList{silent, love, file}
        << QStringList{QStringLiteral("JACKETEER_SUBSCRIPTION_ID=0OTHERSUBSCRIPTION0")}
        << QStringList{ServiceError,
                       serviceReason(QStringLiteral("AWS.InvalidParameterValue"),
                                     QStringLiteral("The value you specified for SubscriptionId is not a "
                                                    "valid subscription identifier."))}
        << 1 << com << music << QStringLiteral("love") << 1 << QString();
    // The live catalogue hosted in the program, its sources standing in locally: the emulator
    // sees no search.
    const auto liveRow = [&](const char* name, const QString& itunes, const QString& deezer, const QString& musicBrainz,
                             const QString& code, const QString& message) {
        // The subscription identifier is removed to show that the live catalogue does not need
        // one. The addresses of all four services point at local sources, so the result does not
        // depend on the internet.
        QTest::newRow(name) << QStringList{silent, love, file}
                            << QStringList{QStringLiteral("JACKETEER_SERVICE_URL=live"),
                                           QStringLiteral("-JACKETEER_SUBSCRIPTION_ID"),
                                           QStringLiteral("JACKETEER_ITUNES_URL=") + itunes,
                                           QStringLiteral("JACKETEER_DEEZER_URL=") + deezer,
                                           QStringLiteral("JACKETEER_MUSICBRAINZ_URL=") + musicBrainz,
                                           QStringLiteral("JACKETEER_COVERARTARCHIVE_URL=") + musicBrainz}
                            << QStringList{ServiceError, serviceReason(code, message)} << 0 << none << none << none
                            << 1 << QString();
    };
    // The message names the three failures in the order iTunes, Deezer, MusicBrainz, while the
    // error code is that of the first. A change to the order of the sources would alter both.
    liveRow("live, sources unreachable", QStringLiteral("{itunes-down}"), QStringLiteral("{deezer-down}"),
            QStringLiteral("{musicbrainz-down}"), QStringLiteral("iTunes.Unreachable"),
            QStringLiteral("The iTunes Search API could not be reached: no connection could be made. Deezer "
                           "could not be reached: no connection could be made. MusicBrainz could not be "
                           "reached: no connection could be made. The internet could not be "
                           "reached; the bundled sample catalogue (sample) works offline."));
    // The two other sources answer normally but find nothing, and the refusal must still be the
    // reason given. "HH:MM" is what silentRun() writes over the clock time in the message, which
    // differs from run to run.
    liveRow("live, a source throttled", QStringLiteral("{itunes-throttling}"), QStringLiteral("{deezer}"),
            QStringLiteral("{musicbrainz}"),
            QStringLiteral("iTunes.Throttled"),
            QStringLiteral("The iTunes Search API refused the search as too frequent (HTTP 429); Jacketeer "
                           "asks it again in 5 minutes, at HH:MM."));
    // A run that finds covers has nothing to say on standard error; Qt's warnings stay out too.
    QTest::newRow("found") << QStringList{silent, love, file} << QStringList{} << QStringList{} << 4 << com
                           << music << QStringLiteral("love") << 0 << QStringLiteral(".jpg");
    // Qt warns on standard error when XDG_RUNTIME_DIR is not set. This row removes the variable
    // and still expects no line at all, so the program has to keep that warning back.
    QTest::newRow("found, no runtime folder to warn about")
        << QStringList{silent, love, file} << QStringList{QStringLiteral("-XDG_RUNTIME_DIR")} << QStringList{}
        << 4 << com << music << QStringLiteral("love") << 0 << QStringLiteral(".jpg");
    // The same keywords take 4 requests without a limit, as in the row "found". With the limit
    // there must be exactly 2, and a cover is still saved.
    QTest::newRow("found, page limit")
        << QStringList{silent, love, QStringLiteral("--jkt-pagelimit=2"), file} << QStringList{}
        << QStringList{} << 2 << com << music << QStringLiteral("love") << 0 << QStringLiteral(".jpg");
    QTest::newRow("found, DVD index") << QStringList{QStringLiteral("--jkt-index=DVD"),
                                                     QStringLiteral("--jkt-keywords=river"), silent, file}
                                      << QStringList{} << QStringList{} << 3 << com << QStringLiteral("DVD")
                                      << QStringLiteral("river") << 0 << QStringLiteral(".jpg");
    // The server name is given in capitals but the expected path is in small letters, so the
    // program has to bring it to the catalogue's spelling. The accented keywords must arrive
    // unchanged.
    QTest::newRow("found, locale in capitals")
        << QStringList{QStringLiteral("--jkt-server=AMAZON.DE"), QStringLiteral("--jkt-keywords=träume"),
                       silent, file}
        << QStringList{} << QStringList{} << 2 << QStringLiteral("/amazon.de/onca/xml") << music
        << QStringLiteral("träume") << 0 << QStringLiteral(".jpg");
    // The first item with a thumbnail decides: here it has no large picture, so the medium one is saved.
    QTest::newRow("found, degraded") << QStringList{silent, QStringLiteral("--jkt-keywords=fragments"), file}
                                     << QStringList{} << QStringList{} << 1 << com << music
                                     << QStringLiteral("fragments") << 0 << QStringLiteral(".medium.jpg");
    QTest::newRow("found on the second page")
        << QStringList{silent, QStringLiteral("--jkt-keywords=ghost"), file} << QStringList{} << QStringList{}
        << 2 << com << music << QStringLiteral("ghost") << 0 << QStringLiteral(".large.jpg");
    // Here the service did answer, so this is code 406 with a single line and not code 402
    // followed by the service's reason. The program has to tell an empty result from one without
    // pictures.
    QTest::newRow("found, no pictures")
        << QStringList{silent, QStringLiteral("--jkt-keywords=phantom"), file} << QStringList{}
        << QStringList{QStringLiteral(
               "The query terminated with code 406: Matches were found, but none of them "
               "contained an image.")}
        << 1 << com << music << QStringLiteral("phantom") << 1 << QString();
}

// Runs one row and checks it in stages: first that the run worked at all, then its output and exit
// code, then the searches it sent, and last the picture it fetched and saved. A failed check
// returns at once, so later stages can build on earlier ones.
void TestEndToEnd::silentRun()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(QStringList, messages);
    QFETCH(int, pages);
    QFETCH(QString, searchPath);
    QFETCH(QString, searchIndex);
    QFETCH(QString, keywords);
    QFETCH(int, exitCode);
    QFETCH(QString, savedPicture);

    // Each run in a folder of its own: the cover it saves goes there.
    QTemporaryDir workingFolder;
    QVERIFY(workingFolder.isValid());
    // The fetched list is a local copy, so the placeholders can be replaced in place. Rows without
    // a placeholder pass through unchanged.
    for (QString& change : environment) {
        for (auto address = m_sourceAddresses.cbegin(); address != m_sourceAddresses.cend(); ++address)
            change.replace(address.key(), address.value());
    }
    // The fetched variable has the same name as the method and hides it, so the call needs
    // "this->".
    const QProcessEnvironment env = this->environment(environment);
    const Outcome outcome = runProgram(arguments, env, workingFolder.path());
    QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure));

    QString error;
    // The locale is read back from the very environment the program was given, so the German and
    // Japanese rows are checked against German and Japanese stamps.
    QStringList written = messagesOf(outcome, QLocale(env.value(QStringLiteral("LC_ALL"))),
                                     arguments.join(QLatin1Char(' ')), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // When a throttled source is asked again is a clock time.
    written.replaceInStrings(QRegularExpression(QStringLiteral(", at [0-2][0-9]:[0-5][0-9]\\.$")), QStringLiteral(", at HH:MM."));
    QCOMPARE(written, messages);
    QCOMPARE(outcome.out, QByteArray());
    QCOMPARE(outcome.exitCode, exitCode);

    const QList<Catalogue::LoggedRequest> sent = searches();
    QCOMPARE(sent.size(), pages);
    // Pages count from 1 and the list from 0. For the four requests of "love", sent[0] must ask
    // for page 1 and sent[3] for page 4, so a page that is skipped, repeated or out of order fails
    // here.
    for (int page = 1; page <= sent.size(); ++page) {
        const Catalogue::LoggedRequest& request = sent[page - 1];
        QCOMPARE(request.path, searchPath);
        QCOMPARE(request.parameter(QStringLiteral("ItemPage")), QString::number(page));
        QCOMPARE(request.parameter(QStringLiteral("SearchIndex")), searchIndex);
        QCOMPARE(request.parameter(QStringLiteral("Keywords")), keywords);
    }

    // One picture is fetched, the one saved, and the file holds exactly what the emulator served.
    const QList<Catalogue::LoggedRequest> pictures = pictureRequests();
    // Hidden files are listed too, so a temporary file left beside the cover under a name that
    // begins with a dot would also fail the comparison.
    const QStringList files = QDir(workingFolder.path()).entryList(QDir::Files | QDir::Hidden);
    // Where no cover is expected, the run must not even have fetched a picture. An empty folder
    // alone would not show that.
    if (savedPicture.isEmpty()) {
        QVERIFY(files.isEmpty());
        QVERIFY(pictures.isEmpty());
        return;
    }
    QCOMPARE(files, QStringList{QStringLiteral("cover.jpg")});
    QCOMPARE(pictures.size(), 1);
    // The end of the address tells which size was taken: ".medium.jpg" in the degraded row shows
    // that the run fell back from the large picture. Rows that expect only ".jpg" leave the size
    // open.
    QVERIFY2(pictures[0].path.endsWith(savedPicture), qPrintable(pictures[0].path));
    QFile cover(workingFolder.filePath(QStringLiteral("cover.jpg")));
    QVERIFY(cover.open(QIODevice::ReadOnly));
    const QByteArray saved = cover.readAll();
    // This also rules out an empty file. Without it, an empty cover would equal the empty result
    // that served() gives when its fetch times out.
    QVERIFY(saved.startsWith("\xFF\xD8\xFF")); // a JPEG
    QCOMPARE(saved, served(pictures[0].path));
}

// These rows vary where the cover goes and what the pictures contain, while the keywords stay the
// same. A name that cannot be used must stop the run before any search, but a missing folder shows
// only when the cover is saved.
void TestEndToEnd::silentSaveTarget_data()
{
    QTest::addColumn<QByteArray>("fileName"); // as bytes: a name need not be text
    QTest::addColumn<bool>("brokenPictures");
    QTest::addColumn<QStringList>("messages"); // "*" stands for one line per picture fetched
    QTest::addColumn<bool>("searched");
    QTest::addColumn<QString>("savedAs"); // empty when nothing may be saved

    // One such line is expected for each picture that fails. How many there are depends on the
    // emulator's items, so the row marks the repetition with "*" and the test fills in the number.
    const QString failedLoad =
        QStringLiteral("An unknown error occurred while attempting to load the desired image.");
    // Everything after the first equals sign is the name: a cut one would be another file.
    QTest::newRow("equals signs in the name")
        << QByteArray("a=b=.jpg") << false << QStringList{} << true << QStringLiteral("a=b=.jpg");
    // Every further picture would meet the same missing folder: one line says so.
    QTest::newRow("a folder that is not there")
        << QByteArray("missing/cover.jpg") << false
        << QStringList{QStringLiteral(
               "The cover could not be saved as \"missing/cover.jpg\": No such file or directory.")}
        << true << QString();
    // Saved under its decoded name, the cover would go to a file nobody named.
    QTest::newRow("a name that is not UTF-8")
        << QByteArray("x\xFF\xFE.jpg") << false
        << QStringList{QStringLiteral(
               "The specified filename for the cover \"x\\xFF\\xFE.jpg\" is not valid UTF-8 "
               "text and was therefore ignored.")}
        << false << QString();
    // An error page served as a picture is a failed download, item after item.
    QTest::newRow("error pages served as pictures")
        << QByteArray("cover.jpg") << true << QStringList{failedLoad, QStringLiteral("*")} << true
        << QString();
}

void TestEndToEnd::silentSaveTarget()
{
    QFETCH(QByteArray, fileName);
    QFETCH(bool, brokenPictures);
    QFETCH(QStringList, messages);
    QFETCH(bool, searched);
    QFETCH(QString, savedAs);
    Catalogue::Faults faults;
    faults.brokenPicture = brokenPictures;
    m_server->setFaults(faults);
    // init() does not reset faults, and a failed check returns from the middle of the test. The
    // guard clears them on either way out, so broken pictures cannot reach the next row.
    const auto noFaults = qScopeGuard([this] { m_server->setFaults({}); });

    // The shell hands the name over byte for byte, which a QString argument cannot.
    QString printable;
    // Each byte becomes a backslash and three octal digits: "a" (97) gives \141 and 0xFF gives
    // \377. The cast keeps bytes above 127 from turning negative where char is signed, and the
    // fixed width keeps a digit that follows from being read into the escape.
    for (const char byte : fileName)
        printable += QStringLiteral("\\%1").arg(quint8(byte), 3, 8, QLatin1Char('0'));
    const QStringList arguments{QStringLiteral("--jkt-silent=1"), QStringLiteral("--jkt-keywords=love")};
    // $0 is the program's path, passed after the script. With exec the program takes the shell's
    // place, so the exit code is its own. The first arguments stand in the script without quotes
    // and must not contain blanks or shell characters; the filename is quoted.
    const QString script = QStringLiteral("exec \"$0\" %1 \"--jkt-filename=$(printf '%2')\"")
                               .arg(arguments.join(QLatin1Char(' ')), printable);
    QTemporaryDir workingFolder;
    QVERIFY(workingFolder.isValid());
    const QProcessEnvironment env = environment({});
    const Outcome outcome = runProgram({QStringLiteral("-c"), script, QStringLiteral(JKT_PROGRAM)}, env,
                                       workingFolder.path(), QStringLiteral("/bin/sh"));
    QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure));

    QString error;
    // Decoding puts replacement characters where bytes are not valid UTF-8. The row with such a
    // name therefore expects them in the argument part of the line, while its message shows the
    // same bytes as \xFF\xFE.
    const QString argumentText =
        arguments.join(QLatin1Char(' ')) + QStringLiteral(" --jkt-filename=") + QString::fromUtf8(fileName);
    const QStringList written = messagesOf(outcome, QLocale::c(), argumentText, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QList<Catalogue::LoggedRequest> pictures = pictureRequests();
    // More than one picture is needed to show that the run goes on after a failure. The list then
    // becomes one line per fetched picture, so three fetches would have to give exactly three
    // lines.
    if (messages.endsWith(QStringLiteral("*"))) {
        QVERIFY(pictures.size() > 1);
        messages = QStringList(pictures.size(), messages.first());
    }
    QCOMPARE(written, messages);
    QCOMPARE(outcome.exitCode, savedAs.isEmpty() ? 1 : 0);
    QCOMPARE(searches().isEmpty(), !searched);

    // Folders are listed as well as files. In the row with the missing folder the program must not
    // have created that folder either.
    const QStringList files =
        QDir(workingFolder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (savedAs.isEmpty()) {
        QCOMPARE(files, QStringList());
        return;
    }
    QCOMPARE(files, QStringList{savedAs});
    QCOMPARE(pictures.size(), 1);
    QFile cover(workingFolder.filePath(savedAs));
    QVERIFY(cover.open(QIODevice::ReadOnly));
    QCOMPARE(cover.readAll(), served(pictures[0].path));
}

void TestEndToEnd::interactiveStartWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");

    QTest::newRow("no options") << QStringList{} << QStringList{};
    QTest::newRow("keywords") << QStringList{QStringLiteral("--jkt-keywords=love")} << QStringList{};
    QTest::newRow("silent turned off")
        << QStringList{QStringLiteral("--jkt-silent=0"), QStringLiteral("--jkt-keywords=love")}
        << QStringList{};
    // A value runs up to the next option, so the trailing word makes "1 --version", which is not a number.
    QTest::newRow("silent value with a word after it")
        << QStringList{QStringLiteral("--jkt-silent=1"), QStringLiteral("--version")} << QStringList{};
    // A variable that is set but empty has to be treated like one that is missing.
    QTest::newRow("empty DISPLAY") << QStringList{} << QStringList{QStringLiteral("DISPLAY=")};
    // Each of the two works only when it is the sole argument. Together they fall through to the
    // normal start, which then fails for want of a display.
    QTest::newRow("--help and --version together")
        << QStringList{QStringLiteral("--help"), QStringLiteral("--version")} << QStringList{};
}

void TestEndToEnd::interactiveStartWithoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);

    // This start does not write the stamped lines of a silent run, so messagesOf() is not used.
    // The test asks for exactly one line that ends in a newline.
    const Outcome outcome = runProgram(arguments, this->environment(environment), m_folder.path());
    QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure));
    QCOMPARE(outcome.exitCode, 1);
    QCOMPARE(outcome.out, QByteArray());
    // One line that tells how to run without a display.
    QVERIFY2(outcome.err.endsWith('\n') && outcome.err.count('\n') == 1, outcome.err.constData());
    // The line must name the option that makes a run possible here, but its wording is otherwise
    // free.
    QVERIFY2(outcome.err.contains("--jkt-silent=1"), outcome.err.constData());
    QCOMPARE(searches().size(), 0);
}

void TestEndToEnd::helpAndVersion_data()
{
    QTest::addColumn<QString>("argument");
    // The output has to begin with this text. The entries under "mentions" may appear anywhere in
    // it and in any order.
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArrayList>("mentions");

    QTest::newRow("--help") << QStringLiteral("--help")
                            << QByteArray("Usage: jacketeer [--jkt-NAME=VALUE ...]\n")
                            << QByteArrayList{"--jkt-keywords=",       "--jkt-index=",
                                              "--jkt-server=",         "--jkt-size=",
                                              "--jkt-degrade=",        "--jkt-filename=",
                                              "--jkt-pagelimit=",      "--jkt-silent=",
                                              "--jkt-library=",        "--jkt-embed=",
                                              "--jkt-dry-run=",
                                              "JACKETEER_SERVICE_URL", "JACKETEER_SUBSCRIPTION_ID",
                                              "live:itunes,deezer",
                                              // The size tiers in words, built from their table.
                                              "\n  --jkt-size=SIZE        cover size to save: Large "
                                              "(default), Medium or Small\n"};
    // The number comes from the build's own version macro, so a new version needs no change here.
    QTest::newRow("--version") << QStringLiteral("--version") << QByteArray("jacketeer " JKT_VERSION "\n")
                               << QByteArrayList{};
}

void TestEndToEnd::helpAndVersion()
{
    QFETCH(QString, argument);
    QFETCH(QByteArray, start);
    QFETCH(QByteArrayList, mentions);

    // The environment has no display, so this also shows that both options are answered before a
    // window is needed. Their text belongs on standard output, and standard error must stay empty.
    const Outcome outcome = runProgram({argument}, environment({}), m_folder.path());
    QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure));
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(outcome.err, QByteArray());
    QVERIFY2(outcome.out.startsWith(start), outcome.out.constData());
    for (const QByteArray& mention : mentions)
        QVERIFY2(outcome.out.contains(mention), mention.constData());
    QCOMPARE(searches().size(), 0);
}

void TestEndToEnd::handOverToARunningInstance_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("messages"); // the second start's standard error lines

    const QString love = QStringLiteral("--jkt-keywords=love");
    QTest::newRow("interactive") << QStringList{love} << 0 << QStringList{};
    // A silent start that hands over saves nothing, so it ends as a silent run without a cover,
    // and its caller is told where the search went.
    QTest::newRow("silent") << QStringList{QStringLiteral("--jkt-silent=1"), love,
                                           QStringLiteral("--jkt-filename=cover.jpg")}
                            << 1
                            << QStringList{QStringLiteral(
                                   "The running window took over this search; no file was saved.")};
}

void TestEndToEnd::handOverToARunningInstance()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, messages);

    // Both instances share a runtime folder of their own, where they find each other.
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    // A runtime folder is expected to be accessible to its owner alone, and Qt checks this when it
    // looks the folder up. Wider permissions could bring a warning into the output that is
    // compared below.
    QVERIFY(QFile::setPermissions(runtime.path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // Both processes get this same environment, and with it the same socket path. The offscreen
    // platform gives the first one a window without a display.
    const QProcessEnvironment env = environment(
        {QStringLiteral("QT_QPA_PLATFORM=offscreen"), QStringLiteral("XDG_RUNTIME_DIR=") + runtime.path()});

    QProcess first;
    first.setProgram(QStringLiteral(JKT_PROGRAM));
    first.setProcessEnvironment(env);
    first.setWorkingDirectory(m_folder.path());
    first.setStandardInputFile(QProcess::nullDevice());
    first.start();
    // The guard is declared after the process and so runs before the process object and the
    // runtime folder are destroyed. An early return from a failed check therefore leaves no
    // instance running in a deleted folder.
    const auto endFirst = qScopeGuard([&first] {
        first.kill();
        first.waitForFinished(10000);
    });
    QVERIFY(first.waitForStarted(10000));
    // The running instance listens once its window is up.
    const QString socket =
        runtime.filePath(QStringLiteral("ZN_JKT_{EDD1F962-EC56-40BA-B2C5-773F25EF26EA}.socket"));
    // The second half of the condition ends the wait at once if the instance dies, instead of
    // after 30 seconds. The next line then tells the two cases apart.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket) || first.state() != QProcess::Running, 30000);
    QCOMPARE(first.state(), QProcess::Running);

    QTemporaryDir workingFolder;
    QVERIFY(workingFolder.isValid());
    // The second start has a folder of its own, so the empty listing further down proves that it
    // saved nothing.
    const Outcome second = runProgram(arguments, env, workingFolder.path());
    QVERIFY2(second.failure.isEmpty(), qPrintable(second.failure));
    QCOMPARE(second.exitCode, exitCode);
    QString error;
    const QStringList written =
        messagesOf(second, QLocale(env.value(QStringLiteral("LC_ALL"))), arguments.join(QLatin1Char(' ')), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(written, messages);
    QCOMPARE(second.out, QByteArray());
    QCOMPARE(QDir(workingFolder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());

    // The first instance took the keywords over and searched for them.
    QTRY_VERIFY_WITH_TIMEOUT(!searches().isEmpty() || first.state() != QProcess::Running, 30000);
    QCOMPARE(first.state(), QProcess::Running);
    // The index is valid here: the wait above ends with a search in the log or with the instance
    // gone, and the line before has ruled out the second case unless a search had come.
    QCOMPARE(searches()[0].parameter(QStringLiteral("Keywords")), QStringLiteral("love"));
}

int TestEndToEnd::searchesFor(const QString& keywords) const
{
    int count = 0;
    for (const Catalogue::LoggedRequest& request : searches())
        count += request.parameter(QStringLiteral("Keywords")) == keywords ? 1 : 0;
    return count;
}

QProcessEnvironment TestEndToEnd::instanceEnvironment(const QTemporaryDir& runtime) const
{
    return environment(
        {QStringLiteral("QT_QPA_PLATFORM=offscreen"), QStringLiteral("XDG_RUNTIME_DIR=") + runtime.path()});
}

QString TestEndToEnd::startFirstInstance(QProcess& first, const QTemporaryDir& runtime,
                                         const QStringList& arguments)
{
    // As in handOverToARunningInstance(), the runtime folder has to belong to its owner alone
    // before the instance looks at it.
    QFile::setPermissions(runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    first.setProgram(QStringLiteral(JKT_PROGRAM));
    first.setArguments(arguments);
    first.setProcessEnvironment(instanceEnvironment(runtime));
    first.setWorkingDirectory(m_folder.path());
    first.setStandardInputFile(QProcess::nullDevice());
    first.start();
    // An empty path tells the caller that there is no usable instance. The process may still be
    // running then, for instance after the 30 seconds below, so ending it remains the caller's
    // task.
    if (!first.waitForStarted(10000))
        return {};
    const QString socket =
        runtime.filePath(QStringLiteral("ZN_JKT_{EDD1F962-EC56-40BA-B2C5-773F25EF26EA}.socket"));
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired() && first.state() == QProcess::Running) {
        // The probe makes a real connection instead of looking for the file. A killed instance
        // leaves its socket file behind, and a check for the file would succeed at once although
        // nobody listens. Each attempt uses a new socket and sends nothing.
        QLocalSocket probe;
        probe.connectToServer(socket);
        if (probe.waitForConnected(200))
            return socket;
        QTest::qWait(100);
    }
    return {};
}

void TestEndToEnd::busyInstanceIgnoresAHandOver()
{
    // Every answer takes a while, so the first instance is still busy with its own search while
    // two more starts come and go, slow as they are under a sanitizer.
    Catalogue::Faults faults;
    faults.latencyMs = 1500;
    m_server->setFaults(faults);
    const auto noFaults = qScopeGuard([this] { m_server->setFaults({}); });
    QTemporaryDir runtime;
    QProcess first;
    const auto endFirst = qScopeGuard([&first] {
        first.kill();
        first.waitForFinished(10000);
    });
    // The first instance starts without keywords and is idle. Its search comes from the hand-over
    // that follows, so this test also covers an idle instance that accepts one.
    QVERIFY(!startFirstInstance(first, runtime, {}).isEmpty());
    // The hand-over that makes it busy, then one while it is.
    const Outcome busyMaker =
        runProgram({QStringLiteral("--jkt-keywords=love"), QStringLiteral("--jkt-pagelimit=3")},
                   instanceEnvironment(runtime), m_folder.path());
    QVERIFY2(busyMaker.failure.isEmpty(), qPrintable(busyMaker.failure));
    QCOMPARE(busyMaker.exitCode, 0);
    QCOMPARE(busyMaker.err, QByteArray());
    // The emulator must have seen the first search before the next start is made. Otherwise
    // "river" could reach an instance that is not busy yet and be accepted.
    QTRY_VERIFY_WITH_TIMEOUT(searchesFor(QStringLiteral("love")) >= 1, 30000);
    const QStringList riverArguments{QStringLiteral("--jkt-keywords=river"),
                                     QStringLiteral("--jkt-index=DVD")};
    const Outcome second = runProgram(riverArguments, instanceEnvironment(runtime), m_folder.path());
    QVERIFY2(second.failure.isEmpty(), qPrintable(second.failure));
    // The dropped record is no success: one line says so.
    QCOMPARE(second.exitCode, 1);
    // One line break means one line. It is checked by its parts and not through messagesOf(): the
    // arguments between blanks in the order given, and the message at the very end.
    QCOMPARE(second.err.count('\n'), 1);
    QVERIFY2(
        second.err.contains(" --jkt-keywords=river --jkt-index=DVD ") &&
            second.err.endsWith("The running instance did not take over these options: it is busy, or one "
                                "of them contains \"|\".\r\n"),
        second.err.constData());
    QCOMPARE(second.out, QByteArray());
    // A silent start tells its caller that the search went nowhere and nothing was saved.
    const QStringList silentArguments = riverArguments + QStringList{QStringLiteral("--jkt-silent=1"),
                                                                     QStringLiteral("--jkt-filename=r.jpg")};
    const Outcome silent = runProgram(silentArguments, instanceEnvironment(runtime), m_folder.path());
    QVERIFY2(silent.failure.isEmpty(), qPrintable(silent.failure));
    QCOMPARE(silent.exitCode, 1);
    QString error;
    const QStringList written =
        messagesOf(silent, QLocale(instanceEnvironment(runtime).value(QStringLiteral("LC_ALL"))),
                   silentArguments.join(QLatin1Char(' ')), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(written, QStringList{QStringLiteral(
                          "The running instance did not take over this search; no file was saved.")});
    // The filename was relative and the run's working directory was m_folder, so this is where a
    // wrongly saved cover would be.
    QVERIFY(!QFileInfo::exists(m_folder.filePath(QStringLiteral("r.jpg"))));

    // The first instance finishes its own search, thumbnails and all, and never searches for river.
    qsizetype seen = -1;
    // The loop ends when the number of requests has not changed over a pause of 1.5 seconds, or
    // after 30 seconds. Counts of 4, 9 and 9 would take two changes and one quiet pause. Starting
    // at -1 makes sure that it waits at least once.
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired() && m_server->requests().size() != seen;) {
        seen = m_server->requests().size();
        QTest::qWait(1500);
    }
    QVERIFY(seen > 1); // its thumbnails came
    QCOMPARE(first.state(), QProcess::Running);
    // This means something only after the log has gone quiet. Checked earlier, it would miss a
    // "river" search that the instance had put off until its own was done.
    QCOMPARE(searchesFor(QStringLiteral("river")), 0);
}

void TestEndToEnd::killedInstanceLeavesNothingInTheWay()
{
    QTemporaryDir runtime;
    QProcess crashed;
    QVERIFY(!startFirstInstance(crashed, runtime, {}).isEmpty());
    crashed.kill(); // its lock file and socket stay behind
    // The process must be gone before the next start. While it still lived, the new one could hand
    // over to it instead of becoming the first instance.
    QVERIFY(crashed.waitForFinished(10000));

    QProcess first;
    const auto endFirst = qScopeGuard([&first] {
        first.kill();
        first.waitForFinished(10000);
    });
    QVERIFY2(!startFirstInstance(first, runtime, {}).isEmpty(),
             "the next start did not become the first instance");
    const Outcome second =
        runProgram({QStringLiteral("--jkt-keywords=love")}, instanceEnvironment(runtime), m_folder.path());
    QVERIFY2(second.failure.isEmpty(), qPrintable(second.failure));
    QCOMPARE(second.exitCode, 0);
    // The second start has already ended with 0, but that alone does not show where its keywords
    // went. The logged search does, since the first instance started without keywords.
    QTRY_VERIFY_WITH_TIMEOUT(searchesFor(QStringLiteral("love")) > 0, 30000);
    QCOMPARE(first.state(), QProcess::Running);
}

void TestEndToEnd::recordsFromAnotherProcess_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<int>("pieceSize"); // 0: all at once
    QTest::addColumn<bool>("searches");

    // The fields are split at "|". The second is empty and still counts: 1, nothing, Music, love,
    // 1, amazon.com and Large make seven.
    QTest::newRow("seven fields") << QByteArray("1||Music|love|1|amazon.com|Large") << 0 << true;
    // The record has 32 bytes, and 36 with its length in front, so it goes out in twelve pieces.
    // The first holds only three of the four length bytes, so the receiver has to collect even the
    // length before it can use it.
    QTest::newRow("in pieces of three bytes") << QByteArray("1||Music|love|1|amazon.com|Large") << 3 << true;
    // The bar inside the keywords makes an eighth field. The instance must drop the record and not
    // guess which fields belong together.
    QTest::newRow("eight fields") << QByteArray("1||Music|lo|ve|1|amazon.com|Large") << 0 << false;
    // This record has the right seven fields and differs only in its size: 70000 letters put it
    // over 65536 bytes. If it is refused, the length is the reason.
    QTest::newRow("over 64 KiB") << QByteArray("1||Music|love " + QByteArray(70000, 'a') +
                                               "|1|amazon.com|Large")
                                 << 0 << false;
}

void TestEndToEnd::recordsFromAnotherProcess()
{
    QFETCH(QByteArray, record);
    QFETCH(int, pieceSize);
    // This flag hides the method searches() inside the test, so the checks below go through
    // searchesFor() and the server's own list.
    QFETCH(bool, searches);

    QTemporaryDir runtime;
    QProcess first;
    const auto endFirst = qScopeGuard([&first] {
        first.kill();
        first.waitForFinished(10000);
    });
    const QString socketPath = startFirstInstance(first, runtime, {});
    QVERIFY(!socketPath.isEmpty());

    // The record framed with its length, as a later start sends it.
    QByteArray framed(4, Qt::Uninitialized);
    // The length comes first as four bytes, highest first, and counts only the record: 32 becomes
    // 00 00 00 20. All four bytes are overwritten here, so the buffer could be created
    // uninitialized.
    qToBigEndian<quint32>(quint32(record.size()), framed.data());
    framed += record;
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    QVERIFY(socket.waitForConnected(5000));
    // mid() shortens the last piece when fewer bytes are left, and a count that runs past the end
    // just ends the loop. With a piece size of 0 the whole frame goes out in one step.
    for (qsizetype sent = 0; sent < framed.size();) {
        const qsizetype size = pieceSize > 0 ? pieceSize : framed.size();
        socket.write(framed.mid(sent, size));
        socket.waitForBytesWritten(5000);
        sent += size;
        // The pause gives the instance time to read each piece by itself. Without it, several
        // pieces could arrive together and the row would not test a split record.
        if (pieceSize > 0)
            QTest::qWait(20);
    }
    // Waiting here keeps the connection open while the instance reads the record. What it answers,
    // if anything, is not compared; the searches decide the result.
    socket.waitForReadyRead(5000);
    socket.disconnectFromServer();

    if (searches) {
        QTRY_VERIFY_WITH_TIMEOUT(searchesFor(QStringLiteral("love")) > 0, 30000);
    } else {
        // That nothing happens can only be shown by waiting for a while. The instance started
        // without keywords, so any request at all in this time would come from the refused record.
        QTest::qWait(1500);
        QCOMPARE(m_server->requests().size(), 0);
    }
    // A record that is refused must not bring the instance down either.
    QCOMPARE(first.state(), QProcess::Running);
}

void TestEndToEnd::silentSaveThroughAHostedCatalogue_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("keywords");
    // An invalid size means that the dimensions are not compared. The saved file must still load
    // as an image.
    QTest::addColumn<QSize>("savedSize");
    QTest::addColumn<bool>("onlyTheArchive"); // iTunes refuses as too frequent, Deezer finds nothing

    // The live catalogue's first album is iTunes' (1400 px, asked at 3000): its large picture.
    QTest::newRow("live") << "live" << "abbey" << QSize(1400, 1400) << false;
    // Deezer alone: no other source is asked, and the cover is Deezer's largest.
    QTest::newRow("live, Deezer alone") << "live:deezer" << "abbey" << QSize(1000, 1000) << false;
    // The Cover Art Archive's 1200 px thumbnail, reached through its redirects to the storage host.
    QTest::newRow("live, from the Cover Art Archive") << "live" << "abbey" << QSize(1200, 1200) << true;
    // The sample needs no network at all.
    QTest::newRow("sample") << "sample" << "salt" << QSize() << false;
}

void TestEndToEnd::silentSaveThroughAHostedCatalogue()
{
    QFETCH(QString, service);
    QFETCH(QString, keywords);
    QFETCH(QSize, savedSize);
    QFETCH(bool, onlyTheArchive);
    using Catalogue::SourceStandIn;
    SourceStandIn itunes(SourceStandIn::Kind::ITunes);
    SourceStandIn deezer(SourceStandIn::Kind::Deezer);
    SourceStandIn musicBrainz(SourceStandIn::Kind::MusicBrainz);
    QVERIFY(itunes.start());
    QVERIFY(deezer.start());
    QVERIFY(musicBrainz.start());
    // iTunes and MusicBrainz both know the album in each row. Which of them supplies the cover is
    // then decided by the setting and the faults, and the different picture sizes show which one
    // it was.
    itunes.setResults(QStringLiteral("abbey"), {SourceStandIn::Album{1, QStringLiteral("Abbey Road"),
                                                                     QStringLiteral("The Beatles")}});
    musicBrainz.setResults(QStringLiteral("abbey"), {SourceStandIn::Album{21, QStringLiteral("Abbey Road"),
                                                                          QStringLiteral("The Beatles")}});
    // For the archive row iTunes refuses and Deezer is left without results, so MusicBrainz is the
    // only source with an album to offer.
    if (onlyTheArchive) {
        itunes.setFaults(SourceStandIn::Faults::answering(429));
    } else {
        deezer.setResults(QStringLiteral("abbey"), {SourceStandIn::Album{11, QStringLiteral("Abbey Road"),
                                                                         QStringLiteral("The Beatles")},
                                                    SourceStandIn::Album{12, QStringLiteral("Abbey Lane"),
                                                                         QStringLiteral("Someone")}});
    }
    // The flag is written as 0 or 1 and keeps the two "live" rows apart: hosted-live-0.jpg and
    // hosted-live-1.jpg. The folder is shared between rows, so equal names would mix up their
    // results.
    const QString target = m_folder.filePath(QStringLiteral("hosted-%1-%2.jpg").arg(service).arg(onlyTheArchive));
    // A file already at this path would let the image checks pass although the run had saved
    // nothing.
    QFile::remove(target);

    // The addresses of the local sources are passed in each row, even for the sample. If the
    // program asked a source that the setting does not name, the counts below would show it.
    const Outcome outcome = runProgram(
        {QStringLiteral("--jkt-silent=1"), QStringLiteral("--jkt-keywords=") + keywords,
         QStringLiteral("--jkt-filename=") + target},
        environment({QStringLiteral("JACKETEER_SERVICE_URL=") + service, QStringLiteral("-JACKETEER_SUBSCRIPTION_ID"),
                     QStringLiteral("JACKETEER_ITUNES_URL=") + itunes.baseUrl().toString(),
                     QStringLiteral("JACKETEER_DEEZER_URL=") + deezer.baseUrl().toString(),
                     QStringLiteral("JACKETEER_MUSICBRAINZ_URL=") + musicBrainz.baseUrl().toString(),
                     QStringLiteral("JACKETEER_COVERARTARCHIVE_URL=") + musicBrainz.coverArtUrl().toString()}),
        m_folder.path());
    QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure));
    QCOMPARE(outcome.err, QByteArray());
    QCOMPARE(outcome.exitCode, 0);
    const QImage saved(target);
    QVERIFY(!saved.isNull());
    if (savedSize.isValid()) {
        QCOMPARE(saved.size(), savedSize);
    }
    // Expected searches for iTunes, Deezer and MusicBrainz are 1, 1, 1 for "live", 0, 1, 0 for
    // "live:deezer" and 0, 0, 0 for "sample". In the archive row the refused iTunes search still
    // counts once, so it must not be repeated.
    QCOMPARE(itunes.searchRequests(), service == u"live" ? 1 : 0);
    // This looks at requests of any kind and not just searches: a source that the setting leaves
    // out must not be contacted at all.
    QCOMPARE(itunes.requests().isEmpty(), service != u"live");
    QCOMPARE(deezer.searchRequests(), service.startsWith(u"live") ? 1 : 0);
    QCOMPARE(musicBrainz.searchRequests(), service == u"live" ? 1 : 0);
    QCOMPARE(musicBrainz.requests().isEmpty(), service != u"live");
    QVERIFY(m_server->requests().isEmpty()); // the emulator the other tests use was not asked
}

void TestEndToEnd::unknownLiveSourceStopsTheStart()
{
    const QString target = m_folder.filePath(QStringLiteral("unknown-source.jpg"));
    // One of the two names in the setting is valid. The program has to refuse the setting as a
    // whole and not go on with the source it knows.
    const Outcome outcome =
        runProgram({QStringLiteral("--jkt-silent=1"), QStringLiteral("--jkt-keywords=abbey"),
                    QStringLiteral("--jkt-filename=") + target},
                   environment({QStringLiteral("JACKETEER_SERVICE_URL=live:itunes,napster"),
                                QStringLiteral("-JACKETEER_SUBSCRIPTION_ID")}),
                   m_folder.path());
    QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure));
    QCOMPARE(outcome.exitCode, 1);
    // This message begins with the program's name and carries no stamp or argument text, so it is
    // compared as it stands and not passed through messagesOf().
    const QString err = QString::fromLocal8Bit(outcome.err);
    QVERIFY2(
        err.startsWith(QStringLiteral("jacketeer: The service setting \"live:itunes,napster\" (Endpoint, or "
                                      "JACKETEER_SERVICE_URL) cannot be used: there is no source named "
                                      "\"napster\" (the sources are itunes, deezer, musicbrainz)")),
        qPrintable(err));
    QVERIFY(!QFile::exists(target));
    // The program must not fall back to the emulator's catalogue when its own setting is refused.
    QVERIFY(m_server->requests().isEmpty());
}

void TestEndToEnd::stopSignalEndsASlowSearch_data()
{
    // The number also sets the expected exit code, 128 plus the signal: 130 for SIGINT (2) and 143
    // for SIGTERM (15).
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("silent");

    QTest::newRow("SIGTERM, window") << int(SIGTERM) << false;
    QTest::newRow("Ctrl+C, window") << int(SIGINT) << false;
    QTest::newRow("SIGTERM, silent") << int(SIGTERM) << true;
}

// A stop signal during a search of the hosted live catalogue whose sources never answer ends the
// program while the sources still hold its requests: they are cancelled, not waited for.
void TestEndToEnd::stopSignalEndsASlowSearch()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, silent);
    using Catalogue::SourceStandIn;
    SourceStandIn itunes(SourceStandIn::Kind::ITunes);
    SourceStandIn deezer(SourceStandIn::Kind::Deezer);
    QVERIFY(itunes.start());
    QVERIFY(deezer.start());
    SourceStandIn::Faults held;
    // The sources accept the searches but do not answer them, and waiting() tells how many they
    // hold. This keeps the program in the middle of its search until the signal comes.
    held.holdSearches = true;
    itunes.setFaults(held);
    deezer.setFaults(held);

    // The two held stand-ins only: no search leaves the machine.
    QStringList changes{QStringLiteral("JACKETEER_SERVICE_URL=live:itunes,deezer"), QStringLiteral("-JACKETEER_SUBSCRIPTION_ID"),
                        QStringLiteral("JACKETEER_ITUNES_URL=") + itunes.baseUrl().toString(),
                        QStringLiteral("JACKETEER_DEEZER_URL=") + deezer.baseUrl().toString()};
    QStringList arguments{QStringLiteral("--jkt-keywords=never")};
    if (silent)
        arguments += {QStringLiteral("--jkt-silent=1"), QStringLiteral("--jkt-filename=") + m_folder.filePath(QStringLiteral("never.jpg"))};
    else
        changes.append(QStringLiteral("QT_QPA_PLATFORM=offscreen"));
    // The process is handled directly and not through runProgram(), because the signal has to be
    // sent while it is still running.
    QProcess program;
    program.setProgram(QStringLiteral(JKT_PROGRAM));
    program.setArguments(arguments);
    program.setProcessEnvironment(environment(changes));
    program.setWorkingDirectory(m_folder.path());
    program.setStandardInputFile(QProcess::nullDevice());
    program.start();
    auto killer = qScopeGuard([&program] {
        program.kill();
        program.waitForFinished(10000);
    });
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    // Both sources must hold their search before the signal is sent. A signal that came earlier
    // would test a stop during the start and not one during a search. An early end of the program
    // also stops the wait and fails on the next line.
    QTRY_VERIFY_WITH_TIMEOUT((itunes.waiting() == 1 && deezer.waiting() == 1) || program.state() != QProcess::Running, 30000);
    QCOMPARE(program.state(), QProcess::Running);

    // The system call is used because QProcess offers only SIGTERM and SIGKILL, and one row needs
    // SIGINT. The program is a direct child, so the process number is its own.
    QCOMPARE(::kill(static_cast<pid_t>(program.processId()), signalNumber), 0);
    // The held fetches would run into their own 15 s limit; the program ends well before it.
    QVERIFY2(program.waitForFinished(10000), "the program did not end after the signal");
    // Qt reports a process that dies of a signal as a crash. A normal exit shows that the program
    // caught the signal and ended by itself with the code checked next.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 128 + signalNumber);
    // The sources still hold the searches: the program ended without them.
    QCOMPARE(itunes.waiting(), 1);
    QCOMPARE(deezer.waiting(), 1);
    // The program has already ended, so there is nothing left to kill. Until this point, a failed
    // check leaves the guard to end it.
    killer.dismiss();
}

// The tester needs no display because this main creates only a core application; the windows
// belong to the processes it starts. The moc file is included below because the class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
