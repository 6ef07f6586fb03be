#include "conversion/RowFailure.h"

#include "support/PathHelpers.h"

#include <cstring>

namespace {

QString systemText(int error) {
    // The GNU strerror_r: thread-safe, returns the text (not always in buffer).
    char buffer[256];
    return QString::fromLocal8Bit(::strerror_r(error, buffer, sizeof buffer));
}

}  // namespace

bool RowFailure::aboutOutput() const {
    switch (fault) {
        case RowFault::Write:
        case RowFault::OwnSource:
        case RowFault::ListedSource:
        case RowFault::AlreadyWritten:
        case RowFault::Flush:
        case RowFault::Taken:
            return true;
        default:
            return false;
    }
}

QString DescribeRowFailure(const RowFailure& failure) {
    switch (failure.fault) {
        case RowFault::Unreadable:
            if (failure.systemError != 0) return QStringLiteral("cannot be read: ") + systemText(failure.systemError);
            return failure.detail.isEmpty() ? QStringLiteral("cannot be read")
                                            : QStringLiteral("cannot be read: ") + failure.detail;
        case RowFault::Damaged:
            return failure.detail;
        case RowFault::NotAPicture:
            // The converter's own reason, when it gave one: a picture it does not
            // know reads otherwise than a time limit or a result it could not write.
            return failure.detail.isEmpty()
                       ? QStringLiteral("not a picture, and the fallback converter cannot read it either")
                       : QStringLiteral("not a picture, and the fallback converter cannot read it either: ") +
                             failure.detail;
        case RowFault::ConverterMissing:
            return QStringLiteral("File not found: ") + failure.path;
        case RowFault::Write:
            return failure.save.reason();
        case RowFault::OwnSource:
            return QStringLiteral("it would replace its own source");
        case RowFault::ListedSource:
            return QStringLiteral("it would replace %1, a source of this run").arg(failure.other);
        case RowFault::AlreadyWritten:
            return QStringLiteral("%1 was already written in this run from %2")
                .arg(GetFileNameOfPath(failure.path), failure.other);
        case RowFault::Flush:
            return QStringLiteral("written, but not put on stable storage: ") + systemText(failure.systemError);
        case RowFault::Taken:
            if (failure.other.isEmpty()) return failure.detail;
            return QStringLiteral("%1 holds the result of %2, another source; it is not replaced")
                .arg(GetFileNameOfPath(failure.path), failure.other);
    }
    return QString();
}
