// The fallback converter ombrelle-convert, which stands beside the program: it
// turns a file the picture core cannot read into a 256-colour GIF, which the
// core then reads. It runs in a process of its own, confined, so that a hostile
// file reaches nothing: the program opens the source and hands it over as the
// converter's standard input, and the GIF comes back through an unnamed file
// in memory that the converter has as its standard output. The converter opens
// no file by a name, and nothing of it is ever written to TEMP.
#pragma once

#include "picture/PictureDecoder.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class Platform;
class ProgressDisplay;

inline constexpr char kConverterName[] = "ombrelle-convert";

// The converter's arguments: an interlaced 256-colour dithered GIF of the
// picture on its standard input, to its standard output.
QStringList ConverterArguments();

// What one run of the converter gave: the GIF's bytes, or none and why.
struct ConverterOutput {
    QByteArray gif;
    // When there is no GIF: the converter's own words ("not a picture format
    // the converter reads", "cannot write the GIF: No space left on device"),
    // or what the program saw (the source that cannot be opened, the time
    // limit, the process ended by its confinement).
    QString reason;
};

// Opens source read-only (following a link, as the picture core does; a
// FIFO or a device is refused without blocking) and runs the converter on it,
// waiting as RunAndWait waits; with a bar, the wait animates it from its
// current caption and value over rowCount rows.
ConverterOutput RunConverter(Platform& platform, const QString& converter, const QString& source,
                             ProgressDisplay* bar = nullptr, int rowCount = 0);

// The whole fallback without a window: the converter run on source and its GIF
// read by the picture core. Fails with NotAPicture when the converter gives no
// picture; reason, when given, then receives why.
PictureResult DecodeThroughConverter(Platform& platform, const QString& converter, const QString& source,
                                     QString* reason = nullptr);
