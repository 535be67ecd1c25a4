#pragma once

// A whole music library's covers found and saved with no window: one line per album on standard
// output for a script, problems on standard error, and an exit status that sums the run up.

#include "covers/SizeTiers.h"

#include "CoverSaving.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

struct QueryFields;

namespace Library {
class CoverFinder;
struct Lookup;
} // namespace Library

namespace librarycli {

// The first word of an album's line.
enum class Outcome { Saved, WouldSave, HasCover, NeedsLook, NotFound, Failed };

QString outcomeWord(Outcome outcome);

struct AlbumReport {
    Outcome outcome = Outcome::Failed;
    QString folder;
    QString artist;
    QString title;
    QString source; // saved or would-be-saved: where the cover came from
    QSize size;     // and its size
    QString reason; // failed: why
};

// The album's line, tab-separated and ending in a newline: the outcome word, the folder, the artist,
// the title, then the source and size of a saved or would-be-saved cover, or the reason of a failure.
// A backslash, tab, newline or carriage return inside a field is written \\, \t, \n or \r, so that
// every album stays one line of the same fields.
QString reportLine(const AlbumReport& report);

// The exit status of a run whose folder was read: 0 when every album has (or in a dry run would have)
// a cover, else 1.
int exitStatus(const QList<Outcome>& outcomes);
// The exit status when the folder itself cannot be read.
inline constexpr int UnreadableFolderStatus = 2;

struct Settings {
    QString folder;
    bool embed = false;
    bool dryRun = false;
    covers::SizeTier size = covers::DefaultSizeTier;
    bool degrade = true; // a smaller size where the one asked for is missing
    Library::SaveSettings save;
};

Settings settingsFrom(const QueryFields& fields);

// The run itself. run() blocks until every album is settled or stop() is called (from any thread):
// then the look-ups end at once and the album being saved is finished, each of its files either as
// it was or complete.
class SilentLibraryRun {
public:
    explicit SilentLibraryRun(Settings settings, std::FILE* out = stdout, std::FILE* err = stderr);
    ~SilentLibraryRun();
    SilentLibraryRun(const SilentLibraryRun&) = delete;
    SilentLibraryRun& operator=(const SilentLibraryRun&) = delete;

    int run();
    void stop();

private:
    AlbumReport settle(const Library::Album& album, const Library::Lookup& lookup);
    void say(const QString& message);
    void print(const AlbumReport& report);
    bool stopped() const { return m_stopped.load(); }

    Settings m_settings;
    std::FILE* m_out;
    std::FILE* m_err;
    std::atomic<bool> m_stopped = false;
    std::mutex m_finderMutex; // stop() reaches the finder while run() makes or drops it
    std::unique_ptr<Library::CoverFinder> m_finder;
};

} // namespace librarycli
