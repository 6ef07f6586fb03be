// Every format but GIF is read by Qt's image readers, which live in Qt Gui.
// The picture core reaches them through this table only, so that a program
// that links the core need not load Qt Gui and the libraries behind it before
// it meets a picture that is not a GIF. Every program says once at start-up,
// before any thread decodes, where its readers come from: the window, the
// tests and the benches link them (qt/LinkedReaders.h), ombrelle-batch loads
// them from the module beside itself at its first such picture
// (qt/ReadersModule.h).
#pragma once

#include "picture/Picture.h"

#include <QByteArray>
#include <QSize>
#include <QString>

class QIODevice;

// What Qt's reader made of a picture.
struct OtherFormatPicture {
    enum class Outcome { Ok, ZeroSize, TooLarge, Failed, OutOfMemory };
    Picture picture;  // RGB888, transparency shown on white; null unless Ok
    Outcome outcome = Outcome::Failed;
    QString why;  // Failed: the reader's own reason
};

struct OtherFormatReaders {
    // The format the reader recognises the data as, by content; empty when
    // none does. The device may have moved on: rewind it before reading.
    QByteArray (*formatOf)(QIODevice& device);
    // The picture's size as the data's header gives it, the format decided by
    // content; invalid when the header does not tell.
    QSize (*sizeOf)(QIODevice& device);
    // The first picture of data in that format, refused beyond kMaxPicturePixels.
    OtherFormatPicture (*read)(QIODevice& device, const QByteArray& format);
};

// Where the program's readers come from: find gives them, their allocation
// limit set, or null with the reason in whyNot. It must be thread-safe.
using FindReaders = const OtherFormatReaders* (*)(QString* whyNot);
void SetOtherFormatReaders(FindReaders find);

// The readers, or null with the reason (also when none were set).
const OtherFormatReaders* FindOtherFormatReaders(QString* whyNot);
