// Our GIF decoder against giflib's reading, on any bytes: the same outcome (a
// picture, or a failure with the same reason) and the same pixels, apart from
// the few differences we mean, each named here with its reason. The tests,
// the differential fuzz target and its replay all judge through this.
#pragma once

#include "picture/GifDecoder.h"

#include <QByteArray>

#include <span>
#include <string>

// A way in which our decoder parts from giflib on purpose.
struct IntendedDifference {
    const char* name;
    GifStatus ours;      // what our decoder reports where it parts
    const char* reason;  // why ours is the sound behaviour
};

// The short table of intended differences.
std::span<const IntendedDifference> IntendedGifDifferences();

struct GifComparison {
    std::string disagreement;                        // empty when the two agree
    const IntendedDifference* difference = nullptr;  // the intended difference that applied, if any
    GifStatus ours = GifStatus::Ok;
    PictureError giflib = PictureError::None;
};

// Decodes `data` with both decoders, straight from memory.
GifComparison CompareWithGiflib(const QByteArray& data);
