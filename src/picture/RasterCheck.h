// Whether BMP and XBM data reach as far as their headers promise. Qt's readers
// of both formats give what they have of a file that ends early, the rest left
// black, and call it a success; the picture core must refuse such a picture.
// (Qt's PNG, PNM, XPM and ICO readers fail on a cut file by themselves.)
#pragma once

#include <QIODevice>

// True when the BMP data from the device's current position holds every row
// its header announces: the rows of an uncompressed bitmap, or an RLE stream
// that reaches its end or its last row. Data the check cannot make sense of
// is left for Qt's reader to judge (true).
bool BmpDataIsWhole(QIODevice& device);

// True when the XBM text from the device's current position holds a value for
// every byte of the picture its width and height defines announce.
bool XbmDataIsWhole(QIODevice& device);
