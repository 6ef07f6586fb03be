// The paths given to the program when it starts ("ombrelle FILE_OR_FOLDER...",
// or "Open with Ombrelle" in a file manager): they are listed as a drop lists
// them, files as they are and folders with every file of their tree.
#pragma once

#include <QString>
#include <QStringList>

// Each argument as a path to list: an absolute one as given, a relative one
// made absolute against folder and cleaned ("./a/../b.gif" is folder/b.gif).
QStringList StartPathsFrom(const QStringList& arguments, const QString& folder);
