/*
 * Turns the exception being handled into a fatal report and ends the process with status 70.
 * reportCurrentFault rethrows that exception to sort it by type, passes the number, description
 * and line it settles on to faultReportText, and shows the text in a box or on standard error. It
 * has to be called from inside a catch handler, as guarded does: a bare throw with no exception in
 * flight terminates the program without a report.
 */
#include "FaultReport.h"

#include "ProgramFacts.h"
#include "Toolkit.h"

#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace {

constexpr int FatalExitStatus = 70; // EX_SOFTWARE

const QString CrLf = QStringLiteral("\r\n");

} // namespace

QString faultReportText(qint32 number, const QString& description, int line, const FaultPlace& place,
                        const QDateTime& when)
{
    // The number is filled in first, so a "%1" inside the description stays as it is.
    return QStringList{
        QStringLiteral("Fatal runtime error %1: %2.").arg(number).arg(description),
        QString(),
        QStringLiteral("File: ") + QString::fromUtf8(place.file),
        QString::fromUtf8(place.kind) + QStringLiteral(": ") + QString::fromUtf8(place.unit),
        QStringLiteral("Procedure: ") + QString::fromUtf8(place.procedure),
        QStringLiteral("Line: %1").arg(line),
        QStringLiteral("Timestamp: ") + when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
        QString(),
        QStringLiteral("The application is going to be terminated."),
        QStringLiteral("Please copy this error report by pressing the CTRL+C keys and send it to the support "
                       "for further investigation."),
    }
        .join(CrLf);
}

void reportCurrentFault(const FaultPlace& place, int boundaryLine)
{
    qint32 number = 51;
    QString description = QStringLiteral("Internal error");
    int line = boundaryLine;
    try {
        // The derived types come before std::exception, which would otherwise catch them and leave
        // the number at 51. Only a ProgramFault brings its own line; the others report the
        // boundary's.
        throw;
    } catch (const ProgramFault& fault) {
        number = fault.number;
        description = fault.description;
        line = fault.line;
    } catch (const std::bad_alloc&) {
        number = 7;
        description = QStringLiteral("Out of memory");
    } catch (const std::out_of_range& e) {
        number = 9;
        description = QString::fromLocal8Bit(e.what());
    } catch (const std::exception& e) {
        description = QString::fromLocal8Bit(e.what());
    } catch (...) {
    }

    const QString text = faultReportText(number, description, line, place, ProgramFacts::now());
    // Chosen by the display alone: without one, a box would wait for a press that never comes.
    if (ProgramFacts::hasDisplay()) {
        Toolkit::messageBox({text, Toolkit::Critical, QStringLiteral("Error")});
    } else {
        const QByteArray bytes = (text + CrLf).toLocal8Bit();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    }
    // No destructors or exit handlers run here.
    std::_Exit(FatalExitStatus);
}
