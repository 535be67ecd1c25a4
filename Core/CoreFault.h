#pragma once

#include <JacketeerCore/Records.h>

#include <QString>

namespace JacketeerCore {

// The library's own name as a fault source; faults of other components keep theirs.
inline QString projectName()
{
    return QStringLiteral("JacketeerCore");
}

// An unexpected fault inside an operation; the operation's fault path turns it into RuntimeError.
struct CoreFault {
    qint32 number = 0;
    QString description;
    QString source = projectName();
};

namespace FaultNumber {
constexpr qint32 Overflow = 6;
constexpr qint32 OutOfMemory = 7;
constexpr qint32 SubscriptOutOfRange = 9;
constexpr qint32 TypeMismatch = 13;
constexpr qint32 Internal = 51;
constexpr qint32 ObjectNotSet = 91;
} // namespace FaultNumber

// What each operation appends to the library's own faults.
constexpr const char* QuerySuffix = " :: clsMain :: Query()";
constexpr const char* ValidateQuerySuffix = " :: clsMain :: ValidateQuery()";
constexpr const char* ParseResponseSuffix = " :: clsMain :: ParseResponse()";

// The record a fault leaves: the operation is named only for faults the library raised itself.
RuntimeError runtimeErrorFor(const CoreFault& fault, qint32 step, const QString& operationSuffix);

// The fault of the exception being handled: a CoreFault as it is, an allocation failure as
// OutOfMemory, anything else (an exception out of a caller's handler) as Internal.
// Call it only inside a catch block.
CoreFault currentFault();

// Reads a signed 32-bit decimal integer, as the service writes its numbers.
// Throws CoreFault: TypeMismatch for text that is not a number, Overflow beyond 32 bits.
qint32 toInteger(const QString& text);

} // namespace JacketeerCore
