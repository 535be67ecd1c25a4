/*
 * Prepares a benchmark's surroundings and sums up its figures. The file name returned by
 * writeCatalogue() is handed to startEmulator(), which blocks until the emulator has announced its
 * address and then puts that address into this process's environment. Code that reads the
 * configuration therefore has to run after it. The median and the peak memory are independent of
 * that sequence.
 */
#include "BenchSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace Bench {

QString catalogueAsin(int index)
{
    // Pads to five digits: index 42 gives BENCH00042. From 100000 on the number simply grows
    // longer.
    return QStringLiteral("BENCH%1").arg(index, 5, 10, QLatin1Char('0'));
}

QString writeCatalogue(const QTemporaryDir& folder, int count)
{
    QJsonArray items;
    for (int i = 0; i < count; ++i) {
        const auto picture = [](int side) {
            return QJsonObject{{QStringLiteral("width"), side}, {QStringLiteral("height"), side}};
        };
        items.append(
            QJsonObject{{QStringLiteral("locale"), QStringLiteral("amazon.com")},
                        {QStringLiteral("searchIndex"), QStringLiteral("Music")},
                        {QStringLiteral("asin"), catalogueAsin(i)},
                        {QStringLiteral("title"), QStringLiteral("Bench title %1").arg(i)},
                        {QStringLiteral("artist"), QStringLiteral("Bench artist %1").arg(i)},
                        {QStringLiteral("salesRank"), i + 1},
                        {QStringLiteral("images"), QJsonObject{{QStringLiteral("small"), picture(75)},
                                                               {QStringLiteral("medium"), picture(160)},
                                                               {QStringLiteral("large"), picture(500)}}}});
    }
    QString fileName = folder.filePath(QStringLiteral("bench.json"));
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("items"), items}}).toJson(QJsonDocument::Compact));
    return fileName;
}

bool startEmulator(QProcess& emulator, const QString& catalogueFile, const QStringList& flags)
{
    // Errors go straight to the benchmark's own stderr, while stdout stays readable here for the
    // address.
    emulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    emulator.start(QStringLiteral(JKT_CATALOGUE_PROGRAM),
                   QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--catalogue"),
                               catalogueFile, QStringLiteral("--subscription-id"),
                               QString::fromLatin1(SubscriptionId)} +
                       flags);
    static const QRegularExpression listening(QStringLiteral("address template (\\S+)\\)"));
    // The ten seconds apply to each wait for output, not to the whole start. The wait also fails
    // when the process ends, which leads to the message below.
    while (emulator.waitForReadyRead(10000)) {
        // Only complete lines are read, so an address that has arrived in part is not matched too
        // early.
        while (emulator.canReadLine()) {
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(emulator.readLine()));
            if (match.hasMatch()) {
                qputenv("JACKETEER_SERVICE_URL", match.captured(1).toUtf8());
                qputenv("JACKETEER_SUBSCRIPTION_ID", SubscriptionId);
                // The per-request log lines are not wanted.
                emulator.setStandardOutputFile(QProcess::nullDevice());
                return true;
            }
        }
    }
    std::fprintf(stderr, "the emulator did not start\n");
    return false;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    // The vector is a copy, so sorting leaves the caller's order alone.
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    // An odd count has one middle value: 3, 1, 2 gives 2. An even count averages two: 4, 1, 3, 2
    // gives (2 + 3) / 2 = 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB; it is a peak and does not fall when memory is released.
    return usage.ru_maxrss;
}

} // namespace Bench
