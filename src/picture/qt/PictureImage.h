// Pictures as QImages and back, for the programs that link Qt Gui: the
// readers of other formats hand their QImages on as pictures, the tests and
// the benches make pictures and look at their pixels with Qt's own API.
#pragma once

#include "picture/Picture.h"

#include <QImage>

// The image as a picture: an image of Format_RGB888 shares its pixels (the
// picture keeps it), any other is converted first (alpha dropped). Null for a
// null image or when memory ran out.
Picture PictureOfImage(QImage image);

// A QImage of Format_RGB888 with a copy of the picture's pixels; null for a null picture.
QImage ImageOfPicture(const Picture& picture);
