/*
 * Builds a FileIdentity from a stat record, either one the caller holds or one taken by path with
 * links followed, with both times turned into whole nanoseconds since the epoch.
 */
#include "files/FileIdentity.h"

#include "files/NativePath.h"

#include <QFile>

#include <sys/stat.h>

namespace {

// For example, 2 s and 5 ns become 2000000005.
qint64 nanoseconds(const struct timespec& time) {
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

FileIdentity IdentityOfStatus(const struct stat& status) {
    return FileIdentity{static_cast<quint64>(status.st_dev), static_cast<quint64>(status.st_ino),
                        static_cast<qint64>(status.st_size), nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

std::optional<FileIdentity> IdentityOfFile(const QString& path) {
    struct stat status {};
    if (::stat(NativePath(path).constData(), &status) != 0) return std::nullopt;
    return IdentityOfStatus(status);
}
