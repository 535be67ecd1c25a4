// Renders the program's SVG icon into square PNG files at build time:
// jkt-render-icon SOURCE.svg OUTDIR SIZE... writes OUTDIR/SIZE.png for each size.

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

// Checks the arguments and the SVG, makes the output folder, then draws and saves one size after
// another, so the sizes before a bad one are already on disk when it stops. Returns 2 for wrong
// arguments and 1 for a file or folder that cannot be used.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    // The program's own name counts too, so four is the source, the folder and one size.
    if (arguments.size() < 4) {
        std::fprintf(stderr, "usage: jkt-render-icon SOURCE.svg OUTDIR SIZE...\n");
        return 2;
    }
    QSvgRenderer renderer(arguments[1]);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "jkt-render-icon: cannot read %s\n", qPrintable(arguments[1]));
        return 1;
    }
    const QDir outDir(arguments[2]);
    if (!outDir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "jkt-render-icon: cannot create %s\n", qPrintable(arguments[2]));
        return 1;
    }
    for (qsizetype i = 3; i < arguments.size(); ++i) {
        bool ok = false;
        const int size = arguments[i].toInt(&ok);
        if (!ok || size <= 0 || size > 1024) {
            std::fprintf(stderr, "jkt-render-icon: bad size %s\n", qPrintable(arguments[i]));
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
        // The painter must let go of the image before it is converted and saved.
        painter.end();
        const QString file = outDir.filePath(QStringLiteral("%1.png").arg(size));
        // PNG stores colours without premultiplied alpha, hence the conversion from the painting
        // format.
        if (!image.convertToFormat(QImage::Format_ARGB32).save(file, "PNG")) {
            std::fprintf(stderr, "jkt-render-icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
