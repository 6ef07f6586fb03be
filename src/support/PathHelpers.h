// Path and file-name helpers shared by the whole program: splitting a path into
// folder and name, stripping an extension, collapsing doubled separators,
// existence tests and deletion.
//
// Positions are 1-based character positions and every search is exact. The
// separator comes from one constant; the text helpers also take it as an
// argument so that the same cases can be checked with "\" and with "/".
#pragma once

#include <QChar>
#include <QString>

#include <climits>

inline constexpr QChar kSeparator = QLatin1Char('/');

// The longest path the file system takes.
inline constexpr int kMaxPath = PATH_MAX;

// The folder part with its last separator, or "" when there is none. A
// separator beyond position 32,767 raises an overflow failure.
QString GetFolderOfPath(const QString& path, QChar separator = kSeparator);

// The characters after the last separator; the whole text without one.
QString GetFileNameOfPath(const QString& path, QChar separator = kSeparator);

// The name without its last extension; a name whose only full stop is its first
// character keeps it. A full stop beyond position 32,767 raises an overflow failure.
QString StripExtension(const QString& fileName);

// Doubled separators become single in one left-to-right pass over pairs; a
// leading run of two or more separators (a network path) becomes exactly two,
// and a single leading one stays single.
QString CollapseBackslashes(const QString& path, QChar separator = kSeparator);

// A path as the user gave it, to open: an absolute one as it is, a relative
// one joined to folder and cleaned ("./x/../b.gif" in /a is /a/b.gif), so that
// one file is named by one path.
QString AbsolutePathIn(const QString& folder, const QString& path);

// True when the path names an existing folder. Never fails.
bool FolderExists(const QString& path);

// True when the path names an existing file or folder. Never fails.
bool FileExists(const QString& path);

// Deletes the file, falling back to DeleteFileForced; reports nothing, never fails.
void DeleteFileQuietly(const QString& path);

// Deletes the file even when it is read-only; failures go to the caller.
void DeleteFileForced(const QString& path);
