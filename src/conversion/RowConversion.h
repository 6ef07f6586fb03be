// A row's conversion in its phases, the same for the window's run and for
// ombrelle-batch, called in this order: take the work the engine prepared or
// load the source (TakeOrLoad); for a content the picture core does not
// recognise, the fallback converter (ConvertThroughFallback, in
// FallbackConverter.h); save (SaveRow). Each phase hands on a picture or a
// RowFailure; the front ends only show what came of it (the window around its
// numbered steps, the batch on its error lines).
#pragma once

#include "conversion/RowFailure.h"
#include "files/StopRequest.h"
#include "picture/JpegEncoder.h"
#include "picture/Picture.h"
#include "picture/PictureDecoder.h"

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/stat.h>

class RunOutputs;
struct PreparedRow;

// A row's picture between the phases, or why there is none.
struct RowPicture {
    Picture picture;
    QByteArray jpeg;  // picture encoded ahead at jpegQuality; empty when there is none
    int jpegQuality = -1;
    JpegChoice chosen;     // what jpeg was made as
    qint64 overLimit = 0;  // encoded ahead: no JPEG of it fits the size limit (the smallest one's size)
    // The file the picture was read from, where the loader knows it.
    std::optional<FileIdentity> sourceFile;
    std::optional<RowFailure> failure;
    // The picture core does not recognise the content: the fallback converter's turn.
    bool unrecognised = false;

    // The picture, or the JPEG made of it ahead (the picture let go then).
    bool loaded() const { return !picture.isNull() || !jpeg.isEmpty(); }
    bool hasJpegAt(int quality) const { return !jpeg.isEmpty() && jpegQuality == quality; }
};

// The row's picture made of the loader's result: a picture, the fallback's
// turn (content not recognised), or the core's own reason for refusing a
// content it does recognise (damaged, cut short, too large, ...).
RowPicture RowPictureOf(PictureResult result, const QString& source);

// Phase one: the work the engine prepared for the row when it is the row's
// (PreparedUse::Used), else the source read and decoded now. A GIF's decoding
// looks at stop every band of rows.
// A GIF read now is painted on background.
RowPicture TakeOrLoad(PreparedRow prepared, const QString& source, const StopRequest* stop = nullptr,
                      CanvasColour background = kWhiteCanvas);

// Phase three: the JPEG of the row's picture at quality (the JPEG prepared
// ahead when it was made at that quality, which is that very file) written
// atomically to output, unless outputs refuses it. Records what was written.
// The encoding looks at stop every band of rows; once it is set nothing is
// written (a failure of the write, JpegStatus::Aborted).
std::optional<RowFailure> SaveRow(RunOutputs& outputs, const RowPicture& row, const QString& source,
                                  const QString& output, int quality, const StopRequest* stop = nullptr);

// What the batch's save asks for beyond the quality.
struct SaveForm {
    JpegSettings jpeg;                // the form of the JPEG, the quality included
    const timespec* times = nullptr;  // the result's access and modification times; none: now
};
// The same in that form. A size limit that no JPEG of the picture meets is the
// source's failure (RowFault::Damaged, with the sizes). chosen, when given,
// learns what the written JPEG was made as.
std::optional<RowFailure> SaveRow(RunOutputs& outputs, const RowPicture& row, const QString& source,
                                  const QString& output, const SaveForm& form, const StopRequest* stop,
                                  JpegChoice* chosen);
