// The picture core's JPEG writer: a picture as a baseline JPEG file (4:2:0,
// optimised Huffman tables) at the given quality, replacing the file atomically.
#pragma once

#include <QImage>
#include <QString>

// How a write ended, numbered as GDI+ numbers its statuses, since the program's
// error box shows the number.
enum class JpegStatus : int {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,  // no picture, no name, a quality outside 0..100, a size JPEG cannot hold
    OutOfMemory = 3,
    CannotWrite = 7,  // the file cannot be created or written
};

// Writes picture to fileName at quality (0 to 100). On any status but Ok an
// earlier file of that name is left whole and nothing else is left behind.
JpegStatus WriteJpegFile(const QImage& picture, const QString& fileName, int quality);
