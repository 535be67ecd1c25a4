// jacketeer-catalogue: runs the catalogue emulator until SIGINT or SIGTERM.
#include "CatalogueServer.h"
#include "Source.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <mutex>

#include <unistd.h>

namespace {

// The handler gets nothing but the signal number, so the pipe has to be global. main reads end 0
// and onSignal writes end 1; both stay -1 until main creates the pipe, which it does before
// installing the handler.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, where locks, allocation and stdio are forbidden. write() is among the
// few calls allowed there, so the real shutdown is left to main, which wakes up when the byte
// arrives.
void onSignal(int)
{
    const char byte = 1;
    // Nothing useful can be done here about a failed write; the variable only quiets the
    // unused-result warning.
    [[maybe_unused]] const auto written = write(g_signalPipe[1], &byte, 1);
}

// Ends the process with status 2. Callers rely on it not returning: the checks in main carry on
// below it without an else or a return.
[[noreturn]] void fail(const QString& message)
{
    std::fprintf(stderr, "jacketeer-catalogue: %s\n", qPrintable(message));
    std::exit(2);
}

// Reads an option as a decimal number, both bounds included. Text that does not convert as a
// whole, or does not fit 64 bits, clears ok and ends the program just as an out-of-range value
// does: with bounds 0 and 65535, both "80x" and "70000" are refused.
qint64 number(const QCommandLineParser& parser, const QString& name, qint64 min, qint64 max)
{
    bool ok = false;
    const QString text = parser.value(name);
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < min || value > max) {
        // The user's text is filled in last, so a percent sign with a digit in it is not taken for
        // a place marker.
        fail(QStringLiteral("--%1 needs a whole number from %2 to %3, not \"%4\"")
                 .arg(name)
                 .arg(min)
                 .arg(max)
                 .arg(text));
    }
    return value;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("jacketeer-catalogue"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Emulates the product catalogue service for Jacketeer."));
    parser.addHelpOption();
    // Registers an option that takes a value. The fallback given here is what the help shows and
    // what parser.value() returns when the option is absent; isSet() stays false in that case.
    const auto value = [&](const char* name, const char* help, const char* valueName,
                           const char* fallback = "") {
        parser.addOption({QString::fromLatin1(name), QString::fromLatin1(help),
                          QString::fromLatin1(valueName), QString::fromLatin1(fallback)});
    };
    const auto flag = [&](const char* name, const char* help) {
        parser.addOption({QString::fromLatin1(name), QString::fromLatin1(help)});
    };
    value("port", "Port to listen on; 0 picks a free one.", "N", "8080");
    value("bind", "Address to listen on.", "ADDR", "127.0.0.1");
    value("allow-host",
          "Also answer requests addressed to this name (NAME or NAME:PORT; may be given again). Others "
          "than the address listened on, localhost and webservices.LOCALE are refused with 403.",
          "NAME");
    value("catalogue", "JSON catalogue file instead of the built-in sample.", "FILE");
    QStringList variables;
    // Gathers the environment variables named by the registered sources for the help text of
    // --live. Either pointer of a source may be null, and is then skipped.
    for (const Catalogue::SourceDescription* source : Catalogue::registeredSources()) {
        for (const char* variable : {source->baseVariable, source->listingBaseVariable}) {
            if (variable) {
                variables.append(QLatin1Char('$') + QLatin1String(variable));
            }
        }
    }
    // qPrintable points into a temporary that lives until the end of this statement. That is long
    // enough because the lambda makes its own QString from the text before it returns.
    flag("live",
         qPrintable(QStringLiteral("Answer from the public catalogues instead of a catalogue file; base "
                                   "addresses from %1 when set.")
                        .arg(variables.join(QStringLiteral(", ")))));
    value("sources",
          qPrintable(
              QStringLiteral("With --live, ask only these sources, separated by commas (%1; default: all).")
                  .arg(Catalogue::knownSourceCodes().join(QStringLiteral(", ")))),
          "LIST");
    value("contact",
          "With --live, the contact address (e-mail or web) sent to the sources in the User-Agent "
          "(default: $JACKETEER_CONTACT, else the one built in).",
          "ADDRESS");
    value("subscription-id",
          "The only subscription identifier accepted (default: $JACKETEER_SUBSCRIPTION_ID; "
          "unset accepts any).",
          "ID");
    value("cache-dir", "Folder for rendered pictures (default: a temporary folder).", "DIR");
    value("latency", "Wait this long before every answer.", "MS");
    value("latency-jitter", "Add a random wait of up to this long to every answer.", "MS");
    value("status", "Answer every request with this HTTP status.", "CODE");
    flag("malformed-xml", "Send answers that are not well-formed XML.");
    flag("truncate", "Declare the full length, send half the body, close.");
    value("trickle", "Send answers one byte at a time, this far apart.", "MS");
    value("claimed-total", "Claim this many results in TotalResults/TotalPages.", "N");
    flag("empty-page", "Send no Item elements.");
    flag("omit-isvalid", "Leave out IsValid.");
    flag("omit-total-results", "Leave out TotalResults.");
    flag("omit-total-pages", "Leave out TotalPages.");
    flag("bad-image-height", "Image heights read \"tall\".");
    flag("broken-picture", "Serve pictures as bytes that are not a picture.");
    flag("drop-connection", "Close every connection before answering.");
    value("padding", "Pad every XML answer with this many bytes of white space.", "BYTES");
    // parse() is used rather than process(), which would report errors and exit by itself. This
    // way a bad command line gets the same prefix and exit status as every other failure here, but
    // --help has to be handled by hand below.
    if (!parser.parse(QCoreApplication::arguments())) {
        fail(parser.errorText());
    }
    // Comes before the checks of values and combinations, so --help works even next to a value
    // that would be refused. showHelp() exits.
    if (parser.isSet(QStringLiteral("help"))) {
        parser.showHelp(0);
    }
    if (!parser.positionalArguments().isEmpty()) {
        fail(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().constFirst()));
    }
    const auto isSet = [&](const char* name) {
        return parser.isSet(QString::fromLatin1(name));
    };
    // The fallback is returned without a range check. For the port it repeats the "8080"
    // registered above, since a registered default does not count as set; the two must be changed
    // together.
    const auto numberOf = [&](const char* name, qint64 min, qint64 max, qint64 fallback) {
        return isSet(name) ? number(parser, QString::fromLatin1(name), min, max) : fallback;
    };

