#include "files/AtomicFile.h"

#include "files/FileDescriptor.h"
#include "files/NativePath.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kNameAttempts = 100;

SaveResult failed(SaveFault fault, int error, const char* what = nullptr) {
    if (error == ENOMEM) return SaveResult::failure(JpegStatus::OutOfMemory, SaveFault::Memory, error);
    return SaveResult::failure(JpegStatus::CannotWrite, fault, error, what);
}

// Causes that every file in the folder meets alike.
bool folderWideError(int error) {
    return error == ENOSPC || error == EDQUOT || error == EROFS;
}

SaveFault faultOfCreating(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case ENOENT:  // the folder was removed meanwhile
            return SaveFault::Folder;
        default:
            return folderWideError(error) ? SaveFault::Folder : SaveFault::System;
    }
}

SaveFault faultOfWriting(int error) {
    return folderWideError(error) ? SaveFault::Folder : SaveFault::System;
}

SaveFault faultOfRenaming(int error) {
    switch (error) {
        case EISDIR:
        case ENOTEMPTY:
        case EEXIST:
            return SaveFault::NotAFile;  // a folder took the name meanwhile
        case ENOENT:
            return SaveFault::Folder;
        case EACCES:
        case EPERM:  // a sticky folder keeps another user's file
        case EBUSY:
            return SaveFault::Target;
        default:
            return folderWideError(error) ? SaveFault::Folder : SaveFault::System;
    }
}

// A temporary name in the output folder, removed again unless it was renamed
// over the target.
class TemporaryName {
public:
    explicit TemporaryName(int folder) : m_folder(folder) {}
    ~TemporaryName() {
        if (!m_name.isEmpty()) ::unlinkat(m_folder, m_name.constData(), 0);
    }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    void set(const QByteArray& name) { m_name = name; }
    const char* get() const { return m_name.constData(); }
    void keep() { m_name.clear(); }

private:
    int m_folder;
    QByteArray m_name;
};

QByteArray freshTemporaryName() {
    return ".ombrelle-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
}

int writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<std::size_t>(left));
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += written;
        left -= written;
    }
    return 0;
}

// What stands at the name, seen without following it.
struct Existing {
    bool present = false;
    bool regular = false;
    mode_t permissions = 0;
    NameLookup lookup;
    const BeforePlacing* beforePlacing = nullptr;

    // The caller's last word before the file takes the name.
    SaveResult mayPlace(int folder, const char* name) const {
        if (beforePlacing == nullptr || !*beforePlacing) return SaveResult{};
        return (*beforePlacing)(folder, QByteArray(name), lookup);
    }
};

// Gives an unnamed file a name in the folder. The kernel links it through its
// /proc entry (AT_EMPTY_PATH would need CAP_DAC_READ_SEARCH). 0 or the errno.
int linkUnnamed(int fd, int folder, const char* name) {
    char procPath[48];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, procPath, folder, name, AT_SYMLINK_FOLLOW) == 0) return 0;
    const int error = errno;
    if (error == ENOENT && ::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return 0;
    return error;
}

// Linking failed in a way that a named temporary may still get round: no /proc,
// or a file system that refuses to link unnamed files.
// The times the finished file is to have, set before it takes its name, so
// that a result is never seen with other times; 0, or the errno.
int setTimes(int fd, const timespec* times) {
    if (!times || ::futimens(fd, times) == 0) return 0;
    return errno;
}

bool linkingUnavailable(int error) {
    return error == ENOENT || error == EPERM || error == EOPNOTSUPP || error == EXDEV;
}

SaveResult takenMeanwhile() {
    return failed(SaveFault::Target, EEXIST, "another file took the name meanwhile; it is not replaced");
}

enum class Outcome { Done, UseNamed };

struct Attempt {
    Outcome outcome;
    SaveResult result;
};

