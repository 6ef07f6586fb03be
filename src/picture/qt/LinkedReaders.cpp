/*
 * Makes the linked Qt readers, and their allocation limit, the process's readers.
 */
#include "picture/qt/LinkedReaders.h"

#include "picture/qt/QtImageReaders.h"

void UseLinkedImageReaders() {
    QtImageReaders();
    SetOtherFormatReaders([](QString*) { return &QtImageReaders(); });
}
