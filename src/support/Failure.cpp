/*
 * Builds Failure objects, whose description is also passed through toStdString() as the
 * runtime_error message.
 */
#include "support/Failure.h"

#include <cerrno>
#include <cstring>

Failure::Failure(int code, const QString& description)
    : std::runtime_error(description.toStdString()), m_code(code), m_description(description) {}

Failure FailureOfErrno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return Failure(FailureCode::PermissionDenied, QStringLiteral("Permission denied"));
        case ENOENT:
        case ENOTDIR:
            return Failure(FailureCode::PathNotFound, QStringLiteral("Path not found"));
        default:
            // For example, ENOSPC falls here with code 75 and the system's own text.
            return Failure(FailureCode::PathFileAccessError, QString::fromLocal8Bit(std::strerror(error)));
    }
}
