#pragma once

// A program run in a process of its own to its end, as a user or a script starts it.

#include <QByteArray>
#include <QDateTime>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct ProgramRun {
    QString failure; // empty when the process started and ended by itself, not by a signal
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QDateTime startedAfter;
    QDateTime endedBefore;
};

// Runs `program` in `folder` with nothing on its standard input; a hang is killed after `timeoutMs`
// and reported, so it fails the test instead of CI.
ProgramRun runToItsEnd(const QString& program, const QStringList& arguments,
                       const QProcessEnvironment& environment, const QString& folder, int timeoutMs = 60000);
