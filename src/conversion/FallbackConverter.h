// The fallback converter ombrelle-convert, which stands beside the program: it
// turns a file whose content the picture core does not recognise into a
// 256-colour GIF, which the core then reads. It runs in a process of its own,
// confined, so that a hostile file reaches nothing: the program opens the
// source and hands it over as the converter's standard input, and the GIF comes
// back through a file without a name in memory that the converter has as its
// standard output. The converter opens no file by a name. The window and
// ombrelle-batch reach it through
// ConvertThroughFallback alone.
#pragma once

#include "conversion/RowWork.h"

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
    // Where the cause is the moment's rather than the picture's (the time
    // limit, memory, a converter that could not start): an errno for it.
    int systemError = 0;
};

// Who runs the converter, and what its wait shows.
struct FallbackCall {
    Platform& platform;
    QString converter;               // the converter's path
    ProgressDisplay* bar = nullptr;  // the window's bar, animated during the wait (RunAndWait)
    int rowCount = 0;                // the list's rows, for the bar's creeping value
};

// Opens source read-only (following a link, as the picture core does; a FIFO
// or a device is refused without blocking) and runs the converter on it,
// waiting as RunAndWait waits, with the call's bar.
ConverterOutput RunConverter(const FallbackCall& call, const QString& source);

// Phase two of a row: the converter run on source and its GIF read by the
// picture core. Fails with ConverterMissing, or NotAPicture (the converter gave
// no picture; detail: its reason). A stop request during the wait raises
// ApplicationClosing.
RowWork ConvertThroughFallback(const FallbackCall& call, const QString& source);
