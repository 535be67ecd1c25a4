/*
 * Reads a JSON catalogue into checked items, makes them searchable by keyword, and paints JPEG
 * pictures from a seed text. loadCatalogueFile stops at the first fault and reports it through the
 * error string; its list is what CatalogueIndex::build accepts. The index keeps that list and
 * mirrors it in an in-memory SQLite full-text table whose rowid is the item's position, which is
 * how a search gets from a row back to an item. Results are pointers into the kept list, so they
 * last only until the next build or the end of the index. Pictures need neither the list nor the
 * index.
 */
#include "CatalogueData.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QRegularExpression>
#include <QSet>

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace Catalogue {

namespace {

constexpr int MaxPictureSide = 4000; // keeps a typo in a catalogue file from rendering gigapixel images

// 32-bit FNV-1a: xor with the byte first, then multiply, wrapping modulo 2^32. Empty input returns
// the starting value.
quint32 fnv1a(const QByteArray& bytes)
{
    quint32 hash = 2166136261u;
    for (const char c : bytes) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would be sign-extended
        // and hash differently from one platform to another.
        hash ^= static_cast<quint8>(c);
        hash *= 16777619u;
    }
    return hash;
}

// Small deterministic generator so pictures look the same on every run and machine.
class Dice {
public:
    // Zero would stay zero through every shift and xor, so each roll would return 0; it is
    // replaced by 1.
    explicit Dice(quint32 seed)
        : m_state(seed ? seed : 1u)
    {
    }
    // Advances a xorshift state and returns 0 to bound - 1. The bound must be positive, since 0
    // would divide by zero. From state 1 the three steps give 8193, 8193 and 270369, so roll(360)
    // returns 9.
    int roll(int bound)
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return static_cast<int>(m_state % static_cast<quint32>(bound));
    }
    // Hue covers 0 to 359, saturation 80 to 255 and value 90 to 255, which keeps out greys and
    // near-blacks.
    QColor colour() { return QColor::fromHsv(roll(360), 80 + roll(176), 90 + roll(166)); }

private:
    quint32 m_state;
};

// Range first: converting a double outside int's range (1e300) is undefined behaviour.
bool isWholeNumberIn(double value, int min, int max)
{
    // NaN fails the first comparison, and a fraction such as 12.5 fails the last one.
    return value >= min && value <= max && std::floor(value) == value;
}

// A missing key yields an undefined value, which is no double, so both dimensions are required
// wherever this is called. *value is written only on success: 4000 is stored, while 4001 and 0 are
// refused.
bool readDimension(const QJsonObject& object, const QString& key, const QString& where, int* value,
                   QString* error)
{
    const QJsonValue v = object.value(key);
    if (!v.isDouble() || !isWholeNumberIn(v.toDouble(), 1, MaxPictureSide)) {
        *error =
            QStringLiteral("%1.%2 must be a whole number from 1 to %3").arg(where, key).arg(MaxPictureSide);
        return false;
    }
    *value = static_cast<int>(v.toDouble());
    return true;
}

