// Loading one source picture into the picture holder: first the picture core's
// own loader on the file itself; when that fails, the fallback converter
// ombrelle-convert (standing beside the program, confined) turns the file,
// opened here and handed over as a descriptor, into a 256-colour GIF that
// comes back in memory, and that GIF is loaded instead. A source that loads
// neither way goes onto the run's failure text. Nothing is written to TEMP.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include "conversion/FallbackConverter.h"

class ConversionSurface;
class PictureHolder;

// Empties the holder, then loads the picture at path into it; failures are
// ignored. True when the holder now holds a picture.
bool LoadedPicture(PictureHolder& holder, const QString& path);

// Steps 100 to 132, reported under Tag::LoadPicture. True when the holder now
// holds the source's picture; otherwise CR LF and sourcePath, exactly as given,
// are appended to failedFiles. The converter's wait animates the window's
// progress display. A picture already decoded from sourcePath (on another thread)
// may be passed in; step 100 then takes it instead of loading the file again.
bool LoadedPictureWithConvert(ConversionSurface& surface, PictureHolder& holder, const QString& sourcePath,
                              QString& failedFiles, QImage decoded = QImage());
