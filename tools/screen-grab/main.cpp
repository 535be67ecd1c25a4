// jkt-screen-grab OUT.png: saves the whole screen of $DISPLAY as a PNG.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv)
{
    // Only the X platform reads back a real screen; offscreen would save an empty picture.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fputs("Usage: jkt-screen-grab OUT.png\n", stderr);
        return 2;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !screen->grabWindow(0).save(arguments[1], "PNG")) {
        std::fprintf(stderr, "jkt-screen-grab: could not save the screen to %s\n", qPrintable(arguments[1]));
        return 1;
    }
    return 0;
}
