// A row's work, the one value that travels with a row from the worker that
// prepares it to the run that writes it: the row's picture, or the JPEG made
// of it ahead, or why there is none (the picture core's reason, or the
// content it does not recognise, which is the fallback converter's turn).
// The worker makes it once; the run takes it at the row's turn and hands it
// through the row's phases (RowConversion.h) without reading the file again.
#pragma once

#include "conversion/EngineSettings.h"
#include "conversion/RowFailure.h"
#include "files/FileIdentity.h"
#include "picture/JpegEncoder.h"
#include "picture/Picture.h"
#include "picture/PictureDecoder.h"

#include <QByteArray>
#include <QString>

#include <optional>

struct RowWork {
    Picture picture;  // null when the JPEG made ahead is all the row needs, or when there is none
    QByteArray jpeg;  // picture encoded ahead at jpegQuality; empty when there is none
    int jpegQuality = -1;
    JpegChoice chosen;     // what jpeg was made as
    qint64 overLimit = 0;  // encoded ahead: no JPEG of it fits the size limit (the smallest one's size)
    // The file the picture (or the reason) comes from, where the reader knows it.
    std::optional<FileIdentity> sourceFile;
    std::optional<RowFailure> failure;
    // The picture core does not recognise the content: the fallback converter's turn.
    bool unrecognised = false;
    // What became of the engine's work at the row's turn: Used when this is it.
    PreparedUse use = PreparedUse::NotPrepared;

    // The picture, or the JPEG made of it ahead (the picture let go then).
    bool loaded() const { return !picture.isNull() || !jpeg.isEmpty(); }
    // Nothing is left to read: the picture is there, or what stands in its way is known.
    bool settled() const { return loaded() || failure.has_value() || unrecognised; }
    bool hasJpegAt(int quality) const { return !jpeg.isEmpty() && jpegQuality == quality; }
};

// The row's work made of the loader's result: a picture, the fallback's
// turn (content not recognised), or the core's own reason for refusing a
// content it does recognise (damaged, cut short, too large, ...).
RowWork RowWorkOf(PictureResult result, const QString& source);
