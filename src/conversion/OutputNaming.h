// Where a converted picture goes. The window's run and the command line name
// their outputs alike; what an output may not replace is RunOutputs' to say.
#pragma once

#include <QString>

// Where a JPEG goes: folder, a separator, the base name and ".jpg", with
// doubled separators collapsed (a folder that ends in a separator gives no
// double one; a network path keeps its two leading separators).
QString OutputPath(const QString& folder, const QString& baseName);

// The output of source in folder: its name without the last extension, and ".jpg".
QString OutputPathOf(const QString& source, const QString& folder);
