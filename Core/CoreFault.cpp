/*
 * Turns failures into the record an operation leaves behind, and reads decimal numbers strictly.
 * Code that fails throws a CoreFault; a catch block calls currentFault to bring whatever was
 * thrown into that form, and runtimeErrorFor adds the step reached.
 */
#include "CoreFault.h"

#include <exception>
#include <new>

namespace JacketeerCore {

RuntimeError runtimeErrorFor(const CoreFault& fault, qint32 step, const QString& operationSuffix)
{
    RuntimeError record;
    record.lngLine = step;
    record.lngNumber = fault.number;
    record.strDescription = fault.description;
    record.strSource = fault.source;
    if (record.strSource == projectName())
        record.strSource += operationSuffix;
    return record;
}

CoreFault currentFault()
{
    try {
        // Rethrowing lets the handlers below sort the exception by type; with none being handled,
        // this line would end the program.
        throw;
    } catch (const CoreFault& fault) {
        return fault;
    } catch (const std::bad_alloc&) {
        return CoreFault{FaultNumber::OutOfMemory, QStringLiteral("Out of memory")};
    } catch (const std::exception& exception) {
        const char* what = exception.what();
        return CoreFault{FaultNumber::Internal,
                         what && *what ? QString::fromLocal8Bit(what) : QStringLiteral("Internal error")};
    } catch (...) {
        return CoreFault{FaultNumber::Internal, QStringLiteral("Internal error")};
    }
}

qint32 toInteger(const QString& text)
{
    const QString trimmed = text.trimmed();
    bool digitsOnly = !trimmed.isEmpty();
    for (qsizetype i = 0; i < trimmed.size() && digitsOnly; ++i) {
        const QChar c = trimmed.at(i);
        // A sign counts only in first place with something after it. So "12a" is a type mismatch,
        // while "3000000000" passes here and fails toInt as an overflow.
        digitsOnly = (c >= u'0' && c <= u'9') || (i == 0 && (c == u'-' || c == u'+') && trimmed.size() > 1);
    }
    if (!digitsOnly)
        throw CoreFault{FaultNumber::TypeMismatch, QStringLiteral("Type mismatch")};
    bool fits = false;
    const qint32 value = trimmed.toInt(&fits);
    if (!fits)
        throw CoreFault{FaultNumber::Overflow, QStringLiteral("Overflow")};
    return value;
}

} // namespace JacketeerCore
