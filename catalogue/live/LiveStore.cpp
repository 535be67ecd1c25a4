#include "LiveStore.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>

#ifndef JKT_VERSION
#define JKT_VERSION "0"
#endif
#ifndef JKT_CONTACT
#define JKT_CONTACT ""
#endif

namespace Catalogue {

namespace {

constexpr qsizetype MaxResultSets = 64;
constexpr int MaxKeywordCharacters = 300;
// A result one of whose sources failed is kept only for the pages of the search that asked for it.
constexpr qint64 PartialResultSeconds = 5 * 60;
// Kept of the page's budget for writing the answer.
constexpr std::chrono::milliseconds AnswerMargin{500};

constexpr qint64 FirstCooldownSeconds = 5 * 60;
constexpr qint64 LongestCooldownSeconds = 60 * 60;

// "in 5 minutes, at 14:05": when a source that refused is asked again.
QString whenAgain(qint64 until, qint64 now)
{
    const qint64 minutes = std::max<qint64>(1, (until - now + 59) / 60);
    return QStringLiteral("in %1 minute%2, at %3")
        .arg(minutes)
        .arg(minutes == 1 ? QString() : QStringLiteral("s"))
        .arg(QDateTime::fromSecsSinceEpoch(until).toString(QStringLiteral("HH:mm")));
}

LiveOptions withDefaults(LiveOptions options)
{
    if (options.userAgent.isEmpty()) {
        options.userAgent = userAgentFor(options.contact);
    }
    return options;
}

// How long a busy source (HTTP 503) is left alone: as its Retry-After says (seconds or an HTTP
// date), within reason, else a short cooldown.
std::chrono::milliseconds busyFor(const QString& retryAfter)
{
    constexpr std::chrono::seconds ShortCooldown{2};
    constexpr std::chrono::seconds LongestWait{120};
    const QString text = retryAfter.trimmed();
    bool number = false;
    const qint64 seconds = text.toLongLong(&number);
    if (number && seconds >= 0) {
        return std::chrono::seconds(std::min<qint64>(seconds, LongestWait.count()));
    }
    QDateTime at = QLocale::c().toDateTime(text, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (at.isValid()) {
        at.setTimeSpec(Qt::UTC);
        const qint64 ms = QDateTime::currentDateTimeUtc().msecsTo(at);
        return std::chrono::milliseconds(
            std::clamp<qint64>(ms, 0, std::chrono::milliseconds(LongestWait).count()));
    }
    return ShortCooldown;
}

// A refusal's own words: its error text when it is JSON with one, else its text without markup;
// one short line.
QString refusalText(const QByteArray& body)
{
    const QByteArray head = body.left(8 * 1024); // markup is stripped in time linear in it, near enough
    const QJsonDocument json = QJsonDocument::fromJson(head);
    QString text;
    if (json.isObject() && json.object().value(QStringLiteral("error")).isString()) {
        text = json.object().value(QStringLiteral("error")).toString();
    } else {
        static const QRegularExpression markup(
            QStringLiteral("<(script|style)\\b.*?</\\1\\s*>|<!--.*?-->|<[^>]*>"),
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
        text = QString::fromUtf8(head).replace(markup, QStringLiteral(" "));
    }
    text = cleanText(text, 1000);
    return text.size() > 200 ? text.left(199) + QChar(0x2026) : text;
}

} // namespace

bool isUsableContact(const QString& contact)
{
    if (contact.isEmpty() || contact.size() > 200) {
        return false;
    }
    for (const QChar c : contact) {
        // Printable ASCII, no parentheses: it is sent inside a comment of the header.
        if (c.unicode() < 0x21 || c.unicode() > 0x7e || c == u'(' || c == u')') {
            return false;
        }
    }
    QString host = contact;
    if (contact.contains(QStringLiteral("://"))) {
        host = QUrl(contact, QUrl::StrictMode).host();
    } else if (contact.contains(u'@')) {
        host = contact.section(u'@', -1);
    }
    host = host.toLower();
    while (host.endsWith(u'.')) {
        host.chop(1);
    }
    if (host.isEmpty() || !host.contains(u'.')) {
        return false;
    }
    // The names reserved for examples and tests (RFC 2606, RFC 6761).
    for (const QString& reserved :
         {QStringLiteral("example.org"), QStringLiteral("example.com"), QStringLiteral("example.net")}) {
        if (host == reserved || host.endsWith(u'.' + reserved)) {
            return false;
        }
    }
    const QString top = host.section(u'.', -1);
    return top != u"example" && top != u"invalid" && top != u"test" && top != u"localhost";
}

QByteArray userAgentFor(const QString& userContact)
{
    const QByteArray name = "Jacketeer/" JKT_VERSION;
    for (const QString& contact : {userContact.trimmed(), QStringLiteral(JKT_CONTACT).trimmed()}) {
        if (isUsableContact(contact)) {
            return name + " ( " + contact.toLatin1() + " )";
        }
    }
    return name;
}

namespace {

UpstreamOptions upstreamOptions(const LiveOptions& options)
{
    UpstreamOptions upstream;
    upstream.userAgent = options.userAgent;
    upstream.connectionsPerHost = std::max(1, options.pictureProbesAtOnce);
    upstream.caFile = options.caFile;
    upstream.routes = options.routes;
    upstream.lookUp = options.lookUp;
    return upstream;
}

// The answer to a request whose search another request holds past its budget.
StorePage stillBeingAsked()
{
    StorePage page;
    page.outcome = StorePage::Outcome::ServiceError;
    page.errorCode = QStringLiteral("Live.TimedOut");
    page.errorMessage =
        QStringLiteral("The same search is still being asked of the sources; try again in a moment.");
    return page;
}

// A message that begins with a service's name is a sentence too.
QString sentence(const QString& message)
{
    return message.left(1).toUpper() + message.mid(1);
}

// How a transfer that brought no answer to judge is told, alike for a source's searches and its
// front pictures: the cause and a sentence naming the service; nothing once a status line came.
struct TransferFailure {
    QString cause;
    QString message;
};
std::optional<TransferFailure> transferFailure(const QString& name, const FetchResult& fetched)
{
    const auto told = [&](const char* cause, const QString& wording) {
        return TransferFailure{QString::fromLatin1(cause), sentence(wording.arg(name, fetched.detail))};
    };
    switch (fetched.outcome) {
    case FetchResult::Outcome::Unreachable:
        return told("Unreachable", QStringLiteral("%1 could not be reached: %2."));
    case FetchResult::Outcome::TimedOut:
    case FetchResult::Outcome::Stopped:
        return told("TimedOut", QStringLiteral("%1 did not answer in time: %2."));
    case FetchResult::Outcome::TooLarge:
    case FetchResult::Outcome::BadRedirect:
        return told("BadAnswer", QStringLiteral("%1 sent an answer that was not used: %2."));
    case FetchResult::Outcome::Ok:
        break;
    }
    return std::nullopt;
}

bool usableBase(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty() &&
           url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

} // namespace

struct LiveStore::ResultSet {
    std::timed_mutex mutex;
    bool built = false;
    bool partial = false; // a source failed: asked again soon
    qint64 builtAt = 0;
    QList<LiveEntry> entries;
    // Served without a source still working: once it is done, the next search (page 1 asked again)
    // builds the set anew, with its answer from the cache.
    std::shared_ptr<Gathering> late;
    quint64 generation = 0;           // counts the builds
    std::shared_ptr<ReadAhead> ahead; // the sizes of the next pages, read while a page is served
};

// The sizes of the entries from..to of one build, read in the background on copies and written
// back once all are read; a page among them waits for it rather than reading them again.
struct LiveStore::ReadAhead {
    qsizetype from = 0;
    qsizetype to = 0;
    quint64 generation = 0;
    std::mutex mutex;
    std::condition_variable over;
    bool done = false;

    void finish()
    {
        std::lock_guard lock(mutex);
        done = true;
        over.notify_all();
    }
    void waitUntil(UpstreamClock::time_point until)
    {
        std::unique_lock lock(mutex);
        over.wait_until(lock, until, [this] { return done; });
    }
};

// The sizes read while a build waits for a slower source, by picture address (-1: unusable); the
// page waits for the reads still running rather than making them again.
struct LiveStore::EarlySizes {
    std::mutex mutex;
    std::condition_variable over;
    int running = 0;
    QSet<QString> asked; // read or being read
    QHash<QString, std::pair<int, int>> known;

    void waitUntil(UpstreamClock::time_point until)
    {
        std::unique_lock lock(mutex);
        over.wait_until(lock, until, [this] { return running == 0; });
    }
    // Fills in the sizes read; a page's own read then reads only the rest.
    void fill(QList<LiveEntry>* entries)
    {
        std::lock_guard lock(mutex);
        for (LiveEntry& entry : *entries) {
            for (QList<PictureCandidate>& candidates : entry.pictures) {
                for (PictureCandidate& candidate : candidates) {
                    const auto found = known.constFind(candidate.url);
                    if (candidate.width == 0 && found != known.constEnd()) {
                        candidate.width = found->first;
                        candidate.height = found->second;
                    }
                }
            }
        }
    }
};

// One build's searches, one thread each; a search the page was served without goes on after it.
struct LiveStore::Gathering {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<SourceResult>> results;
    std::vector<Clock::time_point> doneAt;
    qsizetype running = 0;

    bool finished()
    {
        std::lock_guard lock(mutex);
        return running == 0;
    }
};

struct LiveStore::Job {
    std::thread thread;
    std::atomic<bool> over = false;
};

struct LiveStore::SourceResult {
    bool ok = false;
    QString errorCode;
    QString errorMessage;
    QList<LiveEntry> entries;
    qint64 reported = 0;
    int received = 0;
    bool partial = false; // ok, but a part of it failed: kept briefly, like a failed source
    bool hasNext = false; // a source that pages: where its next batch starts, see ParsedAnswer
    qint64 nextIndex = -1;
};

struct LiveStore::Asked {
    explicit Asked(std::unique_ptr<Source> asked, int maxPaceWaitMs)
        : source(std::move(asked))
        , pacer(source->settings().paceRequests, source->settings().paceWindowMs, maxPaceWaitMs)
    {
    }

    std::unique_ptr<Source> source;
    Pacer pacer;
    Cooldown cooldown;
    // Pages served without it in a row, and until when it is not waited for at all.
    std::mutex lateMutex;
    int missedGraces = 0;
    qint64 slowUntil = 0;
};

qint64 LiveStore::Cooldown::until(qint64 now)
{
    std::lock_guard lock(m_mutex);
    return now < m_until ? m_until : 0;
}

qint64 LiveStore::Cooldown::start(qint64 now)
{
    std::lock_guard lock(m_mutex);
    m_seconds = m_seconds == 0 ? FirstCooldownSeconds : std::min(2 * m_seconds, LongestCooldownSeconds);
    m_until = now + m_seconds;
    return m_until;
}

void LiveStore::Cooldown::reset()
{
    std::lock_guard lock(m_mutex);
    m_seconds = 0;
    m_until = 0;
}

LiveOptions LiveOptions::fromEnvironment()
{
    LiveOptions options;
    const auto overrideBase = [](const char* variable, QUrl* base, bool* overridden) {
        const QString value = variable ? qEnvironmentVariable(variable) : QString();
        if (!value.isEmpty()) {
            *base = QUrl(value, QUrl::StrictMode);
            *overridden = true;
        }
    };
    for (const SourceDescription* description : registeredSources()) {
        SourceSettings& settings = options.source(sourceKey(*description));
        overrideBase(description->baseVariable, &settings.base, &settings.baseOverridden);
        overrideBase(description->listingBaseVariable, &settings.listingBase,
                     &settings.listingBaseOverridden);
    }
    options.contact = qEnvironmentVariable("JACKETEER_CONTACT");
    return options;
}

LiveStore::LiveStore(LiveOptions options)
    : m_options(withDefaults(std::move(options)))
    , m_upstream(upstreamOptions(m_options))
    , m_sizes(m_upstream, m_cache, m_options.pictureLimits, m_options.pictureProbesAtOnce,
              [this](SourceId id) -> const PictureRule& { return picturesOf(id); })
{
    for (std::unique_ptr<Source>& source : makeSources(m_options)) {
        m_sources.push_back(std::make_unique<Asked>(std::move(source), m_options.maxPaceWaitMs));
        // Every process of the user shares the pace, through the cache while it is open.
        m_sources.back()->pacer.share(&m_cache, m_sources.back()->source->code());
    }
}

LiveStore::~LiveStore()
{
    // The searches that went on after their page end at once, before what they use goes.
    m_upstream.stop();
    std::vector<std::unique_ptr<Job>> jobs;
    {
        std::lock_guard lock(m_jobsMutex);
        jobs = std::move(m_jobs);
    }
    for (const std::unique_ptr<Job>& job : jobs) {
        job->thread.join();
    }
}

bool LiveStore::startJob(const std::function<void()>& work)
{
    std::lock_guard lock(m_jobsMutex);
    // The jobs that are over are joined here, so their threads never pile up.
    std::erase_if(m_jobs, [](const std::unique_ptr<Job>& job) {
        if (!job->over) {
            return false;
        }
        job->thread.join();
        return true;
    });
    auto job = std::make_unique<Job>();
    Job* const running = job.get();
    try {
        job->thread = std::thread([running, work] {
            work();
            running->over = true;
        });
    } catch (const std::system_error&) {
        return false; // no thread to spare: the caller does without
    }
    m_jobs.push_back(std::move(job));
    return true;
}

std::vector<std::optional<LiveStore::SourceResult>>
LiveStore::gather(const QList<Asked*>& asked, const StoreQuery& q, Clock::time_point searchEnd,
                  Clock::time_point answerEnd, std::shared_ptr<Gathering>* late,
                  std::shared_ptr<EarlySizes>* early)
{
    const auto gathering = std::make_shared<Gathering>();
    const size_t count = static_cast<size_t>(asked.size());
    gathering->results.resize(count);
    gathering->doneAt.resize(count);
    gathering->running = asked.size();
    std::vector<bool> slow(count);
    const qint64 at = now();
    for (size_t i = 0; i < count; ++i) {
        {
            std::lock_guard lock(asked[i]->lateMutex);
            slow[i] = asked[i]->slowUntil > at;
        }
        const auto work = [this, q, searchEnd, gathering, i, source = asked[static_cast<qsizetype>(i)]] {
            SourceResult result = search(*source, q, searchEnd);
            std::lock_guard lock(gathering->mutex);
            gathering->results[i] = std::move(result);
            gathering->doneAt[i] = Clock::now();
            --gathering->running;
            gathering->changed.notify_all();
        };
        if (!startJob(work)) {
            work(); // asked in turn instead
        }
    }
    // Every source is waited for until one has found albums; from then on a source still working
    // gets the grace, one remembered as slow nothing.
    const auto grace = std::chrono::milliseconds(std::max(0, m_options.graceMs));
    qsizetype readFor = 0; // the sources done when the sizes were last read early
    std::unique_lock lock(gathering->mutex);
    while (gathering->running > 0 && Clock::now() < answerEnd) {
        std::optional<Clock::time_point> albumsAt;
        bool waited = false;
        for (size_t i = 0; i < count; ++i) {
            const std::optional<SourceResult>& r = gathering->results[i];
            if (r && !r->entries.isEmpty() && (!albumsAt || gathering->doneAt[i] < *albumsAt)) {
                albumsAt = gathering->doneAt[i];
            }
            waited = waited || (!r && !slow[i]);
        }
        if (!albumsAt) {
            gathering->changed.wait_until(lock, answerEnd);
            continue;
        }
        const Clock::time_point until = std::min(answerEnd, *albumsAt + grace);
        if (!waited || Clock::now() >= until) {
            break;
        }
        const qsizetype done = static_cast<qsizetype>(count) - gathering->running;
        if (done != readFor) {
            // The grace is spent reading the sizes the page will most likely need: its entries
            // as listed from the results in so far.
            readFor = done;
            QList<QList<LiveEntry>> lists;
            for (const std::optional<SourceResult>& r : gathering->results) {
                if (r) {
                    lists.append(r->entries);
                }
            }
            lock.unlock();
            const qsizetype first = static_cast<qsizetype>(q.page - 1) * PageSize;
            const QList<LiveEntry> listed = bestMatchesFirst(mergeResults(lists), q.keywords);
            if (first >= 0 && first < listed.size()) {
                if (!*early) {
                    *early = std::make_shared<EarlySizes>();
                }
                readEarly(*early, listed.mid(first, PageSize), answerEnd);
            }
            lock.lock();
            continue;
        }
        gathering->changed.wait_until(lock, until);
    }
    std::vector<std::optional<SourceResult>> results = gathering->results;
    for (size_t i = 0; i < count; ++i) {
        std::lock_guard sourceLock(asked[i]->lateMutex);
        if (results[i]) {
            asked[i]->missedGraces = 0;
        } else if (!slow[i] && ++asked[i]->missedGraces >= m_options.slowAfterMissedGraces) {
            // Its answer is still fetched and kept for later searches; the next ones do not wait for it.
            asked[i]->missedGraces = 0;
            asked[i]->slowUntil = at + m_options.slowForSeconds;
        }
    }
    if (gathering->running > 0) {
        *late = gathering;
    }
    return results;
}

void LiveStore::readEarly(const std::shared_ptr<EarlySizes>& early, QList<LiveEntry> entries,
                          Clock::time_point budgetEnd)
{
    QSet<QString> mine;
    {
        std::lock_guard lock(early->mutex);
        for (LiveEntry& entry : entries) {
            for (QList<PictureCandidate>& candidates : entry.pictures) {
                for (PictureCandidate& candidate : candidates) {
                    if (candidate.width != 0) {
                        continue;
                    }
                    if (const auto found = early->known.constFind(candidate.url);
                        found != early->known.constEnd()) {
                        candidate.width = found->first;
                        candidate.height = found->second;
                    } else if (early->asked.contains(candidate.url)) {
                        candidate.width = -1; // an earlier call reads it: left out here
                    } else {
                        early->asked.insert(candidate.url);
                        mine.insert(candidate.url);
                    }
                }
            }
        }
        if (mine.isEmpty()) {
            return;
        }
        ++early->running;
    }
    const bool started = startJob([this, early, budgetEnd, mine, entries = std::move(entries)]() mutable {
        QList<LiveEntry*> read;
        for (LiveEntry& entry : entries) {
            read.append(&entry);
        }
        m_sizes.read(read, budgetEnd, PictureSizes::Boxes::Largest);
        std::lock_guard lock(early->mutex);
        for (const LiveEntry& entry : std::as_const(entries)) {
            for (const QList<PictureCandidate>& candidates : entry.pictures) {
                for (const PictureCandidate& candidate : candidates) {
                    if (candidate.width != 0 && mine.contains(candidate.url)) {
                        early->known.insert(candidate.url, {candidate.width, candidate.height});
                    }
                }
            }
        }
        --early->running;
        early->over.notify_all();
    });
    if (!started) {
        std::lock_guard lock(early->mutex);
        --early->running; // the page reads them itself
        early->asked -= mine;
    }
}

void LiveStore::stop()
{
    m_upstream.stop();
}

void LiveStore::resume()
{
    m_upstream.resume();
}

Upstream::Counts LiveStore::upstreamCounts() const
{
    return m_upstream.counts();
}

bool LiveStore::open(QString* error)
{
    QStringList chosen;
    if (!m_options.sources.isEmpty() && !parseSourceList(m_options.sources.join(u','), &chosen, error)) {
        return false;
    }
    for (const std::unique_ptr<Asked>& asked : m_sources) {
        const Source& source = *asked->source;
        const SourceSettings& settings = source.settings();
        QString service = source.serviceName();
        QUrl base = settings.base;
        if (usableBase(base) && !settings.listingBase.isEmpty() && !usableBase(settings.listingBase)) {
            service = source.listingName();
            base = settings.listingBase;
        }
        if (!usableBase(base)) {
            *error = QStringLiteral("%1 address \"%2\" is not an http or https address")
                         .arg(service.left(1).toUpper() + service.mid(1), base.toString());
            return false;
        }
    }
    QString folder = m_options.cacheFolder;
    if (folder.isEmpty()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Jacketeer");
    }
    QString cacheError;
    // Without a cache every search asks the sources again, which is slower but still right.
    m_cache.open(folder, m_options.cacheLimits, m_options.clock, &cacheError);
    return true;
}

QString LiveStore::cacheFile() const
{
    return m_cache.fileName();
}

qint64 LiveStore::now() const
{
    return m_options.clock ? m_options.clock() : QDateTime::currentSecsSinceEpoch();
}

std::shared_ptr<LiveStore::ResultSet> LiveStore::resultSet(const QString& key)
{
    std::lock_guard lock(m_setsMutex);
    auto found = m_sets.find(key);
    if (found != m_sets.end()) {
        return found->second;
    }
    if (static_cast<qsizetype>(m_sets.size()) >= MaxResultSets) {
        // The oldest built set goes; one being built is in use and stays.
        auto oldest = m_sets.end();
        for (auto it = m_sets.begin(); it != m_sets.end(); ++it) {
            std::unique_lock setLock(it->second->mutex, std::try_to_lock);
            if (setLock.owns_lock() && (oldest == m_sets.end() || it->second->builtAt < oldest->second->builtAt)) {
                oldest = it;
            }
        }
        if (oldest != m_sets.end()) {
            m_sets.erase(oldest);
        }
    }
    auto set = std::make_shared<ResultSet>();
    m_sets.emplace(key, set);
    return set;
}

LiveStore::SourceResult LiveStore::ask(Asked& asked, const QUrl& url, const QString& searchIndex,
                                       Clock::time_point budgetEnd)
{
    const Source& source = *asked.source;
    SourceResult result;
    const QString name = source.name();
    const QString code = source.code();
    const auto parse = [&](const QByteArray& body) { return source.read(body, searchIndex); };
    const auto fail = [&](const QString& cause, const QString& message) {
        result.errorCode = code + QLatin1Char('.') + cause;
        result.errorMessage = sentence(message);
        return result;
    };
    const auto accept = [&](const ParsedAnswer& parsed) {
        result.ok = true;
        result.entries = parsed.entries;
        result.reported = parsed.reported;
        result.received = parsed.received;
        result.hasNext = parsed.hasNext;
        result.nextIndex = parsed.nextIndex;
        return result;
    };
    const QString key = url.toString(QUrl::FullyEncoded);
    if (const std::optional<QByteArray> cached = m_cache.answer(key)) {
        const ParsedAnswer parsed = parse(*cached);
        if (parsed.ok) {
            return accept(parsed);
        }
    }
    if (source.coolsDownAfterThrottle()) {
        const qint64 until = asked.cooldown.until(now());
        if (until > 0) {
            return fail(QStringLiteral("Throttled"),
                        QStringLiteral("%1 refused searches as too frequent; Jacketeer asks it again %2.")
                            .arg(name, whenAgain(until, now())));
        }
    }
    // A busy source (MusicBrainz's 503) is left alone as long as it asks, then asked again, twice at
    // most and within the page's budget; every process of the user waits as long (the pacer's hold).
    FetchResult fetched;
    Clock::time_point busyUntil;
    for (int tries = 0;; ++tries) {
        if (!asked.pacer.acquire(
                [&](Clock::time_point until) { return until < budgetEnd && m_upstream.sleepUntil(until); })) {
            if (tries > 0) {
                break; // the last refusal is the answer
            }
            return fail(
                QStringLiteral("Throttled"),
                QStringLiteral("Jacketeer asked %1 as often as its limit allows; try again in a minute.")
                    .arg(name));
        }
        fetched = m_upstream.fetch(url, m_options.searchLimits, budgetEnd, {{"Accept", "application/json"}});
        const bool busy = fetched.outcome == FetchResult::Outcome::Ok && fetched.httpStatus == 503 &&
                          source.isThrottle(503) && !source.coolsDownAfterThrottle();
        if (!busy) {
            break;
        }
        busyUntil = Clock::now() + busyFor(fetched.retryAfter);
        asked.pacer.holdUntil(busyUntil);
        if (tries >= 2 || busyUntil >= budgetEnd) {
            break;
        }
    }
    if (const std::optional<TransferFailure> failure = transferFailure(name, fetched)) {
        return fail(failure->cause, failure->message);
    }
    if (source.isThrottle(fetched.httpStatus)) {
        if (source.coolsDownAfterThrottle()) {
            // Such a refusal lasts: asking again at once only prolongs it.
            const qint64 until = asked.cooldown.start(now());
            return fail(QStringLiteral("Throttled"),
                        QStringLiteral("%1 refused the search as too frequent (HTTP %2); Jacketeer asks it again %3.")
                            .arg(name)
                            .arg(fetched.httpStatus)
                            .arg(whenAgain(until, now())));
        }
        if (busyUntil > Clock::now()) {
            const auto seconds = std::chrono::ceil<std::chrono::seconds>(busyUntil - Clock::now()).count();
            return fail(
                QStringLiteral("Throttled"),
                QStringLiteral("%1 is busy and refused the search (HTTP %2); it may be asked again in %3 s.")
                    .arg(name)
                    .arg(fetched.httpStatus)
                    .arg(seconds));
        }
        return fail(QStringLiteral("Throttled"),
                    QStringLiteral("%1 refused the search as too frequent (HTTP %2); try again in a minute.")
                        .arg(name)
                        .arg(fetched.httpStatus));
    }
    if (source.coolsDownAfterThrottle() && fetched.httpStatus == 200) {
        asked.cooldown.reset();
    }
    if (fetched.httpStatus != 200) {
        const QString text = refusalText(fetched.body);
        return fail(QStringLiteral("Refused"),
                    text.isEmpty()
                        ? QStringLiteral("%1 refused the search (HTTP %2).").arg(name).arg(fetched.httpStatus)
                        : QStringLiteral("%1 refused the search (HTTP %2): %3")
                              .arg(name)
                              .arg(fetched.httpStatus)
                              .arg(text.endsWith(u'.') ? text : text + u'.'));
    }
    const ParsedAnswer parsed = parse(fetched.body);
    if (!parsed.ok) {
        const QString message = parsed.errorCause == u"BadAnswer"
                                    ? QStringLiteral("%1 sent an answer that was not used: %2.")
                                    : QStringLiteral("%1 refused the search: %2.");
        return fail(parsed.errorCause, message.arg(name, parsed.errorText));
    }
    m_cache.storeAnswer(key, fetched.body);
    return accept(parsed);
}

LiveStore::SourceResult LiveStore::search(Asked& source, const StoreQuery& q, Clock::time_point budgetEnd)
{
    SourceResult result = source.source->pages() ? searchInBatches(source, q, budgetEnd) : searchInTurn(source, q, budgetEnd);
    if (result.ok) {
        readFronts(*source.source, &result, budgetEnd);
    }
    return result;
}

void LiveStore::readFronts(const Source& source, SourceResult* result, Clock::time_point budgetEnd)
{
    QList<LiveEntry>& entries = result->entries;
    if (source.frontBoxes().isEmpty()) {
        return;
    }
    // No more fronts than results were asked for, whatever the answer held.
    const qsizetype most = std::max(source.settings().batch, source.settings().maxResults);
    if (most > 0 && entries.size() > most) {
        entries.resize(most);
    }
    std::vector<PictureSizes::FrontRead> reads(static_cast<size_t>(entries.size()));
    LiveEntry* const held = entries.data(); // detached once, before the workers share it
    // Every chain at once, each hop as soon as its own previous one is done; the connections kept
    // per host bound how many reach one host together.
    atOnce(entries.size(), static_cast<int>(entries.size()), [&](qsizetype i) {
        reads[static_cast<size_t>(i)] = m_sizes.readFront(source, &held[i], budgetEnd);
    });
    const auto missed = std::find_if(reads.begin(), reads.end(), [](const PictureSizes::FrontRead& r) {
        return r.outcome == PictureSizes::Front::Missed;
    });
    if (missed != reads.end()) {
        // Asked again soon; when no front was told at all, the source as a whole failed.
        result->partial = true;
        if (std::all_of(reads.begin(), reads.end(), [](const PictureSizes::FrontRead& r) {
                return r.outcome == PictureSizes::Front::Missed;
            })) {
            const FetchResult& miss = missed->miss;
            std::optional<TransferFailure> failure = transferFailure(source.listingName(), miss);
            if (!failure) {
                failure = TransferFailure{source.isThrottle(miss.httpStatus) ? QStringLiteral("Throttled")
                                                                             : QStringLiteral("Refused"),
                                          sentence(QStringLiteral("%1 refused the front pictures (HTTP %2).")
                                                       .arg(source.listingName())
                                                       .arg(miss.httpStatus))};
            }
            result->ok = false;
            result->entries.clear();
            result->errorCode = source.listingCode() + QLatin1Char('.') + failure->cause;
            result->errorMessage = failure->message;
            return;
        }
    }
    QList<LiveEntry> kept;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (reads[static_cast<size_t>(i)].outcome == PictureSizes::Front::Found) {
            kept.append(std::move(entries[i]));
        }
    }
    entries = std::move(kept);
}

LiveStore::SourceResult LiveStore::searchInTurn(Asked& source, const StoreQuery& q, Clock::time_point budgetEnd)
{
    SourceResult all;
    bool failed = false;
    const QList<QUrl> urls = source.source->requests(q);
    all.ok = urls.isEmpty(); // nothing to ask (no keyword it can search for): nothing found
    for (const QUrl& url : urls) {
        const SourceResult part = ask(source, url, q.searchIndex, budgetEnd);
        if (!part.ok) {
            if (!failed) {
                all.errorCode = part.errorCode;
                all.errorMessage = part.errorMessage;
            }
            failed = true;
            if (part.errorCode.endsWith(u".Throttled")) {
                break; // the next request would only be refused as well
            }
            continue;
        }
        all.ok = true;
        all.entries += part.entries;
        all.reported += part.reported;
        all.received += part.received;
    }
    all.partial = all.ok && failed;
    return all;
}

LiveStore::SourceResult LiveStore::searchInBatches(Asked& source, const StoreQuery& q, Clock::time_point budgetEnd)
{
    const SourceSettings& settings = source.source->settings();
    SourceResult all;
    QSet<QString> held;
    qint64 wanted = settings.maxResults;
    qint64 index = 0;
    // Each batch must move on, so a source that keeps naming the same place ends the search.
    const int batch = std::max(1, settings.batch);
    for (int asked = 0; index < wanted && asked <= settings.maxResults / batch + 1; ++asked) {
        const qint64 limit = std::min<qint64>(batch, wanted - index);
        SourceResult answer = ask(source, source.source->batchRequest(q, index, limit), q.searchIndex, budgetEnd);
        if (!answer.ok) {
            if (index == 0) {
                return answer;
            }
            all.partial = true;
            break; // what arrived so far is served
        }
        all.ok = true;
        for (const LiveEntry& entry : std::as_const(answer.entries)) {
            if (!held.contains(entry.asin)) {
                held.insert(entry.asin);
                all.entries.append(entry);
            }
        }
        if (index == 0) {
            wanted = std::min<qint64>(wanted, answer.reported);
        }
        if (answer.received <= 0 || !answer.hasNext) {
            break;
        }
        const qint64 next = answer.nextIndex >= 0 ? answer.nextIndex : index + limit;
        if (next <= index) {
            break;
        }
        index = next;
    }
    return all;
}

const PictureRule& LiveStore::picturesOf(SourceId id) const
{
    for (const std::unique_ptr<Asked>& asked : m_sources) {
        if (asked->source->id() == id) {
            return asked->source->pictures();
        }
    }
    static const PictureRule none;
    return none;
}

StorePage LiveStore::page(const StoreQuery& query)
{
    const Clock::time_point answerEnd =
        Clock::now() + std::chrono::milliseconds(m_options.pageBudgetMs) - AnswerMargin;
    const Clock::time_point searchEnd = answerEnd - std::chrono::milliseconds(m_options.pictureReserveMs);
    StoreQuery q = query;
    q.keywords = q.keywords.simplified().left(MaxKeywordCharacters);
    // The sources match without regard to case, so neither does the result kept.
    const QString key =
        q.locale + QLatin1Char('\n') + q.searchIndex + QLatin1Char('\n') + q.keywords.toCaseFolded();
    const std::shared_ptr<ResultSet> set = resultSet(key);
    StorePage result;
    std::unique_lock lock(set->mutex, std::defer_lock);
    if (!lock.try_lock_until(answerEnd)) {
        return stillBeingAsked();
    }
    const qint64 keptFor = set->partial ? PartialResultSeconds : m_options.cacheLimits.maxAgeSeconds;
    // Page 1 asked again is the next search: a set served without a source still working is built
    // anew once that source is done (its answer kept), and is kept as it is until then.
    const bool lateArrived = q.page == 1 && set->late && set->late->finished();
    if (!set->built || now() - set->builtAt >= keptFor || lateArrived) {
        // The sources that serve the index are asked at once.
        QList<Asked*> asked;
        for (const std::unique_ptr<Asked>& source : m_sources) {
            if (source->source->serves(q.searchIndex)) {
                asked.append(source.get());
            }
        }
        std::shared_ptr<Gathering> late;
        std::shared_ptr<EarlySizes> early;
        QList<SourceResult> results;
        for (std::optional<SourceResult>& r : gather(asked, q, searchEnd, answerEnd, &late, &early)) {
            if (r) {
                results.append(std::move(*r));
            }
        }
        QList<QList<LiveEntry>> lists;
        for (const SourceResult& r : std::as_const(results)) {
            lists.append(r.entries);
        }
        QList<LiveEntry> entries = mergeResults(lists);
        const auto failed = [](const SourceResult& r) { return !r.ok; };
        const bool anyFailed = std::any_of(results.begin(), results.end(), failed);
        if (entries.isEmpty() && anyFailed) {
            const SourceResult& first = *std::find_if(results.begin(), results.end(), failed);
            result.outcome = StorePage::Outcome::ServiceError;
            result.errorCode = first.errorCode;
            // Each source that failed says why, in its own words.
            QStringList messages;
            for (const SourceResult& r : std::as_const(results)) {
                if (failed(r)) {
                    messages.append(r.errorMessage);
                }
            }
            result.errorMessage = messages.join(QLatin1Char(' '));
            // No source asked could even be connected to: the machine is most likely offline.
            const auto unreached = [](const SourceResult& r) { return r.errorCode.endsWith(u".Unreachable"); };
            if (std::all_of(results.begin(), results.end(), unreached)) {
                result.errorMessage += QStringLiteral(" The internet could not be reached; the bundled sample "
                                                      "catalogue (sample) works offline.");
            }
            return result; // a failure is not kept: the next search asks again
        }
        // Silent runs save the first result: it is the best match, not whatever one source put first.
        set->entries = bestMatchesFirst(std::move(entries), q.keywords);
        if (early) {
            // What is being read already is waited for, not read twice.
            early->waitUntil(answerEnd);
            early->fill(&set->entries);
        }
        set->partial = anyFailed || std::any_of(results.begin(), results.end(), [](const SourceResult& r) { return r.partial; });
        set->built = true;
        set->builtAt = now();
        set->late = std::move(late);
        ++set->generation;
    }
    const qsizetype first = static_cast<qsizetype>(q.page - 1) * PageSize;
    if (const std::shared_ptr<ReadAhead> ahead = set->ahead; ahead && ahead->generation == set->generation &&
                                                             first < ahead->to &&
                                                             first + PageSize > ahead->from) {
        // Its sizes are being read already: waited for, not read twice.
        lock.unlock();
        ahead->waitUntil(answerEnd);
        if (!lock.try_lock_until(answerEnd)) {
            return stillBeingAsked();
        }
    }
    result.totalResults = set->entries.size();
    QList<LiveEntry*> shown;
    for (qsizetype i = first; i >= 0 && i < std::min(first + PageSize, set->entries.size()); ++i) {
        shown.append(&set->entries[i]);
    }
    m_sizes.read(shown, answerEnd);
    for (qsizetype n = 0; n < shown.size(); ++n) {
        const LiveEntry& entry = *shown[n];
        Item item;
        item.locale = q.locale;
        item.searchIndex = entry.searchIndex;
        item.asin = entry.asin;
        item.title = entry.title;
        item.artist = entry.artist;
        item.salesRank = static_cast<int>(first + n + 1);
        item.hasDetailPage = false;
        const std::array<const PictureCandidate*, 3> pictures = chosenPictures(entry);
        for (int size = 0; size < 3; ++size) {
            if (const PictureCandidate* best = pictures[size]) {
                item.images[size] = ImageInfo{true, best->width, best->height, {}, best->url};
            }
        }
        result.items.append(item);
    }
    readAhead(set, first + PageSize);
    return result;
}

void LiveStore::readAhead(const std::shared_ptr<ResultSet>& set, qsizetype from)
{
    // Called with the set's lock held.
    if (m_options.readAheadItems <= 0) {
        return;
    }
    if (set->ahead && set->ahead->generation == set->generation) {
        from = std::max(from, set->ahead->to);
    }
    const qsizetype to = std::min(set->entries.size(), from + m_options.readAheadItems);
    if (from < 0 || from >= to) {
        return;
    }
    auto ahead = std::make_shared<ReadAhead>();
    ahead->from = from;
    ahead->to = to;
    ahead->generation = set->generation;
    const Clock::time_point budgetEnd = Clock::now() + std::chrono::milliseconds(m_options.pageBudgetMs);
    const bool started =
        startJob([this, set, ahead, budgetEnd, entries = set->entries.mid(from, to - from)]() mutable {
            QList<LiveEntry*> read;
            for (LiveEntry& entry : entries) {
                read.append(&entry);
            }
            m_sizes.read(read, budgetEnd);
            {
                std::lock_guard setLock(set->mutex);
                if (set->generation == ahead->generation) {
                    for (qsizetype i = 0; i < entries.size(); ++i) {
                        LiveEntry& kept = set->entries[ahead->from + i];
                        for (size_t size = 0; size < kept.pictures.size(); ++size) {
                            for (qsizetype c = 0; c < kept.pictures[size].size(); ++c) {
                                PictureCandidate& candidate = kept.pictures[size][c];
                                const PictureCandidate& known = entries[i].pictures[size][c];
                                if (candidate.width == 0) {
                                    candidate.width = known.width;
                                    candidate.height = known.height;
                                }
                            }
                        }
                    }
                }
            }
            ahead->finish();
        });
    if (started) {
        set->ahead = ahead; // else each page reads its own
    }
}

// The library's look-ups: one source's own results for one album (see LiveAlbums.cpp).
LiveStore::AlbumResults LiveStore::albumResults(QStringView sourceKey, const QString& artist,
                                                const QString& title,
                                                const std::function<bool(const LiveEntry&)>& wanted,
                                                Clock::time_point budgetEnd)
{
    Asked* asked = nullptr;
    for (const std::unique_ptr<Asked>& source : m_sources) {
        if (source->source->code().compare(sourceKey, Qt::CaseInsensitive) == 0) {
            asked = source.get();
        }
    }
    if (asked == nullptr) {
        AlbumResults missing;
        missing.errorCode = QStringLiteral("Live.NoSource");
        missing.errorMessage = QStringLiteral("The source \"%1\" is not among the sources asked.").arg(sourceKey);
        return missing;
    }
    const Source& source = *asked->source;
    StoreQuery q;
    q.searchIndex = QStringLiteral("Music");
    q.keywords = (artist + QLatin1Char(' ') + title).simplified().left(MaxKeywordCharacters);
    // One album is among a source's first results or not there: a source that pages is asked for
    // its first batch only.
    SourceResult found = source.pages()
                             ? ask(*asked, source.batchRequest(q, 0, std::max(1, source.settings().batch)),
                                   q.searchIndex, budgetEnd)
                             : searchInTurn(*asked, q, budgetEnd);
    AlbumResults results;
    if (!found.ok) {
        results.errorCode = found.errorCode;
        results.errorMessage = found.errorMessage;
        return results;
    }
    QList<LiveEntry> kept;
    for (LiveEntry& entry : found.entries) {
        if (!wanted || wanted(entry)) {
            kept.append(std::move(entry));
        }
    }
    found.entries = withoutTwins(kept);
    // Only the kept results' pictures are read: their fronts, or their sizes.
    if (!source.frontBoxes().isEmpty()) {
        readFronts(source, &found, budgetEnd);
    } else {
        QList<LiveEntry*> read;
        for (LiveEntry& entry : found.entries) {
            read.append(&entry);
        }
        m_sizes.read(read, budgetEnd);
    }
    results.ok = found.ok;
    results.errorCode = found.errorCode;
    results.errorMessage = found.errorMessage;
    results.entries = std::move(found.entries);
    return results;
}

} // namespace Catalogue
