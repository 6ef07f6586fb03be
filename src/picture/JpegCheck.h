// Whether JPEG data holds its whole picture. Qt's reader fills a JPEG that ends
// early with grey and calls it a success; the picture core must refuse it.
#pragma once

#include <QByteArray>

// True when libjpeg decodes the data to its end without an error and without
// running out of data before the picture is complete.
bool JpegDataIsWhole(const QByteArray& data);
