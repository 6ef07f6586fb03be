/*
 * Gives a file's identity (device, inode, size, modification time in nanoseconds), from a stat
 * already made or from a stat on a path.
 */
#include "picture/FileIdentity.h"

#include "picture/NativePath.h"

#include <QFile>

#include <sys/stat.h>

FileIdentity IdentityOfStatus(const struct stat& status) {
    // Modification time of 2 s and 5 ns gives 2000000005.
    return FileIdentity{static_cast<quint64>(status.st_dev), static_cast<quint64>(status.st_ino),
                        static_cast<qint64>(status.st_size),
                        qint64(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

std::optional<FileIdentity> IdentityOfFile(const QString& path) {
    struct stat status {};
    // stat follows links; any failure gives nullopt.
    if (::stat(NativePath(path).constData(), &status) != 0) return std::nullopt;
    return IdentityOfStatus(status);
}
