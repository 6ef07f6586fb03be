// The window, the tests and the benches link Qt Gui anyway: their readers of
// other formats are linked into them.
#pragma once

// Sets the readers (OtherFormats.h) and Qt's allocation limit for every image
// reader of the process. Once at start-up, before any thread decodes.
void UseLinkedImageReaders();
