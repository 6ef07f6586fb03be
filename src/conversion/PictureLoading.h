// The window's loading of one row's picture, in its numbered steps around the
// row's shared phases: the work prepared ahead or the source read now
// (TakeOrLoad); for a content the picture core does not recognise, the
// fallback converter, whose wait animates the window's progress display
// (ConvertThroughFallback). A source that gives no picture goes onto the run's
// failure text with its reason.
#pragma once

#include "conversion/ConversionEngine.h"
#include "conversion/RowConversion.h"

#include <QString>

class ConversionSurface;

// Steps 100 to 132, reported under Tag::LoadPicture. True when row now holds
// the source's picture; otherwise CR LF, sourcePath exactly as given and its
// reason in brackets are appended to failedFiles. A missing converter is also
// reported at its step (108). The work a worker
// prepared for the row may be passed in; step 100 then takes it instead of
// loading the file again.
bool LoadedPictureWithConvert(ConversionSurface& surface, RowPicture& row, const QString& sourcePath,
                              QString& failedFiles, PreparedRow prepared = PreparedRow());