    Catalogue::Faults faults;
    faults.latencyMs = static_cast<int>(numberOf("latency", 0, 600000, 0));
    faults.latencyJitterMs = static_cast<int>(numberOf("latency-jitter", 0, 600000, 0));
    // 0 lies outside the accepted range and so can only mean that no status was asked for.
    faults.httpStatus = static_cast<int>(numberOf("status", 200, 599, 0));
    faults.malformedXml = isSet("malformed-xml");
    faults.truncatedBody = isSet("truncate");
    faults.trickleDelayMs = static_cast<int>(numberOf("trickle", 0, 60000, 0));
    faults.claimedTotal = numberOf("claimed-total", 0, std::numeric_limits<qint64>::max() - 9, 0);
    faults.emptyItemPage = isSet("empty-page");
    faults.omitIsValid = isSet("omit-isvalid");
    faults.omitTotalResults = isSet("omit-total-results");
    faults.omitTotalPages = isSet("omit-total-pages");
    faults.badImageHeight = isSet("bad-image-height");
    faults.brokenPicture = isSet("broken-picture");
    faults.dropConnection = isSet("drop-connection");
    // The upper bound is 4294967296, which needs the 64-bit 1: shifting a plain int by 32 is
    // undefined.
    faults.paddingBytes = numberOf("padding", 0, qint64{1} << 32, 0);
    const int port = static_cast<int>(numberOf("port", 0, 65535, 8080));

