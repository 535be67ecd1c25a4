/*
 * Builds a catalogue as JSON in a temporary folder, puts the picture files it names beside it and
 * starts the emulator on it. The helpers make the items, and start() calls them once for each
 * keyword group. The environment variables are set last, once the emulator runs, so a failed start
 * leaves them as they were.
 */
#include "TestCatalogue.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

namespace {

QJsonObject picture(int width, int height)
{
    return {{QStringLiteral("width"), width}, {QStringLiteral("height"), height}};
}

// The size is always 75 by 75, whatever the file holds. The name must be one of those start()
// writes into the folder.
QJsonObject servedFile(const QString& file)
{
    return {{QStringLiteral("width"), 75}, {QStringLiteral("height"), 75}, {QStringLiteral("file"), file}};
}

QJsonObject allPictures()
{
    return {{QStringLiteral("small"), picture(75, 75)},
            {QStringLiteral("medium"), picture(160, 160)},
            {QStringLiteral("large"), picture(500, 500)}};
}

// Adds `count` items numbered from 1. `pictures` is asked with an item's number and returns its
// images object; an empty object means an item without pictures.
void addItems(
    QJsonArray& items, const QString& keyword, const QString& prefix, int count,
    const std::function<QJsonObject(int)>& pictures = [](int) { return allPictures(); })
{
    for (int i = 1; i <= count; ++i) {
        // Two digits with a leading zero, so that F02 sorts before F10.
        const QString asin = prefix + QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
        QJsonObject item{{QStringLiteral("locale"), QStringLiteral("amazon.com")},
                         {QStringLiteral("searchIndex"), QStringLiteral("Music")},
                         {QStringLiteral("asin"), asin},
                         {QStringLiteral("title"), QStringLiteral("%1 title %2").arg(keyword, asin)},
                         {QStringLiteral("salesRank"), i},
                         {QStringLiteral("images"), pictures(i)}};
        // Only Q02 goes without an artist; the key is left out, not set to an empty text.
        if (prefix != u"Q" || i != 2)
            item.insert(QStringLiteral("artist"), QStringLiteral("Artist %1").arg(asin));
        items.append(item);
    }
}

} // namespace

TestCatalogue::TestCatalogue() = default;

QList<Catalogue::LoggedRequest> TestCatalogue::pictureRequests(const QString& asinPrefix) const
{
    QList<Catalogue::LoggedRequest> pictures;
    // Needs a start() that got as far as creating the server. An empty prefix matches all paths
    // below /images/.
    for (const Catalogue::LoggedRequest& request : m_server->requests()) {
        if (request.path.startsWith(QStringLiteral("/images/") + asinPrefix))
            pictures.append(request);
    }
    return pictures;
}

bool TestCatalogue::start()
{
    QJsonArray items;
    addItems(items, QStringLiteral("fifteen"), QStringLiteral("F"), 15);
    addItems(items, QStringLiteral("score"), QStringLiteral("S"), 20);
    addItems(items, QStringLiteral("quarter"), QStringLiteral("Q"), 25, [](int i) {
        // The one picture that is not square, 500 by 480, and the only size this item has.
        return i == 1 ? QJsonObject{{QStringLiteral("large"), picture(500, 480)}} : allPictures();
    });
    addItems(items, QStringLiteral("bare"), QStringLiteral("B"), 3, [](int) { return QJsonObject(); });
    addItems(items, QStringLiteral("thumbs"), QStringLiteral("T"), 10, [](int i) {
        if (i == 2 || i == 5 || i == 8)
            return QJsonObject();
        if (i == 4 || i == 9)
            return QJsonObject{{QStringLiteral("small"), servedFile(QStringLiteral("not-a-picture.txt"))}};
        return allPictures();
    });

    addItems(items, QStringLiteral("patchy"), QStringLiteral("P"), 15, [](int i) {
        if (i == 2)
            return QJsonObject();
        if (i == 3)
            return QJsonObject{{QStringLiteral("small"), servedFile(QStringLiteral("not-a-picture.txt"))}};
        return allPictures();
    });
    addItems(items, QStringLiteral("colours"), QStringLiteral("C"), 3, [](int i) {
        if (i == 3)
            return allPictures();
        // Number 3 has returned above, so this is 1 for the PNG or 2 for the GIF. Both sizes name
        // the same file.
        const QJsonObject served = servedFile(i == 1 ? QStringLiteral("colours.png") : QStringLiteral("colours.gif"));
        return QJsonObject{{QStringLiteral("small"), served}, {QStringLiteral("large"), served}};
    });

    QImage square(75, 75, QImage::Format_RGB32);
    square.fill(Qt::darkMagenta);
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    square.save(&png, "PNG");
    // Qt writes no GIF: one pixel, by hand.
    const QByteArray gif = QByteArray::fromHex("47494638396101000100800000ffffff00000021f90401000000002c00000000"
                                               "010001000002024401003b");
    const QList<QPair<QString, QByteArray>> files{{QStringLiteral("not-a-picture.txt"), "This is not a picture.\n"},
                                                  {QStringLiteral("colours.png"), png.data()},
                                                  {QStringLiteral("colours.gif"), gif}};
    // The files must exist before the server can be asked for them. A short write counts as a
    // failure, as does a file that cannot be opened.
    for (const auto& [name, bytes] : files) {
        QFile served(m_folder.filePath(name));
        if (!served.open(QIODevice::WriteOnly) || served.write(bytes) != bytes.size()) {
            m_error = served.errorString();
            return false;
        }
    }

    const QString fileName = m_folder.filePath(QStringLiteral("catalogue.json"));
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = file.errorString();
        return false;
    }
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("items"), items}}).toJson());
    // Closing writes out what is still buffered before the server gets the file's name.
    file.close();

    Catalogue::ServerOptions options;
    options.catalogueFile = fileName;
    options.subscriptionId = QString::fromLatin1(SubscriptionId);
    // A second start() would replace the server, and references from server() would then dangle.
    m_server = std::make_unique<Catalogue::Server>(options);
    if (!m_server->start()) {
        m_error = m_server->errorString();
        return false;
    }
    // These reach the whole process, and code that read its configuration earlier does not see
    // them.
    qputenv("JACKETEER_SERVICE_URL", m_server->serviceUrlTemplate().toUtf8());
    qputenv("JACKETEER_SUBSCRIPTION_ID", SubscriptionId);
    return true;
}
