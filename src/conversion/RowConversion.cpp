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

RowPicture TakeOrLoad(PreparedRow prepared, const QString& source, const StopRequest* stop, CanvasColour background) {
    if (prepared.use != PreparedUse::Used) return RowPictureOf(TryDecodePictureFile(source, stop, background), source);
    RowPicture row;
    row.picture = std::move(prepared.picture);
    row.jpeg = std::move(prepared.jpeg);
    row.jpegQuality = prepared.quality;
    row.chosen = prepared.chosen;
    row.overLimit = prepared.overLimit;
    row.sourceFile = prepared.sourceFile;
    return row;
}

std::optional<RowFailure> SaveRow(RunOutputs& outputs, const RowPicture& row, const QString& source,
                                  const QString& output, int quality, const StopRequest* stop) {
    SaveForm form;
    form.jpeg.quality = quality;
    return SaveRow(outputs, row, source, output, form, stop, nullptr);
}

namespace {

RowFailure overLimit(const QString& source, qint64 smallest, qint64 limit) {
    return RowFailure{RowFault::Damaged,
                      source,
                      0,
                      QStringLiteral("no JPEG of it fits in %1 bytes: %2 bytes at quality 1").arg(limit).arg(smallest),
                      {},
                      {}};
}

}  // namespace

std::optional<RowFailure> SaveRow(RunOutputs& outputs, const RowPicture& row, const QString& source,
                                  const QString& output, const SaveForm& form, const StopRequest* stop,
                                  JpegChoice* chosen) {
    const int quality = form.jpeg.quality;
    if (row.overLimit > 0 && row.jpegQuality == quality) return overLimit(source, row.overLimit, form.jpeg.maxBytes);
    if (auto refused = outputs.refusal(source, output, row.sourceFile)) return refused;
    const auto write = [&](const QByteArray& bytes) { return outputs.writeFile(output, bytes, source, form.times); };
    SaveResult saved;
    JpegChoice made = row.chosen;
    if (row.hasJpegAt(quality)) {
        saved = write(row.jpeg);
    } else if (row.picture.isNull()) {
        saved = WriteJpegFile(row.picture, output, quality, stop, write);  // says why there is nothing to save
    } else {
        const EncodedJpeg encoded = EncodeJpeg(row.picture, form.jpeg, stop);
        if (encoded.smallestOverLimit > 0) return overLimit(source, encoded.smallestOverLimit, form.jpeg.maxBytes);
        made = encoded.chosen;
        saved = WriteEncodedJpeg(encoded, output, write);
    }
    if (!saved.ok()) {
        // Another process's result took the name meanwhile: say whose.
        if (saved.fault == SaveFault::Target && saved.systemError == EEXIST)
            if (auto refused = outputs.refusal(source, output, row.sourceFile)) return refused;
        return RowFailure{RowFault::Write, output, saved.systemError, {}, {}, saved};
    }
    if (chosen) *chosen = made;
    outputs.written(source, output, row.sourceFile);
    return std::nullopt;
}
