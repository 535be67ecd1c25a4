// The music library's scan beside a bare loop that opens every file with TagLib and reads its tags,
// and the scan's peak memory.
//   bench_library generate DIR [ALBUMS] [TRACKS]  a library of ALBUMS x TRACKS tracks (500 x 10)
//   bench_library compare DIR [ROUNDS]            alternating rounds of the scan and the bare loop
//   bench_library scan DIR                        one scan, with the process's peak memory
//   bench_library bare DIR                        the bare loop alone, likewise

#include "Album.h"
#include "AudioFixtures.h"
#include "CoverSaving.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <algorithm>
#include <cstdio>

namespace {

void say(const QString& line)
{
    // Flushed line by line, so progress shows at once even when stdout is a pipe.
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// The process's peak resident memory, in KiB.
qint64 peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // The line looks like "VmHWM:   12345 kB": dropping six characters, trimming and taking the
    // first word leaves 12345. Without such a line the result is -1.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

// Fills the folder with a library that is the same for the same arguments and encoders. The first
// failure ends it with 1 and leaves the tracks already written in place.
int generate(const QString& root, int albums, int tracksPerAlbum)
{
    // A handful of tiny files encoded once; every track is a copy of one, tagged.
    const QStringList wanted{QStringLiteral("mp3"), QStringLiteral("flac"), QStringLiteral("m4a-aac"),
                             QStringLiteral("ogg-vorbis"), QStringLiteral("opus")};
    const QStringList encoders = AudioFixtures::availableEncoders();
    QList<QString> bases;
    // Deleted when the function returns, so the base files last as long as the copying needs them.
    const QTemporaryDir basesDir;
    for (const AudioFixtures::Kind& kind : AudioFixtures::kinds()) {
        if (!wanted.contains(kind.name) || !encoders.contains(kind.encoder)) {
            continue;
        }
        // Named by suffix alone, so the wanted kinds need different suffixes or one base would
        // overwrite another.
        const QString path = basesDir.filePath(QStringLiteral("base.") + kind.suffix);
        QString error;
        if (!AudioFixtures::encodeSilence(kind, path, &error)) {
            say(error);
            return 1;
        }
        bases.append(path);
    }
    if (bases.isEmpty()) {
        say(QStringLiteral("no encoder: install ffmpeg"));
        return 1;
    }
    const QByteArray cover = AudioFixtures::encoded(AudioFixtures::drawnPicture(600, 600, 1), "JPEG");
    const QByteArray small = AudioFixtures::encoded(AudioFixtures::drawnPicture(200, 200, 2), "JPEG");
    QElapsedTimer timer;
    // Started after the encoding, so the reported time covers only the writing of the library.
    timer.start();
    for (int a = 0; a < albums; ++a) {
        // Five albums share an artist: albums 0 to 4 belong to "Artist 0", 5 to 9 to "Artist 1".
        const QString artist = QStringLiteral("Artist %1").arg(a / 5);
        const QString title = QStringLiteral("Album %1").arg(a);
        // An album keeps one format throughout, and the formats rotate: with five bases, albums 0
        // and 5 use the same one.
        const QString base = bases.at(a % bases.size());
        // Every seventh album a multi-disc one, every ninth without tags, named by its folders.
        const bool discs = a % 7 == 3;
        // The two patterns can meet: album 31 is both multi-disc (31 % 7 = 3) and untagged (31 % 9
        // = 4).
        const bool untagged = a % 9 == 4;
        const QString folder = root + QLatin1Char('/') + artist + QLatin1Char('/') + title;
        QStringList tracks;
        for (int t = 0; t < tracksPerAlbum; ++t) {
            // Tracks alternate between two discs but keep their album-wide numbers: CD1 gets 01,
            // 03, 05 and CD2 gets 02, 04, 06. In album 3, t = 3 becomes "Artist 0/Album 3/CD2/04"
            // plus the suffix.
            const QString disc = discs ? QStringLiteral("/CD%1").arg(t % 2 + 1) : QString();
            const QString path = QStringLiteral("%1%2/%3.%4")
                                     .arg(folder, disc)
                                     .arg(t + 1, 2, 10, QLatin1Char('0'))
                                     .arg(QFileInfo(base).suffix());
            QDir().mkpath(QFileInfo(path).path());
            // QFile::copy() refuses to overwrite, so an old track has to go first for a repeated
            // run into the same folder.
            QFile::remove(path);
            if (!QFile::copy(base, path)) {
                say(QStringLiteral("cannot write %1").arg(path));
                return 1;
            }
            // The album identifier below ends in the album number padded to twelve digits, so
            // every tagged album has its own and its tracks share it.
            QString error;
            if (!untagged &&
                !AudioFixtures::tagTrack(
                    path,
                    {{QStringLiteral("ALBUM"), title},
                     {QStringLiteral("ARTIST"), artist},
                     {QStringLiteral("TITLE"), QStringLiteral("Track %1").arg(t + 1)},
                     {QStringLiteral("TRACKNUMBER"), QString::number(t + 1)},
                     {QStringLiteral("MUSICBRAINZ_ALBUMID"),
                      QStringLiteral("00000000-0000-4000-8000-%1").arg(a, 12, 10, QLatin1Char('0'))}},
                    &error)) {
                say(error);
                return 1;
            }
            tracks.append(path);
        }
        // A third of the albums have a cover file, a tenth a small one embedded in their tracks.
        if (a % 3 == 0) {
            // The folder exists because its tracks were written first. With zero tracks per album
            // nothing has created it, so the open fails and the run ends with 1.
            QFile file(folder + QStringLiteral("/folder.jpg"));
            if (!file.open(QIODevice::WriteOnly) || file.write(cover) != cover.size()) {
                return 1;
            }
        } else if (a % 10 == 1) {
            // Reached only by albums without a cover file: 1, 11 and 31 get the embedded picture,
            // while 21 is divisible by three and has the file instead.
            Library::embedCover(tracks, small, Library::SaveSettings());
        }
    }
    say(QStringLiteral("generated %1 tracks in %2 albums under %3 in %4 s")
            .arg(albums * tracksPerAlbum)
            .arg(albums)
            .arg(root)
            .arg(double(timer.elapsed()) / 1000.0, 0, 'f', 1));
    return 0;
}

// What a player's plain import does: every audio file opened with TagLib, its tags read.
int bareLoop(const QString& root)
{
    int files = 0;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString suffix = it.fileInfo().suffix().toLower();
        // Skips the cover files, which would otherwise be opened and charged to the loop. The
        // suffix was lowered before, so "MP3" counts too.
        if (suffix != QLatin1String("mp3") && suffix != QLatin1String("flac") &&
            suffix != QLatin1String("m4a") && suffix != QLatin1String("ogg") &&
            suffix != QLatin1String("opus")) {
            continue;
        }
        // Asks for the audio properties as well, at TagLib's quickest setting.
        TagLib::FileRef file(QFile::encodeName(path).constData(), true, TagLib::AudioProperties::Fast);
        if (!file.isNull() && file.tag()) {
            files += file.tag()->album().isEmpty() && file.tag()->artist().isEmpty() ? 0 : 1;
            files += file.tag()->title().size() > 1000 ? 1 : 0; // keeps the reads
        }
    }
    return files;
}

// For an even count this takes the upper of the two middle values: 1, 2, 3, 4 gives 3.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

int compare(const QString& root, int rounds)
{
    QList<double> scans;
    QList<double> bares;
    int tracks = 0;
    int albums = 0;
    for (int r = 0; r < rounds; ++r) {
        // The two take turns at going first, so that a slow spell of the machine falls on both.
        for (int side = 0; side < 2; ++side) {
            QElapsedTimer timer;
            timer.start();
            // Round 0 starts with the scan, round 1 with the bare loop, and so on.
            if ((side + r) % 2 == 0) {
                const Library::LibraryScan scan = Library::scanLibrary(root);
                // The time is taken before the tracks are counted, so the counting is not charged
                // to the scan.
                scans.append(double(timer.nsecsElapsed()) / 1e6);
                albums = int(scan.albums.size());
                // Starts again from zero, so the report shows the last scan's tracks and not the
                // sum over the rounds.
                tracks = 0;
                for (const Library::Album& album : scan.albums) {
                    tracks += int(album.tracks.size());
                }
            } else {
                bareLoop(root);
                bares.append(double(timer.nsecsElapsed()) / 1e6);
            }
        }
    }
    const double scan = median(scans);
    const double bare = median(bares);
    say(QStringLiteral("library: %1 tracks in %2 albums").arg(tracks).arg(albums));
    say(QStringLiteral("scan: %1 ms (median of %2)").arg(scan, 0, 'f', 1).arg(rounds));
    say(QStringLiteral("bare TagLib loop: %1 ms (median of %2)").arg(bare, 0, 'f', 1).arg(rounds));
    // Below 1 the scan was the faster one. The goal is only printed: a missed one does not change
    // the exit code.
    say(QStringLiteral("scan / bare loop: %1x (goal: 1.3x at most)").arg(scan / bare, 0, 'f', 2));
    return 0;
}

int scanOnce(const QString& root)
{
    // The peak can only rise, so what the process had reached before the scan is noted for
    // comparison.
    const qint64 before = peakKiB();
    QElapsedTimer timer;
    timer.start();
    const Library::LibraryScan scan = Library::scanLibrary(root);
    say(QStringLiteral("scan: %1 albums, %2 problems, %3 ms; peak RSS %4 KiB (%5 KiB before the scan)")
            .arg(scan.albums.size())
            .arg(scan.problems.size())
            .arg(timer.elapsed())
            .arg(peakKiB())
            .arg(before));
    return scan.readable ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const QString mode = arguments.value(1);
    const QString root = arguments.value(2);
    // value() gives an empty string for a missing argument, so this catches a missing mode as well
    // as a missing folder.
    if (root.isEmpty()) {
        std::fputs("usage: bench_library generate|compare|scan|bare DIR [...]\n", stderr);
        return 2;
    }
    if (mode == QLatin1String("generate")) {
        return generate(root, arguments.value(3, QStringLiteral("500")).toInt(),
                        arguments.value(4, QStringLiteral("10")).toInt());
    }
    if (mode == QLatin1String("compare")) {
        // At least one round: with none, both medians would be 0 and the ratio 0 / 0.
        return compare(root, qMax(1, arguments.value(3, QStringLiteral("5")).toInt()));
    }
    if (mode == QLatin1String("scan")) {
        return scanOnce(root);
    }
    if (mode == QLatin1String("bare")) {
        // The peak covers the life of the process, so the loop's memory is comparable with the
        // scan's only when each has a run of its own.
        QElapsedTimer timer;
        timer.start();
        bareLoop(root);
        say(QStringLiteral("bare TagLib loop: %1 ms; peak RSS %2 KiB").arg(timer.elapsed()).arg(peakKiB()));
        return 0;
    }
    // An unknown mode ends with 2, as wrong usage does above; failed work returns 1.
    std::fputs("usage: bench_library generate|compare|scan|bare DIR [...]\n", stderr);
    return 2;
}
