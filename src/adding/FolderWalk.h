// The folder walk that lists a tree level by level, and the rule that turns
// the files of each folder into rows. "Add All GIF File(s) In Folder", a drop
// and the command line all walk and scan folders this way. Nothing here needs
// a window: failures of the walk go to the platform layer's boxes.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class FolderSystem;
class Platform;
class QWidget;

// Extends folders (paths ending in a separator) with every folder below them,
// one level after the other. A folder whose subfolders cannot be listed because
// access is denied or its path is gone is taken out again; other failures of
// the walk are reported under its own tag. No folder (by device and inode) is
// entered twice in one walk, so a link back to an ancestor adds nothing.
void GetSubDirectories2016(Platform& platform, QWidget* owner, QStringList& folders, bool recurse,
                           const FolderSystem& system);
void GetSubDirectories2016(Platform& platform, QWidget* owner, QStringList& folders, bool recurse);

// The row for the file name in folder (given without its trailing separator),
// or nothing when the scan leaves the file out: a name beginning with "~", a
// path that is not an existing file, or a dot-file (attribute value 34).
std::optional<QString> ScannedFileRow(const QString& folder, const QString& name);
