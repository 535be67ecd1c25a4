#pragma once

#include "Faults.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <mutex>

class QTemporaryDir;

namespace Catalogue {

class CatalogueIndex;

struct PictureAnswer {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
};

// The cover pictures: files from the catalogue, or rendered once and kept in memory and on disk.
class PictureStore {
public:
    PictureStore();
    ~PictureStore();

    // Empty: a private temporary folder, kept across restarts. Forgets the pictures in memory.
    bool setCacheDir(const QString& dir, QString* error);
    // The answer for /images/{asin}.{size}.jpg.
    PictureAnswer answer(const CatalogueIndex& index, const QString& asin, const QString& sizeName,
                         const PictureFaults& faults);

private:
    std::mutex m_mutex;
    std::map<QString, QByteArray> m_pictures;
    std::unique_ptr<QTemporaryDir> m_temporaryCache;
    QString m_cacheDir;
};

} // namespace Catalogue
