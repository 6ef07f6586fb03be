// Listing the files of one folder, and the tests the folder walk and the drop
// handling apply to names and paths.
#pragma once

#include <QString>
#include <QStringList>

// The names (without the folder) of the files in folder that match pattern
// (such as "*.gif", without regard to case), in name order without regard to
// case (a stable order, whatever order the file system keeps); hidden files
// included; only entries that IsExistingFile accepts. The folder may end in a
// separator or not. Empty when nothing qualifies (also for a missing folder).
QStringList ListMatchingFiles(const QString& folder, const QString& pattern);

// True when path names an existing regular file (links followed).
bool IsExistingFile(const QString& path);

// True when a name holds a character the folder walk refuses.
bool HasUnsafeCharacters(const QString& name);
