// The removal of private folders under TEMP that runs left behind when they
// ended without cleaning up (killed, crashed). Earlier builds made them for
// the fallback converter's picture; the converter now works on descriptors and
// the program makes none, so all that is left is to clear such folders away.
//
// A private folder "ombrelle-XXXXXX" (mode 0700, made by mkdtemp) holds a lock
// file ".lock" that its process keeps flock()ed for as long as the folder is in
// use. The kernel releases the lock however the process ends, so a folder
// whose lock nobody holds belongs to no living run and may go.
#pragma once

#include <QString>

inline constexpr char kPrivateFolderPrefix[] = "ombrelle-";
inline constexpr char kPrivateFolderLockName[] = ".lock";

// Removes from tempFolder every private folder of a run that has ended: a
// folder named kPrivateFolderPrefix and six letters or digits, owned by this
// user, whose lock nobody holds (a folder without a lock file, left by a run
// killed before it made one, counts as ended). Nothing else in tempFolder is
// touched, and no link is followed. Returns how many folders went.
int RemoveStaleTempFolders(const QString& tempFolder);
