#pragma once

// What the program knows of its surroundings: the clock, the arguments and path it was started
// with, and whether a display exists. Tests may fix the clock and the arguments.

#include <QByteArrayList>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

namespace ProgramFacts {

// The local date and time; tests may fix it.
QDateTime now();
void setClock(std::function<QDateTime()> clock);

// The program's arguments after its own path, as given at start, and its executable's path.
void setProgramArguments(const QString& programPath, const QStringList& arguments);
// The same from the bytes the program was started with, which argumentBytes keeps as given.
void setProgramArguments(const QByteArray& programPath, const QByteArrayList& arguments);
QString argumentText();
// The argument text as bytes: a byte that is not UTF-8 text survives here only.
QByteArray argumentBytes();
QString programPath();

// Whether windows can be shown: false on the offscreen and minimal platforms.
bool hasDisplay();

} // namespace ProgramFacts
