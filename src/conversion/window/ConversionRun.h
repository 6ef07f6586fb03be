// The conversion run behind "Start Converting" (PushButton2): every row of the
// file list is loaded (or taken as the engine prepared it) and written as a
// JPEG file next to its source or into the chosen folder, at the slider's quality; at the end
// the "Done." box names the sources that could not be loaded.
#pragma once

#include <QString>

class ConversionSurface;

// Steps 100 to 152, reported under Tag::StartConverting. Runs on the window's
// thread and lets events through while it works; a second click meanwhile
// does nothing (ConversionSurface::conversionBusy).
void PushButton2_Click(ConversionSurface& surface);
