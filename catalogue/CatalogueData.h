#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <mutex>

struct sqlite3;

namespace Catalogue {

enum class ImageSize { Small = 0, Medium = 1, Large = 2 };
inline constexpr std::array<ImageSize, 3> AllImageSizes{ImageSize::Small, ImageSize::Medium,
                                                        ImageSize::Large};
QString imageSizeName(ImageSize size); // "small", "medium", "large"

// Pictures served from files are read whole into memory, so their size is capped.
inline constexpr qint64 MaxPictureFileBytes = 16 * 1024 * 1024;

struct ImageInfo {
    bool present = false;
    int width = 0;
    int height = 0;
    QString file; // resolved path of a picture to serve as-is, inside the catalogue's folder; empty: rendered
    QString url;  // an address elsewhere, written as it is; empty: served under /images/
};

struct Item {
    QString locale;
    QString searchIndex;
    QString asin;
    QString title;
    QString artist; // empty: no Artist element
    int salesRank = 0;
    bool hasDetailPage = true; // a page of the locale's shop; items of the live store have none
    std::array<ImageInfo, 3> images;
    const ImageInfo& image(ImageSize size) const { return images[static_cast<int>(size)]; }
};

const QStringList& knownLocales();
const QStringList& knownSearchIndexes();

// The built-in sample catalogue, generated deterministically (see SampleCatalogue.cpp).
QList<Item> sampleCatalogue();

// Reads the JSON catalogue format described in README.md; false with *error set on any problem.
bool loadCatalogueFile(const QString& fileName, QList<Item>* items, QString* error);

// Immutable item list plus an in-memory FTS5 index; safe to query from several threads.
class CatalogueIndex {
public:
    CatalogueIndex() = default;
    ~CatalogueIndex();
    CatalogueIndex(const CatalogueIndex&) = delete;
    CatalogueIndex& operator=(const CatalogueIndex&) = delete;

    bool build(QList<Item> items, QString* error);
    // Items whose title/artist contain every keyword, by sales rank then ASIN, into *found.
    // Keywords are plain user text; nothing in them is read as query syntax.
    // False with *error set when the store fails, which is not the same as finding nothing.
    bool search(const QString& locale, const QString& searchIndex, const QString& keywords,
                QList<const Item*>* found, QString* error) const;
    const Item* findAsin(const QString& asin) const;
    const QList<Item>& items() const { return m_items; }

    // Turns user text into an FTS5 query of quoted terms; empty when nothing searchable is left.
    static QString ftsQuery(const QString& keywords);

private:
    QList<Item> m_items;
    sqlite3* m_db = nullptr;
    mutable std::mutex m_mutex;
};

// Renders a JPEG picture of exactly width x height whose look derives from the seed text.
QByteArray renderPicture(const QString& seed, int width, int height);

} // namespace Catalogue
