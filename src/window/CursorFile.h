// Loading a pointer from a Windows cursor (.cur) or icon (.ico) file beside the
// program. A cursor file names its own hot spot; an icon's is its centre.
#pragma once

#include <QCursor>
#include <QString>

#include <optional>

// The pointer in the file, or nothing when the file is missing or unreadable.
std::optional<QCursor> LoadCursorFile(const QString& path);
