#include "batch/ExitStatus.h"

#include <cerrno>

bool IsTransientError(int error) {
    switch (error) {
        case EIO:
        case ENOMEM:
        case ENOSPC:
        case EDQUOT:
        case EROFS:
        case EFBIG:
        case EMFILE:
        case ENFILE:
        case EAGAIN:
        case EINTR:
        case ESTALE:
        case ENOTCONN:
        case ETIMEDOUT:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENETDOWN:
        case ENETUNREACH:
        case ECONNRESET:
        case ENOLINK:
        case ENOBUFS:
        case EBUSY:
            return true;
        default:
            return false;
    }
}

bool IsWholeOutputError(int error) {
    return error == ENOSPC || error == EDQUOT || error == EROFS || error == EIO;
}

bool IsTransient(const RowFailure& failure) {
    switch (failure.fault) {
        case RowFault::Unreadable:
            // Missing, not a regular file, not allowed: the same next time.
            return IsTransientError(failure.systemError);
        case RowFault::Damaged:
        case RowFault::NotAPicture:
            // The source's content, unless memory or the converter's time ran out.
            return failure.systemError != 0;
        case RowFault::ConverterMissing:
        case RowFault::Flush:
            return true;
        case RowFault::Write:
            switch (failure.save.fault) {
                case SaveFault::Picture:   // a size JPEG cannot hold
                case SaveFault::NotAFile:  // a folder or a device at the name
                case SaveFault::Target:    // a file that may not be replaced
                    return false;
                default:
                    return true;
            }
        case RowFault::OwnSource:
        case RowFault::ListedSource:
        case RowFault::AlreadyWritten:
            return false;
        case RowFault::Taken:
            return IsTransientError(failure.systemError);  // a mark that could not be read
    }
    return true;
}

int ExitStatusOf(int refused, int transient) {
    if (transient > 0) return kExitTransient;
    return refused > 0 ? kExitRefused : kExitDone;
}
