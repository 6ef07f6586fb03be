/*
 * Turns a RowFailure or a SaveResult into the sentences a person reads. DescribeRowFailure gives
 * the bare cause. The other functions wrap that cause with the output's or the source's shown name
 * for the window's save step, the "Done." box's lists and the batch tool's lines. Every path goes
 * through ShownPath before it reaches the text.
 */
#include "conversion/FailureWords.h"

#include "files/NativePath.h"
#include "support/ErrorReport.h"
#include "support/PathHelpers.h"

#include <cstring>

namespace {

QString systemText(int error) {
    // The GNU strerror_r: thread-safe, returns the text (not always in buffer).
    char buffer[256];
    return QString::fromLocal8Bit(::strerror_r(error, buffer, sizeof buffer));
}

}  // namespace

// Most messages leave out the output's path because callers print it beside them. ConverterMissing
// names failure.path, which is the converter itself, and the refusals name failure.other and the
// output's file name.
QString DescribeRowFailure(const RowFailure& failure) {
    switch (failure.fault) {
        case RowFault::Unreadable:
            // A recorded errno wins over any detail text, and with neither the bare phrase stands.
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
            return QStringLiteral("File not found: ") + ShownPath(failure.path);
        case RowFault::Write:
            return failure.save.reason();
        case RowFault::OwnSource:
            return QStringLiteral("it would replace its own source");
        case RowFault::ListedSource:
            return QStringLiteral("it would replace %1, a source of this run").arg(ShownPath(failure.other));
        case RowFault::AlreadyWritten:
            return QStringLiteral("%1 was already written in this run from %2")
                .arg(ShownPath(GetFileNameOfPath(failure.path)), ShownPath(failure.other));
        case RowFault::Flush:
            return QStringLiteral("written, but not put on stable storage: ") + systemText(failure.systemError);
        case RowFault::Taken:
            // With no other source recorded, detail carries the whole message and is shown as a
            // path.
            if (failure.other.isEmpty()) return ShownPath(failure.detail);
            return QStringLiteral("%1 holds the result of %2, another source; it is not replaced")
                .arg(ShownPath(GetFileNameOfPath(failure.path)), ShownPath(failure.other));
    }
    // Reached only for a fault value outside the cases above.
    return QString();
}

QString SaveFailureDescription(const SaveResult& result, const QString& fileName) {
    // The status is printed as its integer value, followed by the file name and, when the result
    // gives one, the reason, each on its own CR LF line.
    QString description =
        QStringLiteral("Cannot save the image. GDI+ Error:") + QString::number(static_cast<int>(result.status));
    description += QLatin1String(kCrLf) + ShownPath(fileName);
    const QString reason = result.reason();
    if (!reason.isEmpty()) description += QLatin1String(kCrLf) + reason;
    return description;
}

// A write failure carries the full save description and OwnSource gets a sentence of its own.
// Every other fault falls to the default, which puts DescribeRowFailure under the path.
Failure SaveStepFailure(const RowFailure& failure) {
    switch (failure.fault) {
        case RowFault::Write:
            return Failure(FailureCode::InvalidProcedureCall, SaveFailureDescription(failure.save, failure.path));
        case RowFault::OwnSource:
            return Failure(
                FailureCode::PathFileAccessError,
                QStringLiteral("Cannot save the image over its own source file: ") + ShownPath(failure.path));
        default:
            return Failure(FailureCode::PathFileAccessError, QStringLiteral("Cannot save the image: ") +
                                                                 ShownPath(failure.path) + QLatin1String(kCrLf) +
                                                                 DescribeRowFailure(failure));
    }
}

QString FailedFileEntry(const QString& file, const QString& reason) {
    return ShownPath(file) + QStringLiteral(" (") + ShownPath(reason) + QLatin1Char(')');
}

QString BatchFailureReason(const RowFailure& failure) {
    // A write names the output inside the sentence. Other output faults, except Flush, put the
    // output's name first. Source faults and Flush give the cause alone.
    if (failure.fault == RowFault::Write)
        return QStringLiteral("cannot write %1: %2").arg(ShownPath(failure.path), DescribeRowFailure(failure));
    if (failure.aboutOutput() && failure.fault != RowFault::Flush)
        return ShownPath(failure.path) + QStringLiteral(": ") + DescribeRowFailure(failure);
    return DescribeRowFailure(failure);
}

QString SourceFailureLine(const QString& source, const QString& reason) {
    return ShownPath(source) + QStringLiteral(": ") + ShownPath(reason);
}
