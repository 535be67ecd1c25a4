/*
 * Settles what a request for a cover picture gets: status, content type and bytes. A picture with
 * a file of its own is read from disk on each request; the others are looked up in memory, then in
 * the cache folder, and rendered only when both miss. setCacheDir comes before the first answer,
 * as it picks that folder. One mutex guards the folder and the map.
 */
#include "PictureStore.h"

#include "CatalogueData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

namespace Catalogue {

namespace {

// A catalogue's own file, as long as it is still the file that was checked at load.
QByteArray readPictureFile(const QString& path)
{
    // A folder on the way replaced by a symbolic link since the load changes the resolved path.
    const QFileInfo info(path);
    // A missing file has an empty canonical path and fails here too. The stored path must itself
    // be canonical, or it never matches.
    if (info.canonicalFilePath() != path || info.size() > MaxPictureFileBytes) {
        return {};
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(MaxPictureFileBytes) : QByteArray();
}

} // namespace

PictureStore::PictureStore() = default;
PictureStore::~PictureStore() = default;

bool PictureStore::setCacheDir(const QString& dir, QString* error)
{
    std::lock_guard lock(m_mutex);
    // Cleared first, so the pictures in memory are gone even when the call fails; m_cacheDir then
    // keeps its old value.
    m_pictures.clear();
    if (!dir.isEmpty()) {
        if (!QDir().mkpath(dir)) {
            *error = QStringLiteral("Cannot create the picture cache folder %1").arg(dir);
            return false;
        }
        m_cacheDir = dir;
        return true;
    }
    if (!m_temporaryCache) {
        m_temporaryCache = std::make_unique<QTemporaryDir>();
    }
    if (!m_temporaryCache->isValid()) {
        *error = QStringLiteral("Cannot create a temporary picture cache folder");
        // Dropped so that the next call tries to create a folder again.
        m_temporaryCache.reset();
        return false;
    }
    m_cacheDir = m_temporaryCache->path();
    return true;
}

PictureAnswer PictureStore::answer(const CatalogueIndex& index, const QString& asin, const QString& sizeName,
                                   const PictureFaults& faults)
{
    const Item* item = index.findAsin(asin);
    const auto size = std::find_if(AllImageSizes.begin(), AllImageSizes.end(),
                                   [&](ImageSize s) { return imageSizeName(s) == sizeName; });
    if (!item || size == AllImageSizes.end() || !item->image(*size).present) {
        return {404, "text/plain", "No such picture\n"};
    }
    // Tested after the 404, so an unknown picture stays unknown under this fault.
    if (faults.brokenPicture) {
        return {200, "image/jpeg", "<html><body>Temporarily unavailable</body></html>\n"};
    }
    const ImageInfo& info = item->image(*size);
    QByteArray bytes;
    if (!info.file.isEmpty()) {
        bytes = readPictureFile(info.file);
    } else {
        // With the dimensions in the key, a cache folder filled for other sizes supplies no wrong
        // picture.
        const QString key =
            QStringLiteral("%1.%2.%3x%4.jpg").arg(item->asin, sizeName).arg(info.width).arg(info.height);
        // Held while rendering too: a second request for the same picture waits, then finds it in
        // the map.
        std::lock_guard lock(m_mutex);
        const auto cached = m_pictures.find(key);
        if (cached != m_pictures.end()) {
            bytes = cached->second;
        } else {
            QFile file(QDir(m_cacheDir).filePath(key));
            if (file.open(QIODevice::ReadOnly)) {
                bytes = file.read(MaxPictureFileBytes);
            }
            // An empty cache file counts as a miss and is written anew.
            if (bytes.isEmpty()) {
                bytes = renderPicture(item->asin, info.width, info.height);
                QFile out(file.fileName());
                if (!bytes.isEmpty() && out.open(QIODevice::WriteOnly)) {
                    out.write(bytes); // only a cache: a failed write is harmless
                }
            }
            if (!bytes.isEmpty()) {
                m_pictures[key] = bytes;
            }
        }
    }
    // An empty 200 would pass for a picture that is merely blank.
    if (bytes.isEmpty()) {
        return {500, "text/plain", "Internal error: the picture cannot be read or rendered\n"};
    }
    return {200, "image/jpeg", bytes};
}

} // namespace Catalogue
