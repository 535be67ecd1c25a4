// Embeds a cover into tracks and stops, still alive, at one stage of one track's rewrite, so that a
// test can kill it there: jkt-embed-helper STAGE N PICTURE TRACK...
// At the Nth time STAGE ("copied", "edited", "replaced") is reached it prints "stopped" and waits;
// a run that is not stopped prints "written N" and one "failed PATH: REASON" line a track.

#include "CoverSaving.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 5) {
        std::fputs("usage: jkt-embed-helper STAGE N PICTURE TRACK...\n", stderr);
        return 2;
    }
    const QString stage = arguments.at(1);
    const int at = arguments.at(2).toInt();
    QFile picture(arguments.at(3));
    if (!picture.open(QIODevice::ReadOnly)) {
        std::fputs("the picture cannot be read\n", stderr);
        return 2;
    }
    int reached = 0;
    const auto hook = [&](const QString& reachedStage, const QString&) {
        if (reachedStage == stage && ++reached == at) {
            std::fputs("stopped\n", stdout);
            std::fflush(stdout);
            for (;;) {
                ::pause();
            }
        }
    };
    const Library::EmbedResult result =
        Library::embedCover(arguments.mid(4), picture.readAll(), Library::SaveSettings(), hook);
    std::printf("written %d\n", result.written);
    for (const Library::TrackFailure& failure : result.failures) {
        std::printf("failed %s: %s\n", qPrintable(failure.path), qPrintable(failure.reason));
    }
    return 1;
}
