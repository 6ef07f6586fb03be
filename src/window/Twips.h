// Layout lengths of the window are given in twips: 15 twips to a pixel.
#pragma once

#include <QRect>

#include <cmath>

namespace Twips {

inline constexpr int kPerPixel = 15;

inline int toPixels(int twips) {
    return static_cast<int>(std::lround(twips / double(kPerPixel)));
}

inline QRect rect(int left, int top, int width, int height) {
    return QRect(toPixels(left), toPixels(top), toPixels(width), toPixels(height));
}

}  // namespace Twips
