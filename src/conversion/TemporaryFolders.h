// The run's private folders under TEMP, and the removal of those that a run
// which ended without cleaning up (killed, crashed) left behind.
//
// A private folder "ombrelle-XXXXXX" (mode 0700, made by mkdtemp) holds a lock
// file ".lock" that its process keeps flock()ed for as long as the folder is in
// use. The kernel releases the lock however the process ends, so a folder
// whose lock nobody holds belongs to no living run and may go.
#pragma once

#include <QString>

inline constexpr char kPrivateFolderPrefix[] = "ombrelle-";
inline constexpr char kPrivateFolderLockName[] = ".lock";

class PrivateTempFolder {
public:
    PrivateTempFolder() = default;
    // Removes the folder, with everything in it, if it is still there.
    ~PrivateTempFolder();
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    // Makes a new private folder inside parent and takes its lock; a folder
    // made earlier by this object is removed first. Returns 0, or the errno of
    // what failed (ENOENT: parent missing, EACCES/EROFS: not writable,
    // ENOSPC: full, ...), and then path() is empty.
    [[nodiscard]] int create(const QString& parent);

    // The folder, without a trailing separator; empty when there is none.
    const QString& path() const { return m_path; }

    // Removes the folder with everything in it (never following a link out of
    // it), then lets go of its lock. Nothing happens when there is no folder.
    void remove();

private:
    QString m_path;
    int m_lock = -1;
};

// Removes from tempFolder every private folder of a run that has ended: a
// folder named kPrivateFolderPrefix and six letters or digits, owned by this
// user, whose lock nobody holds (a folder without a lock file, left by a run
// killed before it made one, counts as ended). Nothing else in tempFolder is
// touched, and no link is followed. Returns how many folders went.
int RemoveStaleTempFolders(const QString& tempFolder);
