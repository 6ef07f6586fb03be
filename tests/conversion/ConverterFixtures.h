// Fixtures for the tests of the fallback converter, the picture loading and the
// conversion run: tiny pictures from readable recipes, the public test GIFs,
// file helpers and a window whose program folder holds the converter.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QSize>
#include <QString>
#include <QStringList>

namespace fixtures {

// An uncompressed little-endian RGB TIFF of one colour. Neither giflib nor the
// Qt readers installed here read TIFF; GraphicsMagick does.
QByteArray TinyTiff(int width, int height, QColor colour);

// A PNG of a smooth two-way gradient with far more than 256 colours.
QByteArray GradientPng(int width, int height);

// A JPEG with detail everywhere, baseline or progressive.
QByteArray DetailedJpeg(QSize size, bool progressive);

// The JPEG with `with` written over its entropy-coded data, halfway between the
// first scan's start and the end.
QByteArray DamagedJpeg(const QByteArray& jpeg, const QByteArray& with);

// A file of the public GIF corpus, by its path under testdata/gif.
QString TestGif(const QString& relativePath);

// A GIF that giflib refuses (a wrong record type after the first frame's
// descriptor) and GraphicsMagick reads: a 1 × 32 frame on a 32 × 32 screen.
QString GifOnlyGraphicsMagickReads();

// A GIF of one colour that is tiny on disk and large in memory: a 1 x 1 frame
// on a logical screen of the given size, which the picture fills with white.
QByteArray BlankGif(int width, int height);

// An 8 x 6 picture of one colour, as PNG bytes (read by content, whatever the name).
QByteArray OnePng(QColor colour);

// The colour in the middle of the picture file at path; invalid when it cannot be read.
QColor MiddleColourOf(const QString& path);

void WriteFile(const QString& path, const QByteArray& bytes);
QByteArray ReadFile(const QString& path);
void CopyFile(const QString& from, const QString& to);

// The names in a folder, hidden ones included, sorted.
QStringList FolderEntries(const QString& folder);

// The real converter of the build tree.
QString BuiltConverter();

// Writes an executable shell script standing in for the converter.
void WriteScript(const QString& path, const QByteArray& body);

}  // namespace fixtures