    Catalogue::ServerOptions options;
    options.live = isSet("live");
    if (options.live && isSet("catalogue")) {
        fail(QStringLiteral("--live and --catalogue cannot be used together"));
    }
    // The environment is read first so that --sources and --contact, handled next, override what
    // it gave. Reading it later would wipe out their values.
    options.liveOptions = Catalogue::LiveOptions::fromEnvironment();
    if (isSet("sources")) {
        QString error;
        if (!options.live) {
            fail(QStringLiteral("--sources needs --live"));
        }
        if (!Catalogue::parseSourceList(parser.value(QStringLiteral("sources")), &options.liveOptions.sources,
                                        &error)) {
            fail(QStringLiteral("--sources: %1").arg(error));
        }
    }
    // Unlike --sources, this does not insist on --live, but the address is checked either way,
    // after surrounding blanks are removed.
    if (isSet("contact")) {
        options.liveOptions.contact = parser.value(QStringLiteral("contact")).trimmed();
        if (!Catalogue::isUsableContact(options.liveOptions.contact)) {
            fail(QStringLiteral(
                     "--contact: \"%1\" is not an e-mail or web address that can be sent (printable, "
                     "no blanks or brackets, not at an example domain)")
                     .arg(options.liveOptions.contact));
        }
    }
    // Only requests addressed to this server are answered: a web page cannot drive it through a
    // name rebound to this address.
    options.ownHostOnly = true;
    for (const QString& host : parser.values(QStringLiteral("allow-host"))) {
        if (host.trimmed().isEmpty()) {
            fail(QStringLiteral("--allow-host needs a name"));
        }
        options.allowedHosts.append(host.trimmed());
    }
    options.catalogueFile = parser.value(QStringLiteral("catalogue"));
    options.imageCacheDir = parser.value(QStringLiteral("cache-dir"));
    // Decided by whether the option was given, not by its content, so an option on the command
    // line wins over the variable whatever its value.
    options.subscriptionId = isSet("subscription-id") ? parser.value(QStringLiteral("subscription-id"))
                                                      : qEnvironmentVariable("JACKETEER_SUBSCRIPTION_ID");
    options.requestLogLimit = 1000; // the console is the log here

    // Faults and observer are both in place before start(), so the very first request already
    // meets them.
    Catalogue::Server server(options);
    server.setFaults(faults);
    // Static, so the observer can use it without capturing it. It keeps a request line and the
    // start-up message from mixing; each is flushed at once, so a reader at the other end of a
    // pipe sees it without delay.
    static std::mutex outputMutex;
    server.setRequestObserver([](const Catalogue::LoggedRequest& request) {
        const std::lock_guard lock(outputMutex);
        std::fprintf(stdout, "%s\n", request.logLine().toUtf8().constData());
        std::fflush(stdout);
    });
    if (!server.start(parser.value(QStringLiteral("bind")), port)) {
        fail(server.errorString());
    }
    if (server.reachableFromNetwork()) {
        std::fprintf(stderr,
                     "jacketeer-catalogue: warning: listening on %s, so the catalogue is reachable from the "
                     "network\n",
                     qPrintable(parser.value(QStringLiteral("bind"))));
    }
    {
        // Printed only after start() has succeeded, because with port 0 the real port is not known
        // earlier.
        const std::lock_guard lock(outputMutex);
        std::fprintf(stdout, "%s listening on %s (address template %s)\n",
                     options.live ? "Live catalogue" : "Catalogue emulator", qPrintable(server.baseUrl()),
                     qPrintable(server.serviceUrlTemplate()));
        std::fflush(stdout);
    }

    // Wait for a signal on the main thread; the handler only writes to a pipe.
    if (pipe(g_signalPipe) != 0) {
        fail(QStringLiteral("cannot create a pipe"));
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    char byte = 0;
    // Blocks until the handler's byte arrives. A signal can also interrupt the read itself, which
    // then fails with EINTR; the loop reads again and finds the byte waiting.
    while (read(g_signalPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    server.stop();
    std::fprintf(stdout, "Catalogue emulator stopped\n");
    return 0;
}
