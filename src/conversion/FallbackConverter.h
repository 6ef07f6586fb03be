// The fallback converter ombrelle-convert, which stands beside the program: it
// turns a file whose content the picture core does not recognise into a
// 256-colour GIF "temp.gif" inside a private folder under TEMP, which the core
// then reads. It runs in a process of its own, so that a hostile file cannot
// take the program down. The window and ombrelle-batch reach it through
// ConvertThroughFallback alone.
#pragma once

#include "conversion/RowConversion.h"
#include "conversion/TemporaryFolders.h"

#include <QString>
#include <QStringList>

class Platform;
class ProgressDisplay;

inline constexpr char kConverterName[] = "ombrelle-convert";
inline constexpr char kTemporaryPictureName[] = "temp.gif";

// The converter's arguments: an interlaced 256-colour dithered GIF of the
// source at temporaryPicture. The source always comes last.
QStringList ConverterArguments(const QString& temporaryPicture, const QString& sourcePath);

// Who runs the converter, and what its wait shows.
struct FallbackCall {
    Platform& platform;
    QString converter;               // the converter's path
    ProgressDisplay* bar = nullptr;  // the window's bar, animated during the wait (RunAndWait)
    int rowCount = 0;                // the list's rows, for the bar's creeping value
};

// Phase two of a row: the converter run on source in a private folder under
// TEMP, and its GIF read by the picture core; the folder is gone afterwards.
// Fails with TempFolder (TEMP cannot hold the folder; the converter is not
// started), ConverterMissing, or NotAPicture (the converter gave no picture).
// A stop request during the wait raises ApplicationClosing.
RowPicture ConvertThroughFallback(const FallbackCall& call, const QString& source);
