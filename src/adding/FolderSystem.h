// How the folder walk and the file scan see the file system: attribute values
// in the numbering the walk's rules use, a folder's identity, its subfolders,
// and the failure codes a folder that cannot be read gives. The walk takes a
// FolderSystem so that tests can make a folder fail as an unreadable one does.
#pragma once

#include "support/Failure.h"

#include <QHashFunctions>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <memory>

#include <dirent.h>
#include <sys/types.h>

// Attribute bits as the walk's rules count them.
namespace Attribute {
inline constexpr int ReadOnly = 1;         // the user cannot write it
inline constexpr int Hidden = 2;           // the name begins with "."
inline constexpr int System = 4;           // never set here
inline constexpr int Directory = 16;       // a folder (links followed)
inline constexpr int Archive = 32;         // every regular file (links followed)
inline constexpr int ReparsePoint = 1024;  // a symbolic link
}  // namespace Attribute

// A folder as the file system knows it, whatever path leads there.
struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderIdentity&) const = default;
};

inline size_t qHash(const FolderIdentity& identity, size_t seed = 0) {
    return qHashMulti(seed, static_cast<quint64>(identity.device), static_cast<quint64>(identity.inode));
}

// An open directory listing, closed when it goes.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Calls visit(entry) for every entry of an open listing but "." and "..", in
// the order the file system gives them; a failing read raises FailureOfErrno.
template <class Visit>
void ForEachEntry(DIR* dir, Visit&& visit) {
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) throw FailureOfErrno(errno);
            return;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        visit(*entry);
    }
}

// Wildcard match of a file name ("*" any run, "?" any one character), without
// regard to case; "*.*" matches every name, as it always has on the desktop
// this program comes from.
bool MatchesPattern(const QString& name, const QString& pattern);

// Orders names as a folder listing shows them: without regard to case, ties by
// exact text.
void SortAsListing(QStringList& names);

class FolderSystem {
public:
    virtual ~FolderSystem() = default;

    // The attribute value of path; fails when the path cannot be looked at.
    virtual int attributes(const QString& path) const;

    // True when the path is the root of the file system.
    virtual bool isRoot(const QString& path) const;

    // Device and inode of the folder (links followed); fails when it cannot be looked at.
    virtual FolderIdentity identity(const QString& path) const;

    // The names of the folders inside folder (links to folders included), in
    // listing order; fails when the folder cannot be listed.
    virtual QStringList subFolderNames(const QString& folder) const;

    // The one used outside tests.
    static const FolderSystem& real();
};
