/*
 * Carries one row from its work to a written JPEG: LoadRow takes prepared work or decodes the
 * source, tries the fallback converter for unrecognised content and reports to the front end;
 * ConvertRow then asks where the JPEG goes and runs SaveRow in the Save phase, which writes the
 * prepared JPEG or a fresh encoding and records it with RunOutputs.
 */
#include "conversion/RowConversion.h"

#include "conversion/RunOutputs.h"
#include "files/AtomicFile.h"
#include "picture/JpegEncoder.h"
#include "support/Events.h"

#include <cerrno>

namespace {

// The work the engine prepared for the row when it is the row's, else the source read and decoded now.
RowWork takeOrLoad(RowWork taken, const QString& source, const StopRequest* stop, CanvasColour background) {
    // Prepared work counts only when marked Used; anything else is dropped and the source decoded
    // again.
    if (taken.use == PreparedUse::Used) return taken;
    return RowWorkOf(TryDecodePictureFile(source, stop, background), source);
}

RowFailure overLimit(const QString& source, qint64 smallest, qint64 limit) {
    return RowFailure{RowFault::Damaged,
                      source,
                      0,
                      QStringLiteral("no JPEG of it fits in %1 bytes: %2 bytes at quality 1").arg(limit).arg(smallest),
                      {},
                      {}};
}

}  // namespace

RowWork LoadRow(RowWork taken, const QString& source, RowFrontEnd& front, const StopRequest* stop,
                CanvasColour background) {
    RowWork row;
    front.inPhase(RowPhase::Load, [&] { row = takeOrLoad(std::move(taken), source, stop, background); });
    // A stop set during the load ends the row before the fallback or any save.
    if (StopRequested(stop)) throw ApplicationClosing{};
    bool throughFallback = false;
    // The fallback runs only for content the core did not recognise; other failures keep their own
    // reason.
    if (!row.loaded() && row.unrecognised) {
        throughFallback = true;
        front.inPhase(RowPhase::Fallback, [&] { row = ConvertThroughFallback(front.fallback(), source); });
    }
    if (row.loaded()) {
        front.loaded(throughFallback);
        return row;
    }
    // A phase that failed on the way leaves no reason of its own: nothing read the file.
    if (!row.failure) row.failure = RowFailure{RowFault::NotAPicture, source, 0, {}, {}, {}};
    front.notLoaded(*row.failure);
    return row;
}

RowOutcome ConvertRow(RowWork taken, const QString& source, RunOutputs& outputs, RowFrontEnd& front,
                      const StopRequest* stop, CanvasColour background) {
    RowOutcome outcome;
    const RowWork row = LoadRow(std::move(taken), source, front, stop, background);
    if (!row.loaded()) {
        outcome.failure = row.failure;
        return outcome;
    }
    outcome.loaded = true;
    const RowOutput output = front.output();
    if (output.failure) {
        outcome.failure = output.failure;
        return outcome;
    }
    front.inPhase(RowPhase::Save, [&] {
        outcome.failure = SaveRow(outputs, row, source, output.path, output.form, stop, &outcome.chosen);
        // With a stop set, a failed save ends the row as ApplicationClosing before saved is
        // reported.
        if (outcome.failure && StopRequested(stop)) throw ApplicationClosing{};
        front.saved(outcome.failure, row.hasJpegAt(output.form.jpeg.quality));
    });
    return outcome;
}

std::optional<RowFailure> SaveRow(RunOutputs& outputs, const RowWork& row, const QString& source, const QString& output,
                                  const SaveForm& form, const StopRequest* stop, JpegChoice* chosen) {
    const int quality = form.jpeg.quality;
    // A prepared row whose smallest JPEG at this very quality was already over the limit fails at
    // once without encoding again; at another quality it is encoded afresh.
    if (row.overLimit > 0 && row.jpegQuality == quality) return overLimit(source, row.overLimit, form.jpeg.maxBytes);
    // Refusal is asked before any encoding, so a refused output costs no encoding work.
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
        // With no refusal to name, the row fails as a write of output, carrying the system error
        // and the save's result.
        return RowFailure{RowFault::Write, output, saved.systemError, {}, {}, saved};
    }
    // chosen is only filled after a successful write; on every failure it keeps what the caller
    // put there.
    if (chosen) *chosen = made;
    outputs.written(source, output, row.sourceFile);
    return std::nullopt;
}
