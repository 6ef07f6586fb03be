/*
 * Turns the picture loader's result into a row's work. A picture is kept, unrecognised content is
 * marked for the fallback converter, and every other error becomes a failure naming the source
 * path.
 */
#include "conversion/RowWork.h"

#include <cerrno>

RowWork RowWorkOf(PictureResult result, const QString& source) {
    RowWork row;
    row.sourceFile = result.file;
    switch (result.error) {
        case PictureError::None:
            row.picture = std::move(result.picture);
            return row;
        case PictureError::NotAPicture:
            row.unrecognised = true;
            return row;
        case PictureError::Unreadable:
            row.failure = RowFailure{RowFault::Unreadable, source, result.systemError, result.detail, {}, {}};
            return row;
        default:
            break;
    }
    // The core's own detail is the reason where it gives one; otherwise the reason is the error's
    // name as PictureErrorName spells it.
    const QString reason =
        result.detail.isEmpty() ? QString::fromLatin1(PictureErrorName(result.error)) : result.detail;
    // Memory running out is the moment's, not the picture's: the errno says so.
    row.failure =
        RowFailure{RowFault::Damaged, source, result.error == PictureError::OutOfMemory ? ENOMEM : 0, reason, {}, {}};
    return row;
}
