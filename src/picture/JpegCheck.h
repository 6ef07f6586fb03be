// Whether JPEG data holds its whole picture, undamaged. Qt's reader fills a
// JPEG that ends early with grey, decodes damaged data into shifted or
// discoloured blocks, and calls both a success; the picture core must refuse
// them. libjpeg reads the data to its end here, and its warnings about damaged
// data (a premature end, a marker inside the entropy-coded data, a bad Huffman
// code, leftover bytes after a scan) count as failures; harmless ones (stray
// bytes between the header's markers, an unknown JFIF revision or Adobe
// transform, a bad ICC marker) do not.
#pragma once

#include <QIODevice>
#include <QtGlobal>

enum class JpegVerdict {
    Whole,
    Truncated,   // the data ends before the picture does
    Corrupt,     // the data is damaged, or is no JPEG libjpeg can decode
    TooLarge,    // more than the given number of pixels
    Unreadable,  // the device failed
    OutOfMemory,
};

// Reads the JPEG data from the device's current position to its end (EOI);
// bytes after the end are not read. A picture of more than maxPixels pixels is
// refused before anything of its size is allocated. Thread-safe.
JpegVerdict CheckJpegData(QIODevice& device, qint64 maxPixels);
