// Enough of a file's identity to tell that it is no longer the file that was
// read: the picture core takes it from the descriptor it reads, and the engine
// compares it with what the path names at the row's turn. The change time is
// part of it because the modification time can be set back (cp -p, touch -r),
// while the change time moves on with every write and every such setting.
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

struct stat;

struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;  // st_ctim
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOfStatus(const struct stat& status);

// The identity of what path names now (links followed), or none when it cannot be looked at.
std::optional<FileIdentity> IdentityOfFile(const QString& path);