// The unnamed way: an O_TMPFILE file in the folder, written whole, then linked
// in under the target's name (or a temporary one renamed over an existing
// target). Until the link the file has no name at all.
Attempt writeUnnamed(int folder, const char* name, const Existing& existing, const QByteArray& bytes,
                     const PlacingRules* rules) {
    FileDescriptor file(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        const int error = errno;
        // Old kernels answer EISDIR, file systems without support EOPNOTSUPP.
        if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL) return {Outcome::UseNamed, {}};
        return {Outcome::Done, failed(faultOfCreating(error), error)};
    }
    if (existing.regular) ::fchmod(file.get(), existing.permissions);
    if (const int error = writeAll(file.get(), bytes)) return {Outcome::Done, failed(faultOfWriting(error), error)};
    if (const int error = setTimes(file.get(), rules ? rules->times : nullptr))
        return {Outcome::Done, failed(faultOfWriting(error), error)};
    if (rules && rules->beforeLink) rules->beforeLink(file.get());

    if (!existing.present) {
        if (const SaveResult refused = existing.mayPlace(folder, name); !refused.ok()) return {Outcome::Done, refused};
        const int error = linkUnnamed(file.get(), folder, name);
        if (error == 0) {
            if (const int closeError = file.close()) {
                ::unlinkat(folder, name, 0);
                return {Outcome::Done, failed(faultOfWriting(closeError), closeError)};
            }
            return {Outcome::Done, SaveResult{}};
        }
        if (error != EEXIST) {
            if (linkingUnavailable(error)) return {Outcome::UseNamed, {}};
            return {Outcome::Done, failed(faultOfCreating(error), error)};
        }
        if (rules && rules->keepNewcomer) return {Outcome::Done, takenMeanwhile()};
        // Something took the name meanwhile: replace it as below.
    }

    TemporaryName temporary(folder);
    bool linked = false;
    for (int attempt = 0; attempt < kNameAttempts && !linked; ++attempt) {
        const QByteArray candidate = freshTemporaryName();
        const int error = linkUnnamed(file.get(), folder, candidate.constData());
        if (error == 0) {
            temporary.set(candidate);
            linked = true;
        } else if (error != EEXIST) {
            if (linkingUnavailable(error)) return {Outcome::UseNamed, {}};
            return {Outcome::Done, failed(faultOfCreating(error), error)};
        }
    }
    if (!linked) return {Outcome::Done, failed(SaveFault::Folder, EEXIST)};
    if (const int error = file.close()) return {Outcome::Done, failed(faultOfWriting(error), error)};
    if (const SaveResult refused = existing.mayPlace(folder, name); !refused.ok()) return {Outcome::Done, refused};
    if (::renameat(folder, temporary.get(), folder, name) != 0) {
        const int error = errno;
        return {Outcome::Done, failed(faultOfRenaming(error), error)};
    }
    temporary.keep();
    return {Outcome::Done, SaveResult{}};
}

// The named temporary put at a name that is free, never over a file that
// took it meanwhile: a link where the file system links, else a rename that
// does not replace.
SaveResult placeNamedIfFree(int folder, TemporaryName& temporary, const char* name) {
    if (::linkat(folder, temporary.get(), folder, name, 0) == 0) return SaveResult{};  // the temporary goes with it
    int error = errno;
    if (error == EEXIST) return takenMeanwhile();
    if (error == EPERM || error == EOPNOTSUPP || error == EMLINK) {
        if (::renameat2(folder, temporary.get(), folder, name, RENAME_NOREPLACE) == 0) {
            temporary.keep();
            return SaveResult{};
        }
        error = errno;
        if (error == EEXIST) return takenMeanwhile();
    }
    return failed(faultOfRenaming(error), error);
}

