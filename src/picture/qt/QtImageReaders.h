// The readers of OtherFormats.h made of QImageReader (Qt Gui).
#pragma once

#include "picture/OtherFormats.h"

// The table, made once: Qt's one allocation limit for every image reader of
// the process is set before any reader can be used.
const OtherFormatReaders& QtImageReaders();
