/*
 * Keeps the start arguments and an optional replacement clock in function-local statics, which are
 * built on first use and so do not depend on the order of static initialisation. The rest of the
 * program reads them through the functions below.
 */
#include "ProgramFacts.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace ProgramFacts {

namespace {

std::function<QDateTime()>& clock()
{
    static std::function<QDateTime()> current;
    return current;
}

struct StartFacts {
    QString path;
    QString argumentText;
    QByteArray argumentBytes;
};

StartFacts& facts()
{
    static StartFacts startFacts;
    return startFacts;
}

} // namespace

QDateTime now()
{
    // An empty clock function means the system's clock.
    return clock() ? clock()() : QDateTime::currentDateTime();
}

void setClock(std::function<QDateTime()> current)
{
    clock() = std::move(current);
}

void setProgramArguments(const QString& path, const QStringList& arguments)
{
    facts().path = path;
    facts().argumentText = arguments.join(QLatin1Char(' '));
    facts().argumentBytes = facts().argumentText.toUtf8();
}

void setProgramArguments(const QByteArray& path, const QByteArrayList& arguments)
{
    QStringList texts;
    for (const QByteArray& argument : arguments)
        texts.append(QString::fromLocal8Bit(argument));
    setProgramArguments(QString::fromLocal8Bit(path), texts);
    // This has to follow the call above, which stores the decoded text's UTF-8 form here.
    facts().argumentBytes = arguments.join(' ');
}

QByteArray argumentBytes()
{
    return facts().argumentBytes;
}

QString argumentText()
{
    return facts().argumentText;
}

QString programPath()
{
    return facts().path;
}

bool hasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    // The cast gives null without an application object or with one that has no GUI, so both count
    // as no display.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && platform != u"offscreen" &&
           platform != u"minimal";
}

} // namespace ProgramFacts
