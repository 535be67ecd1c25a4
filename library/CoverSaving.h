#pragma once

// Saving an album's cover: as a picture file in its folder, and embedded in every track.

#include "Album.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <functional>

namespace Library {

struct SaveSettings {
    QString coverFileName = QStringLiteral("cover"); // a new cover file's name, before ".jpg" or ".png"
    int embedMaxSide = 1000;                         // an embedded cover's longer side at most, in pixels
};

enum class SaveOutcome { Saved, Kept, Failed };

struct SaveResult {
    SaveOutcome outcome = SaveOutcome::Failed;
    QString file;   // the cover file written, or the one kept
    QString reason; // why it was kept, or why it failed
};

// What the cover file rule decides for an album and a found picture.
struct CoverFilePlan {
    bool write = false;
    QString file;   // where
    QString reason; // when not written: why
};

struct FoundPicture {
    QSize size;
    bool png = false;       // a PNG is saved as .png, any other as .jpg
    bool looksSame = false; // like the album's present cover file (when it has one)
};

// The rule: a new file named after the setting where the album has no cover file; a larger picture
// of the same cover under the present file's own name; never a smaller one or one that does not look
// the same, unless the user said so for this album (`overridden`). A folder other albums share gets
// no cover file unless overridden, nor does a name taken by a file that is no picture.
CoverFilePlan planCoverFile(const Album& album, const FoundPicture& found, bool nameTaken, bool overridden,
                            const SaveSettings& settings);

// Writes `picture` (JPEG, PNG or GIF bytes) as the album's cover file by that rule, as a whole new
// file renamed over the old one (with the old one's mode).
SaveResult saveCoverFile(const Album& album, const QByteArray& picture, const SaveSettings& settings,
                         bool overridden = false);

// The picture as it is embedded: a JPEG at most `maxSide` pixels on its longer side; a JPEG already
// within that is kept as it is. Empty, with the reason, when `picture` is not one Qt reads.
QByteArray embeddableJpeg(const QByteArray& picture, int maxSide, QString* error);

// Stages of a track's rewrite a test can stop at: "copied", "edited", "replaced".
using RewriteHook = std::function<void(const QString& stage, const QString& path)>;

struct TrackFailure {
    QString path;
    QString reason;
};

struct EmbedResult {
    int written = 0;
    QList<TrackFailure> failures;
};

// What saveCoverFile would do, writing nothing: Saved names the file it would write.
SaveResult previewCoverFile(const Album& album, const QByteArray& picture, const SaveSettings& settings,
                            bool overridden = false);

// Makes the picture the front cover of every track, each rewritten as a whole new file renamed over
// it: a track is either as it was or complete, whatever stops the run.
EmbedResult embedCover(const QStringList& tracks, const QByteArray& picture, const SaveSettings& settings,
                       const RewriteHook& hook = {});

} // namespace Library
