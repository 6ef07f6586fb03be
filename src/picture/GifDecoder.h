// The GIF half of the picture loader: the first frame of a GIF stream, read
// record by record with giflib, painted on a white canvas of the logical
// screen's size. Nothing here keeps state between calls.
#pragma once

#include "picture/PictureDecoder.h"

#include <QImage>

#include <cstddef>

// Pulls up to `length` bytes into `buffer`; returns how many it gave (0 at the
// end of the data, or on a read error).
using GifReadFunction = int (*)(void* context, unsigned char* buffer, int length);

struct GifByteSource {
    void* context = nullptr;
    GifReadFunction read = nullptr;
};

// True when the data starts the way every GIF stream starts ("GIF").
bool LooksLikeGif(const char* header, std::size_t length);

// Decodes the first frame. The result holds either a picture in
// QImage::Format_RGB888 or the reason it could not be made, never both.
PictureResult DecodeGifFirstFrame(const GifByteSource& source);
