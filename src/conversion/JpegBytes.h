// The two halves of the picture core's JPEG writer, as the engine and the run
// use them: a worker encodes a picture into memory, and the run's thread writes
// those bytes into place at the row's save step.
#pragma once

#include "picture/JpegEncoder.h"

#include <QByteArray>
#include <QImage>
#include <QString>

struct JpegBytes {
    QByteArray bytes;  // the whole file, empty unless status is Ok
    JpegStatus status = JpegStatus::Ok;
};

// The bytes WriteJpegFile would write for picture at quality. Thread-safe.
JpegBytes EncodeJpegToMemory(const QImage& picture, int quality);

// Writes bytes to fileName atomically, as WriteJpegFile writes its file.
JpegStatus WriteJpegBytes(const QString& fileName, const QByteArray& bytes);
