// giflib's first-frame reading, kept as the referee of our own GIF decoder:
// the tests, the fuzz targets and the bench decode with both and compare. The
// program does not link it. It reads records with giflib's line API and paints
// the frame exactly as the loader promises (white canvas, clipping, interlace,
// grey ramp, black beyond the table, white for the transparent index).
#pragma once

#include "picture/GifDecoder.h"
#include "picture/PictureDecoder.h"

// The first frame as giflib reads it: a picture (8-bit RGB) or
// the reason, never both.
PictureResult DecodeGifFirstFrameWithGiflib(const GifByteSource& source);
