#pragma once

// The library window's work off the GUI thread: the scan, the look-ups, the saving and the pictures
// the window asks for, one after the other on a thread of the window's own. Each run has a stop flag
// of its own that it reads between steps (and the finder's stop ends a look-up or download under
// way); what a stopped run settled has been reported already.

#include "LibraryAlbums.h"

#include <Album.h>
#include <CoverFinder.h>
#include <CoverSaving.h>

#include <QImage>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <exception>
#include <memory>

namespace library {

using StopFlag = std::shared_ptr<std::atomic_bool>;

// One album to look up, by its place in the window's list.
struct LookUpJob {
    int row = -1;
    Library::Album album;
};

// What the look-ups settled for one album.
struct LookUpReport {
    int row = -1;
    Library::Lookup lookup;
};

// One ticked album to save.
struct SaveJob {
    int row = -1;
    Library::Album album;
    Library::FoundCover cover;
    bool overridden = false;
};

// What saving one album came to.
struct SaveReport {
    int row = -1;
    bool saved = false;   // the cover file written, and every track embedded when asked
    bool kept = false;    // the present cover file kept: the found one is smaller or another cover
    QString file;         // the cover file written or kept
    QStringList problems; // each failure or refusal, naming its file
};

class LibraryWorker : public QObject {
    Q_OBJECT

public:
    // Runs a job, handing any exception out of it to faulted(): none crosses the thread's event loop.
    template <typename Job> void run(Job&& job)
    {
        try {
            job();
        } catch (...) {
            Q_EMIT faulted(std::current_exception());
        }
    }

    // `finder` is null when the live catalogue cannot be used; `why` then says why.
    LibraryWorker(std::shared_ptr<Library::CoverFinder> finder, const QString& why);

    void scan(const QString& root, const StopFlag& stop);
    void lookUp(const QList<LookUpJob>& jobs, const StopFlag& stop);
    void save(const QList<SaveJob>& jobs, bool embed, const Library::SaveSettings& settings,
              const StopFlag& stop);
    // The picture at its full size, for the preview.
    void fetchPicture(const Library::FoundCover& cover, const StopFlag& stop);
    void keepChoice(const Library::Album& album, const Library::FoundCover& cover);

Q_SIGNALS:
    void filesRead(int count);
    void scanned(const Library::LibraryScan& scan);
    // A present cover's thumbnail, one album at a time after the scan.
    void presentThumbnail(int row, const QImage& thumbnail);
    void scanFinished(bool stopped);
    void albumLookedUp(const library::LookUpReport& report);
    // The thumbnails of a looked-up album's found cover and candidates (null where none could be had).
    void thumbnailsFetched(int row, const QImage& found, const QList<QImage>& candidates);
    void lookUpFinished(bool stopped, const QString& problem);
    void albumSaved(const library::SaveReport& report);
    void saveFinished(bool stopped);
    void pictureFetched(const QByteArray& picture, const QString& error);
    // A job ended on an exception: the window raises it on its own thread, into the fatal report.
    void faulted(const std::exception_ptr& fault);

private:
    // Opens the finder once; false with the reason when it cannot be used.
    bool openFinder(QString* why);
    QImage thumbnailOf(const Library::FoundCover& cover);

    std::shared_ptr<Library::CoverFinder> m_finder;
    QString m_finderProblem;
    bool m_finderOpened = false;
};

// The thumbnail of a picture file, read at no more than a few times the size it is shown at; null
// when it is not a picture Qt reads.
QImage fileThumbnail(const QString& path);
// The same from a picture's bytes.
QImage pictureThumbnail(const QByteArray& picture);

} // namespace library

Q_DECLARE_METATYPE(Library::LibraryScan)
Q_DECLARE_METATYPE(library::LookUpReport)
Q_DECLARE_METATYPE(library::SaveReport)
Q_DECLARE_METATYPE(std::exception_ptr)
