// SaveJPG, the run's JPEG writer: the picture core writes the file, and a
// write that does not succeed becomes the program's failure, as the run's
// error box reports it.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// Writes picture to fileName at quality, replacing the file atomically. On
// failure raises Failure(5, "Cannot save the image. GDI+ Error:" + status),
// the status numbered as GDI+ numbers its statuses (2 invalid parameter,
// 3 out of memory, 7 the file cannot be created).
void SaveJPG(const QImage& picture, const QString& fileName, int quality);

// Writes a JPEG encoded ahead of time (EncodeJpegToMemory: the very bytes
// SaveJPG would write for its picture and quality) to fileName, atomically,
// and fails as SaveJPG does.
void SaveJPGBytes(const QByteArray& jpeg, const QString& fileName);