// Checks one array entry and appends it only when everything passed. Until then the work is done
// on a local item, so a refused entry changes neither the list nor the set of asins.
bool readItem(const QJsonValue& value, int index, const QDir& folder, QList<Item>* items,
              QSet<QString>* asins, QString* error)
{
    const QString where = QStringLiteral("items[%1]").arg(index);
    if (!value.isObject()) {
        *error = QStringLiteral("%1 is not an object").arg(where);
        return false;
    }
    const QJsonObject o = value.toObject();
    static const QSet<QString> allowedKeys{QStringLiteral("locale"), QStringLiteral("searchIndex"),
                                           QStringLiteral("asin"),   QStringLiteral("title"),
                                           QStringLiteral("artist"), QStringLiteral("salesRank"),
                                           QStringLiteral("images")};
    // Unknown fields are errors, so a misspelt optional field such as "salesrank" is reported
    // instead of silently falling back to its default.
    for (const QString& key : o.keys()) {
        if (!allowedKeys.contains(key)) {
            *error = QStringLiteral("%1 has an unknown field \"%2\"").arg(where, key);
            return false;
        }
    }
    Item item;
    // toString gives an empty string for a missing or non-string value, so the membership test
    // below refuses those too. The same holds for searchIndex, asin and title.
    item.locale = o.value(QStringLiteral("locale")).toString();
    if (!knownLocales().contains(item.locale)) {
        *error = QStringLiteral("%1.locale must be one of %2")
                     .arg(where, knownLocales().join(QStringLiteral(", ")));
        return false;
    }
    item.searchIndex = o.value(QStringLiteral("searchIndex")).toString();
    if (!knownSearchIndexes().contains(item.searchIndex)) {
        *error = QStringLiteral("%1.searchIndex must be one of %2")
                     .arg(where, knownSearchIndexes().join(QStringLiteral(", ")));
        return false;
    }
    item.asin = o.value(QStringLiteral("asin")).toString();
    static const QRegularExpression asinPattern(QStringLiteral("^[A-Z0-9]{1,20}$"));
    if (!asinPattern.match(item.asin).hasMatch()) {
        *error = QStringLiteral("%1.asin must be 1 to 20 capital letters or digits").arg(where);
        return false;
    }
    // The set spans the whole file, so an asin may not be repeated even under another locale or
    // search index.
    if (asins->contains(item.asin)) {
        *error = QStringLiteral("%1.asin \"%2\" appears more than once").arg(where, item.asin);
        return false;
    }
    item.title = o.value(QStringLiteral("title")).toString();
    // Trimming serves the test only; the title is stored with its spaces.
    if (item.title.trimmed().isEmpty()) {
        *error = QStringLiteral("%1.title must be a non-empty string").arg(where);
        return false;
    }
    const QJsonValue artist = o.value(QStringLiteral("artist"));
    // Leaving the field out is allowed and gives an empty artist, but an explicit null is not
    // undefined and is refused.
    if (!artist.isUndefined() && !artist.isString()) {
        *error = QStringLiteral("%1.artist must be a string").arg(where);
        return false;
    }
    item.artist = artist.toString();
    const QJsonValue rank = o.value(QStringLiteral("salesRank"));
    if (rank.isUndefined()) {
        // Without a rank the position in the file decides: the first entry gets 1, the tenth gets
        // 10.
        item.salesRank = index + 1;
    } else {
        if (!rank.isDouble() || !isWholeNumberIn(rank.toDouble(), 1, INT_MAX)) {
            *error =
                QStringLiteral("%1.salesRank must be a whole number from 1 to %2").arg(where).arg(INT_MAX);
            return false;
        }
        item.salesRank = static_cast<int>(rank.toDouble());
    }
    const QJsonValue images = o.value(QStringLiteral("images"));
    if (!images.isUndefined() && !images.isObject()) {
        *error = QStringLiteral("%1.images must be an object").arg(where);
        return false;
    }
    const QJsonObject imageObject = images.toObject();
    for (const QString& key : imageObject.keys()) {
        // Keys are matched against imageSizeName, so the names it returns are also the file
        // format's keys.
        const auto size = std::find_if(AllImageSizes.begin(), AllImageSizes.end(),
                                       [&](ImageSize s) { return imageSizeName(s) == key; });
        const QString imageWhere = QStringLiteral("%1.images.%2").arg(where, key);
        if (size == AllImageSizes.end()) {
            *error = QStringLiteral("%1 is not one of small, medium, large").arg(imageWhere);
            return false;
        }
        if (!imageObject.value(key).isObject()) {
            *error = QStringLiteral("%1 must be an object").arg(imageWhere);
            return false;
        }
        const QJsonObject io = imageObject.value(key).toObject();
        // A reference into the local item: the writes below land in it directly and are dropped
        // with it on failure.
        ImageInfo& info = item.images[static_cast<int>(*size)];
        info.present = true;
        if (!readDimension(io, QStringLiteral("width"), imageWhere, &info.width, error) ||
            !readDimension(io, QStringLiteral("height"), imageWhere, &info.height, error)) {
            return false;
        }
        const QJsonValue file = io.value(QStringLiteral("file"));
        // The file is optional; without one the size keeps just its dimensions.
        if (file.isUndefined()) {
            continue;
        }
        // A non-string value becomes empty here. The ".." test looks at whole path segments, so
        // "../x.jpg" is refused while "a..b.jpg" passes.
        const QString relative = file.toString();
        // Only files beside the catalogue: a catalogue must not expose the rest of the disk.
        if (!file.isString() || relative.isEmpty() || QDir::isAbsolutePath(relative) ||
            relative.split(QLatin1Char('/')).contains(QStringLiteral("..")) ||
            relative.contains(QLatin1Char('\\'))) {
            *error = QStringLiteral("%1.file must be a path inside the catalogue's folder").arg(imageWhere);
            return false;
        }
        // Resolved against the catalogue's own folder, not the working directory. isFile follows
        // links and refuses folders.
        const QFileInfo fileInfo(folder.filePath(relative));
        if (!fileInfo.isFile() || !fileInfo.isReadable()) {
            *error = QStringLiteral("%1.file \"%2\" cannot be read").arg(imageWhere, relative);
            return false;
        }
        // A symbolic link inside the folder may still lead out of it, so compare resolved paths.
        const QString resolved = fileInfo.canonicalFilePath();
        // The slash appended in the comparison matters: without it a folder /data/cat would also
        // accept /data/cat-old/x.jpg.
        const QString resolvedFolder = folder.canonicalPath();
        if (resolved.isEmpty() || resolvedFolder.isEmpty() ||
            !resolved.startsWith(resolvedFolder + QLatin1Char('/'))) {
            *error =
                QStringLiteral("%1.file \"%2\" leads outside the catalogue's folder through a symbolic link")
                    .arg(imageWhere, relative);
            return false;
        }
        if (fileInfo.size() > MaxPictureFileBytes) {
            *error = QStringLiteral("%1.file \"%2\" is larger than %3 bytes")
                         .arg(imageWhere, relative)
                         .arg(MaxPictureFileBytes);
            return false;
        }
        // Keeps the resolved path that was compared above, not the relative one from the
        // catalogue.
        info.file = resolved;
    }
    asins->insert(item.asin);
    items->append(item);
    return true;
}

} // namespace

