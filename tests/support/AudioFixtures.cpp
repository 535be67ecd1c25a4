/*
 * Makes the material for audio tests and reads results back: ffmpeg encodes short silent tracks,
 * TagLib writes their tags, and seeded drawings serve as pictures. A track is encoded first, then
 * tagged or given a picture, since those steps work on an existing file. The readers turn a file
 * into sorted text, a checksum or raw picture bytes, so that two states can be compared directly.
 * Most ffmpeg and ffprobe calls go through one helper that collects both output streams and the
 * exit state; making a GIF drives its own process because it has to feed the picture in.
 */
#include "AudioFixtures.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

namespace AudioFixtures {
namespace {

struct Run {
    bool ok = false;
    QByteArray out;
    QByteArray err;
};

// Blocks until the program ends or the time limit passes. When it can't be started, ok stays false
// and err carries Qt's description, so callers report that case just like an error printed by the
// program.
Run run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    Run result;
    if (!process.waitForStarted(30000)) {
        result.err = process.errorString().toUtf8();
        return result;
    }
    // Gives the child end of input at once, so a program that reads standard input doesn't wait
    // for data.
    process.closeWriteChannel();
    process.waitForFinished(120000);
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    result.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return result;
}

// toStdString yields UTF-8, and TagLib has to be told so: its default for a std::string is
// Latin-1, which would garble non-ASCII text.
TagLib::String toTag(const QString& text)
{
    return TagLib::String(text.toStdString(), TagLib::String::UTF8);
}

} // namespace

// The container alone doesn't identify an entry: m4a occurs twice, once with aac and once with
// alac. The list is built on the first call, and the returned reference stays valid afterwards.
const QList<Kind>& kinds()
{
    static const QList<Kind> all{
        {QStringLiteral("mp3"), QStringLiteral("mp3"), QStringLiteral("libmp3lame")},
        {QStringLiteral("flac"), QStringLiteral("flac"), QStringLiteral("flac")},
        {QStringLiteral("m4a-aac"), QStringLiteral("m4a"), QStringLiteral("aac")},
        {QStringLiteral("m4a-alac"), QStringLiteral("m4a"), QStringLiteral("alac")},
        {QStringLiteral("ogg-vorbis"), QStringLiteral("ogg"), QStringLiteral("libvorbis")},
        {QStringLiteral("opus"), QStringLiteral("opus"), QStringLiteral("libopus")},
        {QStringLiteral("wma"), QStringLiteral("wma"), QStringLiteral("wmav2")},
    };
    return all;
}

// Empty when ffmpeg can't be run or fails.
QStringList availableEncoders()
{
    const Run listed =
        run(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-encoders")});
    QStringList names;
    if (!listed.ok) {
        return names;
    }
    for (const QByteArray& line : listed.out.split('\n')) {
        // A row such as " A....D flac  FLAC" becomes "A....D", "flac", "FLAC" once its spaces are
        // collapsed; the leading A marks an audio encoder and the second field is its name.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 2 && fields.at(0).startsWith('A')) {
            names.append(QString::fromLatin1(fields.at(1)));
        }
    }
    return names;
}

// Writes half a second of stereo silence, 22050 samples per channel at 44100 Hz, replacing an
// existing file at that path. The error text is set only on failure, and the pointer must then be
// valid.
bool encodeSilence(const Kind& kind, const QString& path, QString* error)
{
    QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-v"),
                          QStringLiteral("error"),    QStringLiteral("-y"),
                          QStringLiteral("-f"),       QStringLiteral("lavfi"),
                          QStringLiteral("-i"),       QStringLiteral("anullsrc=r=44100:cl=stereo"),
                          QStringLiteral("-t"),       QStringLiteral("0.5"),
                          QStringLiteral("-c:a"),     kind.encoder};
    if (kind.encoder == QLatin1String("libmp3lame")) {
        arguments << QStringLiteral("-b:a") << QStringLiteral("64k");
    }
    // The output path goes last because ffmpeg applies options to the file named after them.
    arguments << path;
    const Run encoded = run(QStringLiteral("ffmpeg"), arguments);
    if (!encoded.ok) {
        *error =
            QStringLiteral("ffmpeg could not encode %1: %2").arg(kind.name, QString::fromUtf8(encoded.err));
    }
    return encoded.ok;
}

// Merges the fields into the tags already there: an empty value removes its key, and keys not
// mentioned keep their values. For example, {"TITLE": "", "ARTIST": "X"} drops the title, sets the
// artist and leaves an album alone.
bool tagTrack(const QString& path, const QMap<QString, QString>& fields, QString* error)
{
    // False skips reading the audio properties, such as length and bit rate, which aren't needed
    // for tags.
    TagLib::FileRef file(QFile::encodeName(path).constData(), false);
    if (file.isNull()) {
        *error = QStringLiteral("TagLib cannot open %1").arg(path);
        return false;
    }
    TagLib::PropertyMap properties = file.file()->properties();
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        if (it.value().isEmpty()) {
            properties.erase(toTag(it.key()));
        } else {
            // Replaces the key's whole value list, so several earlier artists become one.
            properties.replace(toTag(it.key()), TagLib::StringList(toTag(it.value())));
        }
    }
    // This changes the tags in memory only; the file is written by save below.
    file.file()->setProperties(properties);
    if (!file.save()) {
        *error = QStringLiteral("TagLib cannot save %1").arg(path);
        return false;
    }
    return true;
}

