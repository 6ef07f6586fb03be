// The fallback converter ombrelle-convert, which stands beside the program: it
// turns a file the picture core cannot read into a 256-colour GIF "temp.gif"
// inside a private folder under TEMP, which the core then reads. It runs in a
// process of its own, so that a hostile file cannot take the program down.
#pragma once

#include "conversion/TemporaryFolders.h"
#include "picture/PictureDecoder.h"

#include <QString>
#include <QStringList>

class Platform;

inline constexpr char kConverterName[] = "ombrelle-convert";
inline constexpr char kTemporaryPictureName[] = "temp.gif";

// The converter's arguments: an interlaced 256-colour dithered GIF of the
// source at temporaryPicture. The source always comes last.
QStringList ConverterArguments(const QString& temporaryPicture, const QString& sourcePath);

// Makes folder (mode 0700, held by its lock while in use) inside temp. A TEMP
// that is missing, read-only or full raises a failure that names it, so that
// the picture is not blamed for it.
void CreatePrivateFolder(PrivateTempFolder& folder, const QString& temp);

// The whole fallback without a window: the converter run on source (waiting
// as RunAndWait waits, without a progress display), and its GIF read by the
// picture core. Fails with NotAPicture when the converter gives no picture;
// raises the failure of a TEMP that cannot hold the private folder.
PictureResult DecodeThroughConverter(Platform& platform, const QString& converter, const QString& source);