// Large leaves the switch for the final return, so every path returns a value, and having no
// default lets compilers warn when an enumerator is added.
QString imageSizeName(ImageSize size)
{
    switch (size) {
    case ImageSize::Small:
        return QStringLiteral("small");
    case ImageSize::Medium:
        return QStringLiteral("medium");
    case ImageSize::Large:
        break;
    }
    return QStringLiteral("large");
}

// Built on the first call and kept until the program ends, so the reference may be held. readItem
// compares exactly, including case.
const QStringList& knownLocales()
{
    static const QStringList locales{QStringLiteral("amazon.ca"),    QStringLiteral("amazon.co.jp"),
                                     QStringLiteral("amazon.co.uk"), QStringLiteral("amazon.com"),
                                     QStringLiteral("amazon.de"),    QStringLiteral("amazon.fr")};
    return locales;
}

const QStringList& knownSearchIndexes()
{
    static const QStringList indexes{QStringLiteral("DVD"), QStringLiteral("Music"),
                                     QStringLiteral("Software")};
    return indexes;
}

// If the file can't be read or parsed, *items stays as it was. A bad entry is found only after the
// list was cleared, so the entries before it remain in *items although the result is false. An
// empty array is valid and gives an empty list.
bool loadCatalogueFile(const QString& fileName, QList<Item>* items, QString* error)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read catalogue file %1: %2").arg(fileName, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("Catalogue file %1 is not valid JSON at offset %2: %3")
                     .arg(fileName)
                     .arg(parseError.offset)
                     .arg(parseError.errorString());
        return false;
    }
    // object() of a document that is no object is empty, so this lookup is harmless before the
    // check that follows.
    const QJsonValue list = document.object().value(QStringLiteral("items"));
    if (!document.isObject() || !list.isArray()) {
        *error =
            QStringLiteral("Catalogue file %1 must hold an object with an \"items\" array").arg(fileName);
        return false;
    }
    // The absolute folder of the catalogue file is the base for the picture paths in it.
    const QDir folder = QFileInfo(fileName).absoluteDir();
    QSet<QString> asins;
    items->clear();
    const QJsonArray array = list.toArray();
    for (int i = 0; i < array.size(); ++i) {
        QString itemError;
        if (!readItem(array.at(i), i, folder, items, &asins, &itemError)) {
            *error = QStringLiteral("Catalogue file %1: %2").arg(fileName, itemError);
            return false;
        }
    }
    return true;
}