// The named way, for file systems without unnamed files: a hidden temporary
// beside the target, renamed over it once complete.
SaveResult writeNamed(int folder, const char* name, const Existing& existing, const QByteArray& bytes,
                      const PlacingRules* rules) {
    TemporaryName temporary(folder);
    FileDescriptor file;
    for (int attempt = 0; attempt < kNameAttempts && file.get() < 0; ++attempt) {
        const QByteArray candidate = freshTemporaryName();
        const int fd =
            ::openat(folder, candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            file.reset(fd);
            temporary.set(candidate);
        } else if (errno != EEXIST) {
            const int error = errno;
            return failed(faultOfCreating(error), error);
        }
    }
    if (file.get() < 0) return failed(SaveFault::Folder, EEXIST);
    if (existing.regular) ::fchmod(file.get(), existing.permissions);
    if (const int error = writeAll(file.get(), bytes)) return failed(faultOfWriting(error), error);
    if (const int error = setTimes(file.get(), rules ? rules->times : nullptr))
        return failed(faultOfWriting(error), error);
    if (rules && rules->beforeLink) rules->beforeLink(file.get());
    if (const int error = file.close()) return failed(faultOfWriting(error), error);
    if (const SaveResult refused = existing.mayPlace(folder, name); !refused.ok()) return refused;
    if (rules && rules->keepNewcomer && !existing.present) return placeNamedIfFree(folder, temporary, name);
    if (::renameat(folder, temporary.get(), folder, name) != 0) {
        const int error = errno;
        return failed(faultOfRenaming(error), error);
    }
    temporary.keep();
    return SaveResult{};
}

}  // namespace

SaveResult WriteFileAtomically(const QString& fileName, const QByteArray& bytes, TemporaryKind temporary,
                               const PlacingRules* rules) {
    if (fileName.isEmpty())
        return SaveResult::failure(JpegStatus::InvalidParameter, SaveFault::Target, 0, "No file name");
    const auto [folderPath, name] = SplitNativePath(NativePath(fileName));
    if (name.isEmpty()) return failed(SaveFault::NotAFile, EISDIR);

    // Every step below works relative to this one folder, so nothing that
    // changes along the path meanwhile can send the file elsewhere.
    FileDescriptor folder(::open(folderPath.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        const int error = errno;
        return failed(SaveFault::Folder, error);
    }
    return WriteFileAtomicallyAt(folder.get(), name, bytes, temporary, nullptr, rules);
}

SaveResult WriteFileAtomicallyAt(int folder, const QByteArray& name, const QByteArray& bytes, TemporaryKind temporary,
                                 const NameLookup* lookedUp, const PlacingRules* rules) {
    if (name.isEmpty() || name.contains('/')) return failed(SaveFault::NotAFile, EISDIR);
    Existing existing;
    if (rules && rules->mayPlace) existing.beforePlacing = &rules->mayPlace;
    NameLookup lookup;
    if (lookedUp) {
        lookup = *lookedUp;
    } else if (::fstatat(folder, name.constData(), &lookup.status, AT_SYMLINK_NOFOLLOW) != 0) {
        lookup.error = errno;
    }
    const struct stat& status = lookup.status;
    if (lookup.error == 0) {
        existing.present = true;
        if (S_ISDIR(status.st_mode)) return failed(SaveFault::NotAFile, EISDIR);
        if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
            return failed(SaveFault::NotAFile, 0, "Not a regular file: a device");
        if (S_ISFIFO(status.st_mode)) return failed(SaveFault::NotAFile, 0, "Not a regular file: a named pipe (FIFO)");
        if (S_ISSOCK(status.st_mode)) return failed(SaveFault::NotAFile, 0, "Not a regular file: a socket");
        if (S_ISREG(status.st_mode)) {
            // A file the user may not write stays as it is.
            if (::faccessat(folder, name.constData(), W_OK, 0) != 0) {
                const int error = errno;
                return failed(folderWideError(error) ? SaveFault::Folder : SaveFault::Target, error);
            }
            existing.regular = true;
            existing.permissions = status.st_mode & 0777;
        }
        // A symbolic link is replaced as a link: the new file takes its name.
    } else if (lookup.error != ENOENT) {
        return failed(lookup.error == ENAMETOOLONG ? SaveFault::Target : SaveFault::Folder, lookup.error);
    }
    existing.lookup = lookup;

    if (temporary == TemporaryKind::UnnamedWherePossible) {
        const Attempt attempt = writeUnnamed(folder, name.constData(), existing, bytes, rules);
        if (attempt.outcome == Outcome::Done) return attempt.result;
    }
    return writeNamed(folder, name.constData(), existing, bytes, rules);
}
