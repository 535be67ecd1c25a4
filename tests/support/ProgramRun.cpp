/*
 * Starts one child process, waits for it and gathers its outcome in a ProgramRun. Only a failed
 * start, a timeout or a death by signal fills `failure`; a nonzero exit code alone leaves it
 * empty, so a caller checks both.
 */
#include "ProgramRun.h"

ProgramRun runToItsEnd(const QString& program, const QStringList& arguments,
                       const QProcessEnvironment& environment, const QString& folder, int timeoutMs)
{
    ProgramRun outcome;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.setStandardInputFile(QProcess::nullDevice());
    outcome.startedAfter = QDateTime::currentDateTime();
    process.start();
    if (!process.waitForStarted(10000)) {
        outcome.failure = QStringLiteral("did not start: ") + process.errorString();
        return outcome;
    }
    // waitForFinished() also returns false for a process that had already ended, so the state
    // tells a real timeout from that.
    if (!process.waitForFinished(timeoutMs) && process.state() != QProcess::NotRunning) {
        process.kill();
        // Waits for the killed process, so that its last output can be read.
        process.waitForFinished(10000);
        outcome.failure =
            QStringLiteral("did not end within %1 s and was killed; standard error: ").arg(timeoutMs / 1000) +
            QString::fromUtf8(process.readAllStandardError());
        return outcome;
    }
    outcome.endedBefore = QDateTime::currentDateTime();
    outcome.exitStatus = process.exitStatus();
    outcome.exitCode = process.exitCode();
    outcome.out = process.readAllStandardOutput();
    outcome.err = process.readAllStandardError();
    // After a crash exit Qt on Unix keeps the signal's number in exitCode.
    if (outcome.exitStatus == QProcess::CrashExit) {
        outcome.failure = QStringLiteral("ended by signal %1; standard error: %2")
                              .arg(outcome.exitCode)
                              .arg(QString::fromUtf8(outcome.err));
    }
    return outcome;
}
