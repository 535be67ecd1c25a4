#pragma once

// The library window's work off the GUI thread: the scan, the look-ups and the saving, one after the
// other on a thread of the window's own. Each run has a stop flag of its own that it reads between
// steps; what a stopped run settled has been reported already.

#include "LibraryAlbums.h"

#include <Album.h>
#include <CoverSaving.h>

#include <QImage>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <memory>

namespace library {

using StopFlag = std::shared_ptr<std::atomic_bool>;

// One ticked album to save.
struct SaveJob {
    int row = -1;
    Library::Album album;
    QByteArray picture;
    bool overridden = false;
};

// What saving one album came to.
struct SaveReport {
    int row = -1;
    bool saved = false;    // the cover file written or kept, and every track embedded when asked
    QString file;          // the cover file written or kept
    QStringList problems;  // each failure, naming its file
};

class LibraryWorker : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    void scan(const QString& root, const StopFlag& stop);
    void save(const QList<SaveJob>& jobs, bool embed, const Library::SaveSettings& settings,
              const StopFlag& stop);

Q_SIGNALS:
    void filesRead(int count);
    void scanned(const Library::LibraryScan& scan);
    // A present cover's thumbnail, one album at a time after the scan.
    void presentThumbnail(int row, const QImage& thumbnail);
    void scanFinished(bool stopped);
    void albumSaved(const library::SaveReport& report);
    void saveFinished(bool stopped);
};

// The thumbnail of a picture file, read at no more than the size it is shown at; null when it is not
// a picture Qt reads.
QImage fileThumbnail(const QString& path);
// The same from a picture's bytes.
QImage pictureThumbnail(const QByteArray& picture);

} // namespace library

Q_DECLARE_METATYPE(Library::LibraryScan)
Q_DECLARE_METATYPE(library::SaveReport)
