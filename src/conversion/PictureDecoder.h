// The picture core's loader: a file's first picture as 8-bit RGB. GIF data goes
// through giflib (first frame only, white where it is transparent or uncovered);
// any other format through QImageReader, chosen by content, never by extension.
// Thread-safe: no state outside the call.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// The decoded picture in QImage::Format_RGB888. A file that cannot be read or
// does not hold a whole picture raises a Failure (481, "Invalid picture").
QImage DecodePictureFile(const QString& path);

// The same, from bytes already in memory.
QImage DecodePictureData(const QByteArray& data);
