#include "batch/BatchSources.h"

#include "files/NativePath.h"
#include "support/PathHelpers.h"

#include <QDir>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

bool isGifName(const QByteArray& name) {
    if (name.size() < 5) return false;  // ".gif" alone is a hidden name
    const char* end = name.constData() + name.size() - 4;
    return end[0] == '.' && (end[1] | 0x20) == 'g' && (end[2] | 0x20) == 'i' && (end[3] | 0x20) == 'f';
}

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

    // folder: the native path; tree: its path below the argument ("" at the top).
    void walk(const QByteArray& folder, const QByteArray& tree) {
        std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.constData()));
        if (!dir) {
            counts.unreadable.append(
                {PathFromNative(folder),
                 QStringLiteral("cannot read the folder: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))});
            return;
        }
        const int dirFd = ::dirfd(dir.get());
        std::vector<QByteArray> files;
        std::vector<QByteArray> folders;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (entry == nullptr) {
                if (errno != 0)
                    counts.unreadable.append(
                        {PathFromNative(folder), QStringLiteral("cannot read the folder to its end: %1")
                                                     .arg(QString::fromLocal8Bit(std::strerror(errno)))});
                break;
            }
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            bool isFolder = entry->d_type == DT_DIR;
            bool isFile = entry->d_type == DT_REG;
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                if (::fstatat(dirFd, name, &info, 0) == 0) {
                    isFolder = S_ISDIR(info.st_mode);
                    isFile = S_ISREG(info.st_mode);
                }
            }
            if (isFolder) {
                if (!recursive) continue;
                if (name[0] == '.') {
                    ++counts.leftOut;
                    continue;
                }
                folders.emplace_back(name);
                continue;
            }
            const QByteArray fileName(name);
            if (name[0] == '.' || name[0] == '~' || !isGifName(fileName)) {
                ++counts.leftOut;
                continue;
            }
            // Not a regular file (a FIFO, a device, a broken link): left to the
            // conversion to refuse by name, as a file argument would be.
            (void)isFile;
            files.push_back(fileName);
        }
        dir.reset();
        std::sort(files.begin(), files.end());
        std::sort(folders.begin(), folders.end());
        const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
        const QString treeText = PathFromNative(tree);
        for (const QByteArray& name : files) {
            const QByteArray key = tree.isEmpty() ? name : tree + '/' + name;
            take(BatchSource{PathFromNative(prefix + name), treeText, key});
        }
        for (const QByteArray& name : folders) {
            const QByteArray path = prefix + name;
            struct stat info {};
            if (::stat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || !enter(info)) continue;
            walk(path, tree.isEmpty() ? name : tree + '/' + name);
        }
    }
};

// The path of a list line below the working folder, cleaned ("a/./b/../c.gif"
// gives "a/c.gif"), or nothing when it leads out of it or is absolute.
QString folderBelow(const QString& line) {
    if (line.startsWith(kSeparator)) return QString();
    const QString clean = QDir::cleanPath(line);
    if (clean == QLatin1String("..") || clean.startsWith(QLatin1String("../"))) return QString();
    const QString folder = GetFolderOfPath(clean);
    return folder.isEmpty() ? QString() : folder.chopped(1);
}

}  // namespace

void CollectBatchSources(const QStringList& paths, bool recursive, const QString& workingFolder,
                         BatchSourceCounts& counts, const BatchSourceSink& take) {
    for (const QString& given : paths) {
        const QString path = AbsolutePathIn(workingFolder, given);
        const QByteArray native = NativePath(path);
        struct stat info {};
        if (::stat(native.constData(), &info) != 0) {
            counts.missing.append(given);
        } else if (S_ISDIR(info.st_mode)) {
            Walker walker{recursive, counts, take, {}};
            walker.enter(info);
            walker.walk(native, QByteArray());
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
        take(BatchSource{AbsolutePathIn(workingFolder, given), folderBelow(given), key});
    }
    std::free(line);
    return std::ferror(list) == 0;
}

int ShardOf(const QByteArray& key, int count) {
    quint64 hash = 14695981039346656037ULL;
    for (const char byte : key) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ULL;
    }
    hash ^= hash >> 30;
    hash *= 0xbf58476d1ce4e5b9ULL;
    hash ^= hash >> 27;
    hash *= 0x94d049bb133111ebULL;
    hash ^= hash >> 31;
    return static_cast<int>(hash % static_cast<quint64>(count));
}
