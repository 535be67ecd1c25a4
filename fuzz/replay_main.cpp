// Runs the fuzz target once on every file named on the command line or found (recursively) in a
// directory named there, so the committed corpus is a regression test in any build.

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Sorted, so a failure names the same input on every run.
QStringList inputsOf(const QString& argument, bool& ok)
{
    const QFileInfo info(argument);
    QStringList files;
    if (info.isFile()) {
        files << info.filePath();
    } else if (info.isDir()) {
        QDirIterator it(argument, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        std::sort(files.begin(), files.end());
    } else {
        std::fprintf(stderr, "fuzz_replay: %s does not exist\n", qPrintable(argument));
        ok = false;
    }
    return files;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus directory or file>...\n", argv[0]);
        return 2;
    }
    bool ok = true;
    QStringList files;
    for (int i = 1; i < argc; ++i)
        files << inputsOf(QString::fromLocal8Bit(argv[i]), ok);

    int ran = 0;
    for (const QString& path : std::as_const(files)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "fuzz_replay: cannot read %s\n", qPrintable(path));
            ok = false;
            continue;
        }
        const QByteArray data = file.readAll();
        // Named before running, so an abort inside the target still tells which input it was.
        std::fprintf(stderr, "fuzz_replay: %s\n", qPrintable(path));
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));
        ++ran;
    }

    std::printf("fuzz_replay: ran %d inputs\n", ran);
    if (ran == 0) {
        std::fprintf(stderr, "fuzz_replay: no inputs found; the corpus is empty or missing\n");
        return 1;
    }
    return ok ? 0 : 1;
}
