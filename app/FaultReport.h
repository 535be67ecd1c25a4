#pragma once

// The fatal error report: the one way the program stops on a fault it does not handle.

#include <QDateTime>
#include <QString>

// Where a fault arose: the source file text, the kind of unit, the unit and the procedure.
struct FaultPlace {
    const char* file;
    const char* kind;
    const char* unit;
    const char* procedure;
};

// A fault the program raises itself, carrying the line it arose on.
struct ProgramFault {
    qint32 number = 0;
    QString description;
    int line = 0;
};

// The report's text, lines joined by CR LF.
QString faultReportText(qint32 number, const QString& description, int line, const FaultPlace& place,
                        const QDateTime& when);

// Shows the report for the exception being handled and ends the process at once (status 70).
// Where no display exists the report goes to standard error instead of a box nobody can press.
[[noreturn]] void reportCurrentFault(const FaultPlace& place, int boundaryLine);

// Runs a procedure's body; any exception out of it ends in the fatal report naming the place.
// No exception crosses the event loop. `callLine` is the caller's line: std::source_location
// needs a builtin that clang 14, which clang-tidy runs on, lacks with Debian's standard library.
template <typename Body>
auto guarded(const FaultPlace& place, Body&& body, int callLine = __builtin_LINE()) -> decltype(body())
{
    try {
        return body();
    } catch (...) {
        reportCurrentFault(place, callLine);
    }
}
