#include "DownloadToFile.h"

#include "FaultReport.h"
#include "PictureTransfer.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <sys/stat.h>

namespace pictures {

namespace {

// A fault here is reported under the procedure's name it has always had.
constexpr FaultPlace DownloadToFilePlace{"Main Functions", "Module", "modMain", "DownloadToFile"};

// Passes a download on to its file and keeps the first bytes, which tell what the file holds.
class HeadKeepingDevice : public QIODevice {
public:
    explicit HeadKeepingDevice(QIODevice* target)
        : m_target(target)
    {
        open(QIODevice::WriteOnly);
    }
    QByteArray head() const { return m_head; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        if (m_head.size() < CoverSignatureBytes)
            m_head.append(data, qMin<qint64>(size, CoverSignatureBytes - m_head.size()));
        const qint64 written = m_target->write(data, size);
        if (written != size)
            setErrorString(m_target->errorString());
        return written;
    }

private:
    static constexpr qsizetype CoverSignatureBytes = 8;
    QIODevice* m_target;
    QByteArray m_head;
};

bool isPng(const QByteArray& head)
{
    return head.startsWith("\x89PNG\r\n\x1A\n");
}

bool isGif(const QByteArray& head)
{
    return head.startsWith("GIF87a") || head.startsWith("GIF89a");
}

} // namespace

bool isCoverPicture(const QByteArray& head)
{
    return head.startsWith("\xFF\xD8\xFF") || isPng(head) || isGif(head);
}

CoverFileType coverFileType(const QByteArray& head)
{
    if (isPng(head))
        return {QStringLiteral("png"), QStringLiteral("PNG Files (*.png)")};
    if (isGif(head))
        return {QStringLiteral("gif"), QStringLiteral("GIF Files (*.gif)")};
    return {QStringLiteral("jpg"), QStringLiteral("JPEG Files (*.jpg)")};
}

QString withCoverSuffix(const QString& fileName, const CoverFileType& type)
{
    const QString suffix = QFileInfo(fileName).suffix();
    const QString lower = suffix.toLower();
    static const QStringList pictureSuffixes{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                             QStringLiteral("gif")};
    // A name the user gave another extension keeps it; so does a JPEG named .jpeg.
    if (!pictureSuffixes.contains(lower) || lower == type.suffix || (lower == u"jpeg" && type.suffix == u"jpg"))
        return fileName;
    return fileName.chopped(suffix.size()) + type.suffix;
}

SaveOutcome SavePictureToFile(const QByteArray& picture, const QString& strFileName)
{
    return guarded(DownloadToFilePlace, [&] {
        SaveOutcome outcome;
        if (!isCoverPicture(picture)) {
            outcome.reason = QStringLiteral("The data is not a JPEG, PNG or GIF picture");
            return outcome;
        }
        QSaveFile file(strFileName);
        if (!file.open(QIODevice::WriteOnly) || file.write(picture) != picture.size() || !file.commit()) {
            outcome.fileFailed = true;
            outcome.reason = file.errorString();
            return outcome;
        }
        outcome.saved = true;
        return outcome;
    });
}

SaveOutcome DownloadToFile(DownloadOwner& owner, const QString& strURL, const QString& strFileName)
{
    return guarded(DownloadToFilePlace, [&] {
        using Status = JacketeerCore::DownloadResult::Status;
        SaveOutcome outcome;
        const auto finish = [&outcome](const JacketeerCore::DownloadResult& result, QFileDevice& file,
                                       const HeadKeepingDevice& sink) {
            outcome.aborted = result.status == Status::Aborted;
            outcome.reason = result.errorText;
            outcome.fileFailed = result.status == Status::WriteFailed;
            if (outcome.fileFailed)
                outcome.reason = file.errorString();
            // A short write can still be committed as a cut-off file: every write was checked by the
            // download, and what sits in buffers must reach the disk before the file counts.
            if (result.succeeded() && !file.flush()) {
                outcome.fileFailed = true;
                outcome.reason = file.errorString();
            }
            // An error page or a drawing served as a picture is not a cover: the bytes stay as
            // served, but only a picture of a format the program shows becomes the file.
            if (result.succeeded() && outcome.reason.isEmpty() && !isCoverPicture(sink.head()))
                outcome.reason = QStringLiteral("The data is not a JPEG, PNG or GIF picture");
            return result.succeeded() && outcome.reason.isEmpty();
        };

        // Written beside the target and renamed at the end: the rename refuses a file that
        // appeared meanwhile, where a save file's commit would replace it.
        const QFileInfo target(strFileName);
        QTemporaryFile file(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                            QStringLiteral(".XXXXXX.part"));
        if (!file.open()) {
            outcome.fileFailed = true;
            outcome.reason = file.errorString();
            return outcome;
        }
        // A temporary file is private to its owner; the cover gets the mode any new file would.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(file.handle(), 0666 & ~mask);
        HeadKeepingDevice sink(&file);
        if (finish(fetchPicture(&owner, strURL, &sink), file, sink)) {
            file.close();
            outcome.saved = file.rename(strFileName);
            if (outcome.saved)
                file.setAutoRemove(false);
            else
                outcome.reason = file.errorString();
        }
        return outcome;
    });
}

} // namespace pictures
