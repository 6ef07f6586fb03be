// SaveJPG: writes a picture as a baseline JPEG file (4:2:0, optimised Huffman
// tables) at the given quality, replacing the file atomically.
#pragma once

#include <QImage>
#include <QString>

// Raises Failure(5, "Cannot save the image. GDI+ Error:" + status) on failure,
// with the status numbered as GDI+ numbers its statuses (2 invalid parameter,
// 3 out of memory, 7 the file cannot be created).
void SaveJPG(const QImage& picture, const QString& fileName, int quality);