CatalogueIndex::~CatalogueIndex()
{
    sqlite3_close(m_db);
}

// Replaces the list and the whole table under the lock. Pointers handed out earlier by search or
// findAsin refer to the old list and must not be used once this starts.
bool CatalogueIndex::build(QList<Item> items, QString* error)
{
    std::lock_guard lock(m_mutex);
    // Closing a null handle does nothing, so a first build needs no special case. The in-memory
    // table disappears with its connection.
    sqlite3_close(m_db);
    m_db = nullptr;
    m_items = std::move(items);
    // SQLite leaves the handle null when it can't allocate one, and then there is no connection to
    // ask for a message.
    auto fail = [&](const char* what) {
        *error = QStringLiteral("Cannot build the search index (%1): %2")
                     .arg(QLatin1String(what), QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : "no memory"));
        return false;
    };
    if (sqlite3_open_v2(":memory:", &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        return fail("open");
    }
    // UNINDEXED columns are stored for the equality tests in search but never match a keyword, so
    // searching for "music" does not hit every item of that search index. Removing diacritics lets
    // "beyonce" find "Beyoncé".
    const char* schema = "CREATE VIRTUAL TABLE items USING fts5(title, artist, locale UNINDEXED, "
                         "searchindex UNINDEXED, tokenize = 'unicode61 remove_diacritics 2')";
    // One transaction around all the inserts spares a commit for each row.
    if (sqlite3_exec(m_db, schema, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail("schema");
    }
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(m_db,
                           "INSERT INTO items(rowid, title, artist, locale, searchindex) VALUES(?,?,?,?,?)",
                           -1, &insert, nullptr) != SQLITE_OK) {
        return fail("prepare");
    }
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        const Item& item = m_items.at(i);
        const QByteArray fields[] = {item.title.toUtf8(), item.artist.toUtf8(), item.locale.toUtf8(),
                                     item.searchIndex.toUtf8()};
        // The rowid is the position in m_items, starting at 0; search relies on this to find the
        // item again.
        sqlite3_bind_int64(insert, 1, i);
        for (int f = 0; f < 4; ++f) {
            // The loop binds parameters 2 to 5, title to searchindex, after the rowid in 1.
            // SQLITE_TRANSIENT makes SQLite copy the text, because the byte arrays end with each
            // pass.
            sqlite3_bind_text(insert, f + 2, fields[f].constData(), static_cast<int>(fields[f].size()),
                              SQLITE_TRANSIENT);
        }
        if (sqlite3_step(insert) != SQLITE_DONE) {
            // Finalized on the error path as well, because sqlite3_close refuses to close a
            // connection that still has open statements.
            sqlite3_finalize(insert);
            return fail("insert");
        }
        // A statement that has been stepped must be reset before new values can be bound to it.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail("commit");
    }
    return true;
}

// Turns free text into an FTS5 query that can't be misread as query syntax: each word becomes a
// quoted string, so AND, NOT, * or a colon are plain text. Strings side by side must all match.
// The input rock "n" - roll becomes "rock" """n""" "roll", with the lone dash dropped.
QString CatalogueIndex::ftsQuery(const QString& keywords)
{
    QStringList terms;
    for (const QString& word :
         keywords.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        // A word of punctuation alone would become an empty phrase, which matches nothing.
        if (std::none_of(word.begin(), word.end(), [](QChar c) { return c.isLetterOrNumber(); })) {
            continue;
        }
        QString quoted = word;
        // Inside an FTS5 string a quote is written as two.
        quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        terms.append(QLatin1Char('"') + quoted + QLatin1Char('"'));
    }
    return terms.join(QLatin1Char(' '));
}

