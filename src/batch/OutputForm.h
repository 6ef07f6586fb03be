// The words of the batch's output options: colours (--background), sizes
// (--max-size), and the JPEG forms (--subsampling, --progressive).
#pragma once

#include "picture/JpegEncoder.h"
#include "picture/PictureDecoder.h"

#include <QString>

#include <optional>

// A colour as ImageMagick reads the common ones: a name (white, black, red,
// green, blue, magenta, ... as CSS and SVG name them; case and spaces do not
// matter), #RGB, #RRGGBB, or rgb(R,G,B) with R, G, B from 0 to 255.
std::optional<CanvasColour> ParseColour(const QString& text);

// A size in bytes: a number (a fraction allowed) and a unit: none for bytes,
// k or K for 1024, M for 1024², G for 1024³; kB, MB, GB for powers of 1000.
// At least 1 byte.
std::optional<qint64> ParseByteSize(const QString& text);

std::optional<JpegChroma> ParseSubsampling(const QString& text);  // 420, 444, auto
std::optional<JpegScans> ParseProgressive(const QString& text);   // yes, no, auto
