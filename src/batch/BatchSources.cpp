#include "batch/BatchSources.h"

#include "files/ByteHash.h"
#include "files/FileDescriptor.h"
#include "files/NativePath.h"
#include "support/PathHelpers.h"

#include <QDir>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isGifName(const QByteArray& name) {
    if (name.size() < 5) return false;  // ".gif" alone is a hidden name
    const char* end = name.constData() + name.size() - 4;
    return end[0] == '.' && (end[1] | 0x20) == 'g' && (end[2] | 0x20) == 'i' && (end[3] | 0x20) == 'f';
}

QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Walks a folder argument's tree through descriptors: each folder is opened
// relative to the one above it, so that no depth or length of path stops the
// walk, and a name is never resolved again from the top. Every folder that
// cannot be entered or read, and every entry that cannot be looked at, is
// named with the system's reason.
struct Walker {
    bool recursive;
    BatchSourceCounts& counts;
    const BatchSourceSink& take;
    QSet<QPair<quint64, quint64>> entered;

    bool enter(const struct stat& info) {
        const QPair<quint64, quint64> identity{static_cast<quint64>(info.st_dev), static_cast<quint64>(info.st_ino)};
        if (entered.contains(identity)) return false;
        entered.insert(identity);
        return true;
    }

    void unreadable(const QByteArray& path, const QString& reason) {
        counts.unreadable.append({PathFromNative(path), reason});
    }

    // descriptor: the folder, open for reading (taken); folder: its native
    // path; tree: its path below the argument ("" at the top).
    void walk(FileDescriptor descriptor, const QByteArray& folder, const QByteArray& tree) {
        // The listing takes a descriptor of its own; this one stays for the folders below.
        const int listed = ::fcntl(descriptor.get(), F_DUPFD_CLOEXEC, 0);
        DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
        if (dir == nullptr) {
            const int error = errno;
            if (listed >= 0) ::close(listed);
            unreadable(folder, QStringLiteral("cannot read the folder: %1").arg(systemReason(error)));
            return;
        }
        const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
        std::vector<QByteArray> files;
        std::vector<QByteArray> folders;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                if (errno != 0)
                    unreadable(folder,
                               QStringLiteral("cannot read the folder to its end: %1").arg(systemReason(errno)));
                break;
            }
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            bool isFolder = entry->d_type == DT_DIR;
            const QByteArray fileName(name);
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                if (::fstatat(::dirfd(dir), name, &info, 0) == 0) {
                    isFolder = S_ISDIR(info.st_mode);
                } else if (recursive && errno != ENOENT && !isGifName(fileName)) {
                    // What it is cannot be told: it may be a folder to walk.
                    unreadable(prefix + fileName, QStringLiteral("cannot look at it: %1").arg(systemReason(errno)));
                    continue;
                }
            }
            if (isFolder) {
                if (!recursive) continue;
                if (name[0] == '.') {
                    ++counts.leftOut;
                    continue;
                }
                folders.push_back(fileName);
                continue;
            }
            if (name[0] == '.' || name[0] == '~' || !isGifName(fileName)) {
                ++counts.leftOut;
                continue;
            }
            // Not a regular file (a FIFO, a device, a broken link): left to the
            // conversion to refuse by name, as a file argument would be.
            files.push_back(fileName);
        }
        ::closedir(dir);
        std::sort(files.begin(), files.end());
        std::sort(folders.begin(), folders.end());
        const QString treeText = PathFromNative(tree);
        for (const QByteArray& name : files) {
            const QByteArray key = tree.isEmpty() ? name : tree + '/' + name;
            take(BatchSource{PathFromNative(prefix + name), treeText, key});
        }
        for (const QByteArray& name : folders) {
            const QByteArray path = prefix + name;
            FileDescriptor below(::openat(descriptor.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat info {};
            if (!below.valid() || ::fstat(below.get(), &info) != 0) {
                unreadable(path, QStringLiteral("cannot read the folder: %1").arg(systemReason(errno)));
                continue;
            }
            if (!enter(info)) continue;
            walk(std::move(below), path, tree.isEmpty() ? name : tree + '/' + name);
        }
    }
};

// The folder of a list line below the working folder ("a/./b/c.gif" gives
// "a/b"), or nothing when it is absolute or has a ".." in it: what ".." leads
// to is the system's to say (through a link it may climb anywhere), so such a
// path is not mirrored.
QString folderBelow(const QString& line) {
    if (line.startsWith(kSeparator)) return QString();
    for (const QStringView name : QStringView(line).split(kSeparator))
        if (name == QLatin1String("..")) return QString();
    const QString clean = QDir::cleanPath(line);
    const qsizetype slash = clean.lastIndexOf(kSeparator);
    return slash <= 0 ? QString() : clean.left(slash);
}

}  // namespace

void CollectBatchSources(const QStringList& paths, bool recursive, const QString& workingFolder,
                         BatchSourceCounts& counts, const BatchSourceSink& take) {
    for (const QString& given : paths) {
        const QString path = JoinedPathIn(workingFolder, given);
        const QByteArray native = NativePath(path);
        struct stat info {};
        if (::stat(native.constData(), &info) != 0) {
            if (errno == ENOENT)
                counts.missing.append(given);
            else
                counts.unreadable.append({given, systemReason(errno)});
        } else if (S_ISDIR(info.st_mode)) {
            FileDescriptor folder(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!folder.valid()) {
                counts.unreadable.append({path, QStringLiteral("cannot read the folder: %1").arg(systemReason(errno))});
                continue;
            }
            Walker walker{recursive, counts, take, {}};
            walker.enter(info);
            walker.walk(std::move(folder), native, QByteArray());
        } else {
            take(BatchSource{path, QString(), NativePath(given)});
        }
    }
}

bool ReadBatchList(std::FILE* list, bool nulSeparated, const QString& workingFolder, const BatchSourceSink& take) {
    const int separator = nulSeparated ? '\0' : '\n';
    char* line = nullptr;
    size_t capacity = 0;
    for (;;) {
        errno = 0;
        const ssize_t length = ::getdelim(&line, &capacity, separator, list);
        if (length < 0) break;
        qsizetype size = length;
        if (size > 0 && line[size - 1] == static_cast<char>(separator)) --size;
        if (size == 0) continue;
        const QByteArray key(line, size);
        const QString given = PathFromNative(key);
        take(BatchSource{JoinedPathIn(workingFolder, given), folderBelow(given), key});
    }
    std::free(line);
    return std::ferror(list) == 0;
}

QString JoinedPathIn(const QString& folder, const QString& path) {
    const QString joined = path.startsWith(kSeparator) ? path : folder + kSeparator + path;
    for (const QStringView name : QStringView(joined).split(kSeparator))
        if (name == QLatin1String("..")) return joined;
    return QDir::cleanPath(joined);
}

int ShardOf(const QByteArray& key, int count) {
    return static_cast<int>(ByteHash(key) % static_cast<quint64>(count));
}