// Finds the items of one locale and search index that contain all the keywords, best rank first.
// No match is a success with an empty list; false means an error and also leaves the list empty.
// The lock is held to the end, sorting included, so a build can't replace m_items while pointers
// into it are being collected.
bool CatalogueIndex::search(const QString& locale, const QString& searchIndex, const QString& keywords,
                            QList<const Item*>* found, QString* error) const
{
    found->clear();
    const QByteArray query = ftsQuery(keywords).toUtf8();
    std::lock_guard lock(m_mutex);
    if (!m_db) {
        *error = QStringLiteral("the search index is not built");
        return false;
    }
    if (query.isEmpty()) {
        return true; // nothing searchable: no match
    }
    auto fail = [&] {
        *error = QString::fromUtf8(sqlite3_errmsg(m_db));
        return false;
    };
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(
            m_db, "SELECT rowid FROM items WHERE items MATCH ?1 AND locale = ?2 AND searchindex = ?3", -1,
            &select, nullptr) != SQLITE_OK) {
        return fail();
    }
    const QByteArray localeBytes = locale.toUtf8();
    const QByteArray indexBytes = searchIndex.toUtf8();
    // SQLITE_STATIC means no copy is made, so query, localeBytes and indexBytes must outlive the
    // statement; they are locals of this method and do.
    sqlite3_bind_text(select, 1, query.constData(), static_cast<int>(query.size()), SQLITE_STATIC);
    sqlite3_bind_text(select, 2, localeBytes.constData(), static_cast<int>(localeBytes.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(select, 3, indexBytes.constData(), static_cast<int>(indexBytes.size()), SQLITE_STATIC);
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(select)) == SQLITE_ROW) {
        const qint64 row = sqlite3_column_int64(select, 0);
        if (row >= 0 && row < m_items.size()) {
            found->append(&m_items.at(row));
        }
    }
    if (step != SQLITE_DONE) {
        // Called for the message alone, before finalizing, while the connection still holds the
        // step's error.
        fail();
        sqlite3_finalize(select);
        // Rows collected before the error are dropped, so no caller takes a partial result for a
        // full one.
        found->clear();
        return false;
    }
    sqlite3_finalize(select);
    // Lower ranks come first. Ranks may repeat, and the asin, unique within a loaded file, settles
    // ties, so the order does not depend on how SQLite returns the rows.
    std::sort(found->begin(), found->end(), [](const Item* a, const Item* b) {
        return a->salesRank != b->salesRank ? a->salesRank < b->salesRank : a->asin < b->asin;
    });
    return true;
}

// Scans the list in order and does not touch the database. The match is exact, including case, and
// an unknown asin gives nullptr.
const Item* CatalogueIndex::findAsin(const QString& asin) const
{
    for (const Item& item : m_items) {
        if (item.asin == asin) {
            return &item;
        }
    }
    return nullptr;
}

// Paints a gradient with a few shapes on it, all chosen by a Dice seeded from the text. Both sides
// must be at least 1, because they are used as roll bounds. The sequence of rolls is part of the
// result: adding, removing or moving one changes the pictures of existing seeds.
QByteArray renderPicture(const QString& seed, int width, int height)
{
    Dice dice(fnv1a(seed.toUtf8()));
    QImage image(width, height, QImage::Format_RGB32);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is encoded.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient background(0, 0, width, height);
        background.setColorAt(0, dice.colour());
        background.setColorAt(1, dice.colour());
        painter.fillRect(image.rect(), background);
        painter.setPen(Qt::NoPen);
        // Gives 3 to 7 shapes.
        const int shapes = 3 + dice.roll(5);
        const int side = std::max(1, std::min(width, height));
        for (int i = 0; i < shapes; ++i) {
            // For a 300 by 200 picture side is 200, so each extent is 33 + 0 to 100. The + 1 keeps
            // the bound positive when side is 1.
            const int w = side / 6 + dice.roll(side / 2 + 1);
            const int h = side / 6 + dice.roll(side / 2 + 1);
            // The centre falls inside the picture, but the shape may reach over the edge and is
            // clipped there.
            const QRect box(dice.roll(width) - w / 2, dice.roll(height) - h / 2, w, h);
            QRadialGradient fill(box.center(), std::max(w, h) / 2.0);
            QColor inner = dice.colour();
            QColor outer = dice.colour();
            // Alpha runs from 120 to 239, so shapes fade towards the rim and let what lies beneath
            // show through.
            outer.setAlpha(120 + dice.roll(120));
            fill.setColorAt(0, inner);
            fill.setColorAt(1, outer);
            painter.setBrush(fill);
            if (dice.roll(2) == 0) {
                painter.drawEllipse(box);
            } else {
                painter.drawRoundedRect(box, w / 8.0, h / 8.0);
            }
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(85);
    // An empty array tells the caller that encoding failed.
    if (!writer.write(image)) {
        return {};
    }
    return bytes;
}

} // namespace Catalogue