// Gives one KEY=value line per value, so a key with two values takes two lines. A file without
// tags gives an empty string, distinct from the marker for one that can't be opened.
QString tagText(const QString& path)
{
    TagLib::FileRef file(QFile::encodeName(path).constData(), false);
    if (file.isNull()) {
        return QStringLiteral("(unreadable)");
    }
    QStringList lines;
    const TagLib::PropertyMap properties = file.file()->properties();
    for (const auto& [key, values] : properties) {
        for (const TagLib::String& value : values) {
            lines.append(QString::fromStdString(key.to8Bit(true)) + QLatin1Char('=') +
                         QString::fromStdString(value.to8Bit(true)));
        }
    }
    // Sorting makes the text independent of the order in which the values are stored.
    lines.sort();
    return lines.join(QLatin1Char('\n'));
}

// The seed fixes the random sequence, so different seeds give different pictures: seed 0 starts
// the generator at 1 and seed 1 at 7920. Each draw advances the shared generator, so adding or
// moving one alters everything drawn after it.
QImage drawnPicture(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(quint32(seed) * 7919u + 1u);
    image.fill(QColor::fromHsv(random.bounded(360), 120, 60 + random.bounded(160)));
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 6; ++i) {
        painter.setBrush(QColor::fromHsv(random.bounded(360), 200, random.bounded(256)));
        const int x = random.bounded(width);
        const int y = random.bounded(height);
        // Radii run from a quarter to about half of each side: 50 to 100 for a width of 200. The
        // added 1 keeps the bound above zero for sides under 4.
        painter.drawEllipse(QPoint(x, y), width / 4 + random.bounded(width / 4 + 1),
                            height / 4 + random.bounded(height / 4 + 1));
    }
    return image;
}

// For GIF, the picture is first encoded as PNG by a call to this same function, then piped through
// ffmpeg; quality has no effect there. A failed conversion gives an empty array.
QByteArray encoded(const QImage& image, const char* format, int quality)
{
    if (qstricmp(format, "gif") == 0) { // Qt reads GIF but does not write it
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                      QStringLiteral("-f"), QStringLiteral("png_pipe"), QStringLiteral("-i"),
                      QStringLiteral("pipe:0"), QStringLiteral("-f"), QStringLiteral("gif"),
                      QStringLiteral("pipe:1")});
        ffmpeg.waitForStarted(30000);
        ffmpeg.write(encoded(image, "PNG"));
        // ffmpeg reads the pipe until it ends, so without this it would keep waiting for more
        // input.
        ffmpeg.closeWriteChannel();
        ffmpeg.waitForFinished(60000);
        return ffmpeg.exitCode() == 0 ? ffmpeg.readAllStandardOutput() : QByteArray();
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// Hashes the audio packets as stored, without decoding them, so changes to tags or pictures leave
// the result alone while re-encoding would normally alter it. Empty when ffmpeg fails.
QByteArray audioChecksum(const QString& path)
{
    const Run sum =
        run(QStringLiteral("ffmpeg"),
            {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
             path, QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-c"),
             QStringLiteral("copy"), QStringLiteral("-f"), QStringLiteral("md5"), QStringLiteral("-")});
    return sum.ok ? sum.out.trimmed() : QByteArray();
}

// ffmpeg presents cover art as a video stream; copying the first one yields the picture's bytes as
// embedded, not re-encoded. Empty if there is no picture.
QByteArray attachedPicture(const QString& path)
{
    const Run picture =
        run(QStringLiteral("ffmpeg"),
            {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
             path, QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-c"),
             QStringLiteral("copy"), QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"),
             QStringLiteral("image2pipe"), QStringLiteral("-")});
    return picture.ok ? picture.out : QByteArray();
}

// Lists one entry per picture, taken from the stream's comment tag, where ffprobe reports the
// picture type, such as "Cover (front)". A picture without that tag still counts, as an empty
// string.
QStringList attachedPictureKinds(const QString& path)
{
    const Run probe = run(QStringLiteral("ffprobe"),
                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"),
                           QStringLiteral("-select_streams"), QStringLiteral("v"), QStringLiteral("-of"),
                           QStringLiteral("json"), path});
    QStringList kinds;
    const QJsonArray streams =
        QJsonDocument::fromJson(probe.out).object().value(QStringLiteral("streams")).toArray();
    for (const QJsonValue& stream : streams) {
        kinds.append(stream.toObject()
                         .value(QStringLiteral("tags"))
                         .toObject()
                         .value(QStringLiteral("comment"))
                         .toString());
    }
    kinds.sort();
    // The marker keeps a failed probe apart from a file that has no pictures, which gives an empty
    // list.
    return probe.ok ? kinds : QStringList{QStringLiteral("(unreadable)")};
}

// Copies all streams of the track and adds the picture without re-encoding either. The out path
// must differ from both inputs, because ffmpeg reads them while writing it.
bool addBackCover(const QString& track, const QString& picture, const QString& out, QString* error)
{
    const Run muxed =
        run(QStringLiteral("ffmpeg"),
            {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
             QStringLiteral("-i"), track, QStringLiteral("-i"), picture, QStringLiteral("-map"),
             QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1"), QStringLiteral("-c"),
             QStringLiteral("copy"), QStringLiteral("-metadata:s:v"), QStringLiteral("comment=Cover (back)"),
             QStringLiteral("-disposition:v"), QStringLiteral("attached_pic"), out});
    if (!muxed.ok) {
        *error = QStringLiteral("ffmpeg could not add a back cover: %1").arg(QString::fromUtf8(muxed.err));
    }
    return muxed.ok;
}

} // namespace AudioFixtures
