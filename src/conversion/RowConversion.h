// A row's conversion, the same for the window's run and for ombrelle-batch:
// ConvertRow takes the work the engine prepared or loads the source
// (RowPhase::Load); for a content the picture core does not recognise, runs
// the fallback converter (RowPhase::Fallback); asks the front end where the
// JPEG goes; and saves it (RowPhase::Save). The row's value (RowWork) travels
// through the phases with its picture or its reason; the front end only says
// where each phase stands (the window's numbered steps and boxes, the batch's
// error lines).
#pragma once

#include "conversion/FallbackConverter.h"
#include "conversion/RowFailure.h"
#include "conversion/RowWork.h"
#include "files/StopRequest.h"
#include "picture/JpegEncoder.h"
#include "picture/PictureDecoder.h"

#include <QString>

#include <functional>
#include <optional>

#include <sys/stat.h>

class RunOutputs;

enum class RowPhase { Load, Fallback, Save };

// What the save asks for beyond the output's name.
struct SaveForm {
    JpegSettings jpeg;                // the form of the JPEG, the quality included
    const timespec* times = nullptr;  // the result's access and modification times; none: now
};

// Where a row's JPEG goes, as the front end decides once the picture is there.
struct RowOutput {
    QString path;
    SaveForm form;
    std::optional<RowFailure> failure;  // the row is not written after all, for this reason
};

// The front end's part in a row's conversion, called on the run's thread in
// the row's order.
class RowFrontEnd {
public:
    virtual ~RowFrontEnd() = default;
    // Runs one phase of the row. The window runs each as one of its numbered
    // steps, whose box shows what the phase throws; by default it just runs.
    virtual void inPhase(RowPhase phase, const std::function<void()>& body) {
        Q_UNUSED(phase)
        body();
    }
    // Who runs the fallback converter and what its wait shows; asked inside
    // the Fallback phase.
    virtual FallbackCall fallback() = 0;
    // The picture is there (throughFallback: the converter's GIF), or not and why.
    virtual void loaded(bool throughFallback) { Q_UNUSED(throughFallback) }
    virtual void notLoaded(const RowFailure& failure) { Q_UNUSED(failure) }
    // Where the JPEG goes; asked once the picture is there.
    virtual RowOutput output() = 0;
    // Inside the Save phase, once the save has ended: failure is none when the
    // JPEG was written; preparedJpeg when that was the worker's JPEG as it was made.
    virtual void saved(const std::optional<RowFailure>& failure, bool preparedJpeg) {
        Q_UNUSED(failure)
        Q_UNUSED(preparedJpeg)
    }
};

// What came of a row.
struct RowOutcome {
    std::optional<RowFailure> failure;  // none: the JPEG was written
    bool loaded = false;                // the picture was there: a failure is the save's
    JpegChoice chosen;                  // written: what the JPEG was made as
};

// The whole row: the work taken from the engine (its use Used) or the source
// read now, the fallback converter, the output, the save. A GIF read now is
// painted on background. With a stop request: the reading and the encoding
// look at it every band of rows, and once it is set the row ends with
// ApplicationClosing, having written nothing (the window passes none: its
// close unwinds through its events and the converter's wait).
RowOutcome ConvertRow(RowWork taken, const QString& source, RunOutputs& outputs, RowFrontEnd& front,
                      const StopRequest* stop = nullptr, CanvasColour background = kWhiteCanvas);

// The phases up to the picture: what ConvertRow does before it asks where the
// JPEG goes. A row without a picture holds its failure (NotAPicture when no
// phase gave a reason).
RowWork LoadRow(RowWork taken, const QString& source, RowFrontEnd& front, const StopRequest* stop = nullptr,
                CanvasColour background = kWhiteCanvas);

// The save phase alone: the JPEG of the row's picture in form (the JPEG
// prepared ahead when it was made at that quality, which is that very file)
// written atomically to output, unless outputs refuses it; records what was
// written. A size limit that no JPEG of the picture meets is the source's
// failure (RowFault::Damaged, with the sizes). chosen, when given, learns what
// the written JPEG was made as. Once stop is set nothing is written (a
// failure of the write, JpegStatus::Aborted).
std::optional<RowFailure> SaveRow(RunOutputs& outputs, const RowWork& row, const QString& source, const QString& output,
                                  const SaveForm& form, const StopRequest* stop = nullptr,
                                  JpegChoice* chosen = nullptr);
