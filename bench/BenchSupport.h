#pragma once

// What the benchmarks share: a generated catalogue, the emulator in a process of its own and the
// figures' arithmetic.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <vector>

class QTemporaryDir;

namespace Bench {

// The identifier the benchmarks' emulators accept.
constexpr const char* SubscriptionId = "0BENCHSUBSCRIPTION00";

// A catalogue of `count` items matching "bench", each with all three pictures; ASINs BENCH00000
// on, ranked in that order. Returns the file's name, empty when it could not be written.
QString writeCatalogue(const QTemporaryDir& folder, int count);
// The ASIN of the item at zero-based `index` of that catalogue.
QString catalogueAsin(int index);

// A helper process (the emulator, a server, a measured run) that ends with its owner.
struct HelperProcess : QProcess {
    ~HelperProcess() override
    {
        terminate();
        waitForFinished(5000);
    }
};

// Starts the emulator with the catalogue on a free port and points this process's configuration
// (JACKETEER_SERVICE_URL, JACKETEER_SUBSCRIPTION_ID) at it; its request log is dropped.
bool startEmulator(QProcess& emulator, const QString& catalogueFile, const QStringList& flags = {});

double median(std::vector<double> values);
long peakRssKiB();

} // namespace Bench
