#include "SafeRewrite.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Library {
namespace {

// Room an edit of the copy needs at least: a cover of up to a few megabytes and the tags' padding.
constexpr quint64 MinimumRoom = 8 * 1024 * 1024;

QString systemError(const QString& what, int code)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(code)));
}

bool writable(const QByteArray& path, const struct stat& info)
{
    return ::access(path.constData(), W_OK) == 0 && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    // Closes now, to learn of a failed write-back.
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

bool copyAll(int from, int to, QString* error)
{
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), size_t(buffer.size()));
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            *error = systemError(QStringLiteral("the track cannot be read"), errno);
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer.constData() + done, size_t(got - done));
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                *error = systemError(QStringLiteral("the new copy cannot be written"), errno);
                return false;
            }
            done += put;
        }
    }
}

// The edit grows the copy, and TagLib does not report a write that fails midway: the copy would
// be left short. So the room it may need is made sure of first: within this process's file size
// limit, and set aside on the disk where the file system can (a full disk or a used-up quota then
// refuses here); elsewhere what is free must do. Empty when there is room; else why not.
QString reserveRoom(const QByteArray& copy, qint64 size)
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        quint64(size) > quint64(limit.rlim_cur)) {
        return QStringLiteral("the track would grow past the largest file Jacketeer may write");
    }
    Descriptor file(::open(copy.constData(), O_WRONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return systemError(QStringLiteral("the new copy cannot be opened"), errno);
    }
    if (::fallocate(file.get(), FALLOC_FL_KEEP_SIZE, 0, off_t(size)) == 0) {
        return {};
    }
    if (errno == ENOSPC || errno == EDQUOT) {
        return QStringLiteral("the disk is full: no room to change the track");
    }
    struct statvfs room {};
    if (::fstatvfs(file.get(), &room) == 0 && quint64(room.f_bavail) * room.f_frsize < MinimumRoom) {
        return QStringLiteral("the disk is full: no room to change the track");
    }
    return {};
}

} // namespace

QString writeBlocker(const QString& path)
{
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    struct stat status {};
    if (::stat(folder.constData(), &status) != 0 || !writable(folder, status)) {
        return QStringLiteral("the folder %1 is read-only").arg(info.absolutePath());
    }
    const QByteArray file = QFile::encodeName(path);
    if (::stat(file.constData(), &status) == 0 && !writable(file, status)) {
        return QStringLiteral("the file is read-only");
    }
    return {};
}

QString rewriteCopyName(const QString& path)
{
    const QFileInfo info(path);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".jkt-new");
}

bool rewriteFile(const QString& path, qint64 growth,
                 const std::function<bool(const QString& copy, QString* error)>& edit,
                 const RewriteHook& hook, QString* error)
{
    const QString blocker = writeBlocker(path);
    if (!blocker.isEmpty()) {
        *error = blocker;
        return false;
    }
    const QByteArray original = QFile::encodeName(path);
    const QString copyPath = rewriteCopyName(path);
    const QByteArray copy = QFile::encodeName(copyPath);
    Descriptor source(::open(original.constData(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (source.get() < 0 || ::fstat(source.get(), &status) != 0) {
        *error = systemError(QStringLiteral("the track cannot be opened"), errno);
        return false;
    }
    // A copy left by a run that was killed is ours to replace.
    ::unlink(copy.constData());
    Descriptor target(::open(copy.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (target.get() < 0) {
        *error = systemError(QStringLiteral("no new copy can be made beside the track"), errno);
        return false;
    }
    const auto fail = [&](const QString& reason) {
        *error = reason;
        ::unlink(copy.constData());
        return false;
    };
    if (!copyAll(source.get(), target.get(), error) || !target.close()) {
        return fail(error->isEmpty() ? systemError(QStringLiteral("the new copy cannot be written"), errno)
                                     : *error);
    }
    if (hook) {
        hook(QStringLiteral("copied"), path);
    }
    const QString noRoom = reserveRoom(copy, qint64(status.st_size) + growth);
    if (!noRoom.isEmpty()) {
        return fail(noRoom);
    }
    QString editError;
    if (!edit(copyPath, &editError)) {
        return fail(editError);
    }
    if (hook) {
        hook(QStringLiteral("edited"), path);
    }
    // Durable with the original's mode (and owner, where this user may give it) before it takes the
    // original's name.
    Descriptor done(::open(copy.constData(), O_RDWR | O_CLOEXEC));
    if (done.get() >= 0 && (status.st_uid != ::geteuid() || status.st_gid != ::getegid())) {
        [[maybe_unused]] const int ignored = ::fchown(done.get(), status.st_uid, status.st_gid);
    }
    // Cutting the copy at its own length gives back the room set aside that the edit did not use.
    struct stat edited {};
    if (done.get() < 0 || ::fstat(done.get(), &edited) != 0 || ::ftruncate(done.get(), edited.st_size) != 0 ||
        ::fchmod(done.get(), status.st_mode & 07777) != 0 || ::fsync(done.get()) != 0) {
        return fail(systemError(QStringLiteral("the new copy cannot be made durable"), errno));
    }
    if (::rename(copy.constData(), original.constData()) != 0) {
        return fail(systemError(QStringLiteral("the new copy cannot replace the track"), errno));
    }
    Descriptor folder(::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) {
        ::fsync(folder.get());
    }
    if (hook) {
        hook(QStringLiteral("replaced"), path);
    }
    return true;
}

} // namespace Library
