#include "conversion/TemporaryFolders.h"

#include "files/FileDescriptor.h"
#include "files/NativePath.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Deeper than anything a run puts into its folder.
constexpr int kMaxDepth = 16;
constexpr std::size_t kRandomPartLength = 6;  // the XXXXXX of mkdtemp

// The names in a folder, "." and ".." left out.
std::vector<std::string> namesIn(int folder) {
    std::vector<std::string> names;
    const int listing = ::dup(folder);
    if (listing < 0) return names;
    DIR* directory = ::fdopendir(listing);
    if (directory == nullptr) {
        ::close(listing);
        return names;
    }
    ::rewinddir(directory);
    while (const dirent* entry = ::readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(directory);
    return names;
}

// Removes everything inside the folder. Links are removed as links, never
// followed; folders inside are entered through descriptors opened without
// following links, so nothing outside can be reached.
void removeContents(int folder, int depth) {
    if (depth > kMaxDepth) return;
    for (const std::string& name : namesIn(folder)) {
        struct stat status {};
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(status.st_mode)) {
            const FileDescriptor inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (inner.get() >= 0) removeContents(inner.get(), depth + 1);
            ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(folder, name.c_str(), 0);
        }
    }
}

bool isPrivateFolderName(const char* name) {
    const std::size_t prefixLength = std::strlen(kPrivateFolderPrefix);
    if (std::strncmp(name, kPrivateFolderPrefix, prefixLength) != 0) return false;
    const char* random = name + prefixLength;
    if (std::strlen(random) != kRandomPartLength) return false;
    for (const char* c = random; *c != '\0'; ++c) {
        const bool letterOrDigit = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
        if (!letterOrDigit) return false;
    }
    return true;
}

}  // namespace

int RemoveStaleTempFolders(const QString& tempFolder) {
    const FileDescriptor temp(::open(NativePath(tempFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (temp.get() < 0) return 0;
    int removed = 0;
    for (const std::string& name : namesIn(temp.get())) {
        if (!isPrivateFolderName(name.c_str())) continue;
        // A link of that name, or anything but a folder, is not ours.
        const FileDescriptor folder(
            ::openat(temp.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.get() < 0) continue;
        struct stat status {};
        if (::fstat(folder.get(), &status) != 0 || status.st_uid != ::geteuid()) continue;
        // A folder without a lock file gets one, so that the run that made it,
        // if it is still about to take it, finds it taken and makes another.
        const FileDescriptor lock(
            ::openat(folder.get(), kPrivateFolderLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (lock.get() < 0) continue;
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a living run's
        removeContents(folder.get(), 0);
        if (::unlinkat(temp.get(), name.c_str(), AT_REMOVEDIR) == 0) ++removed;
    }
    return removed;
}
