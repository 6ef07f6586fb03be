#include "conversion/RowConversion.h"

#include "conversion/ConversionEngine.h"
#include "conversion/RunOutputs.h"
#include "files/AtomicFile.h"
#include "picture/JpegEncoder.h"

#include <cerrno>

RowPicture RowPictureOf(PictureResult result, const QString& source) {
    RowPicture row;
    switch (result.error) {
        case PictureError::None:
            row.picture = std::move(result.picture);
            row.sourceFile = result.file;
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
    const QString reason =
        result.detail.isEmpty() ? QString::fromLatin1(PictureErrorName(result.error)) : result.detail;
    // Memory running out is the moment's, not the picture's: the errno says so.
    row.failure =
        RowFailure{RowFault::Damaged, source, result.error == PictureError::OutOfMemory ? ENOMEM : 0, reason, {}, {}};
    return row;
}

RowPicture TakeOrLoad(PreparedRow prepared, const QString& source, const StopRequest* stop) {
    if (prepared.use != PreparedUse::Used) return RowPictureOf(TryDecodePictureFile(source, stop), source);
    RowPicture row;
    row.picture = std::move(prepared.picture);
    row.jpeg = std::move(prepared.jpeg);
    row.jpegQuality = prepared.quality;
    row.sourceFile = prepared.sourceFile;
    return row;
}

std::optional<RowFailure> SaveRow(RunOutputs& outputs, const RowPicture& row, const QString& source,
                                  const QString& output, int quality, const StopRequest* stop) {
    if (auto refused = outputs.refusal(source, output, row.sourceFile)) return refused;
    const auto write = [&](const QByteArray& bytes) { return outputs.writeFile(output, bytes, source); };
    const SaveResult saved =
        row.hasJpegAt(quality) ? write(row.jpeg) : WriteJpegFile(row.picture, output, quality, stop, write);
    if (!saved.ok()) {
        // Another process's result took the name meanwhile: say whose.
        if (saved.fault == SaveFault::Target && saved.systemError == EEXIST)
            if (auto refused = outputs.refusal(source, output, row.sourceFile)) return refused;
        return RowFailure{RowFault::Write, output, saved.systemError, {}, {}, saved};
    }
    outputs.written(source, output, row.sourceFile);
    return std::nullopt;
}
