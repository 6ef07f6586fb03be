/*
 * Implements the real file-system view the folder walk uses, plus the wildcard and ordering rules
 * shared with the file listing. Attributes come from lstat for the link bit and from stat for the
 * folder or file kind. Identity is the device and inode from stat, and subfolder listings follow
 * links. Every name list goes through SortAsListing, so results do not depend on the order the
 * file system returns. real() hands out one shared instance.
 */
#include "adding/FolderSystem.h"

#include "files/NativePath.h"
#include "support/PathHelpers.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A name as the listing gives it, carried losslessly: a folder whose name is
// not valid UTF-8 is walked under its very bytes.
QString decodedName(const char* name) {
    return PathFromNative(name);
}

// Trailing separators are stripped first, so "/home/.cache/" yields ".cache" and the hidden test
// in attributes still sees the dot.
QString lastNameOf(const QString& path) {
    qsizetype end = path.size();
    while (end > 0 && path[end - 1] == kSeparator) --end;
    return GetFileNameOfPath(path.left(end));
}

}  // namespace

bool MatchesPattern(const QString& name, const QString& pattern) {
    if (pattern == QLatin1String("*.*") || pattern == QLatin1String("*")) return true;
    const QString text = name.toCaseFolded();
    const QString glob = pattern.toCaseFolded();
    // starAt is the last "*" seen, and resumeAt is how far into the text that star currently
    // reaches. On a mismatch the star takes one more character and matching restarts after it. For
    // "a.GIF" against "*.gif", the star first takes nothing and fails at 'a', then takes "a", and
    // the rest matches.
    qsizetype t = 0, g = 0;
    qsizetype starAt = -1, resumeAt = 0;
    while (t < text.size()) {
        if (g < glob.size() && (glob[g] == u'?' || glob[g] == text[t])) {
            ++t;
            ++g;
        } else if (g < glob.size() && glob[g] == u'*') {
            starAt = g++;
            resumeAt = t;
        } else if (starAt >= 0) {
            g = starAt + 1;
            t = ++resumeAt;
        } else {
            return false;
        }
    }
    while (g < glob.size() && glob[g] == u'*') ++g;
    return g == glob.size();
}

void SortAsListing(QStringList& names) {
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int folded = QString::compare(a, b, Qt::CaseInsensitive);
        // Names equal under case folding fall back to exact comparison, so "A.gif" and "a.gif"
        // always end up in the same fixed order.
        return folded != 0 ? folded < 0 : a < b;
    });
}

int FolderSystem::attributes(const QString& path) const {
    const QByteArray native = NativePath(path);
    struct stat link {};
    if (::lstat(native.constData(), &link) != 0) throw FailureOfErrno(errno);
    int value = 0;
    if (S_ISLNK(link.st_mode)) value |= Attribute::ReparsePoint;
    struct stat target {};
    // A dangling link has no target to stat, so its own lstat result decides the kind, and it then
    // gets neither Directory nor Archive.
    const struct stat& kind = ::stat(native.constData(), &target) == 0 ? target : link;
    if (S_ISDIR(kind.st_mode)) value |= Attribute::Directory;
    if (S_ISREG(kind.st_mode)) value |= Attribute::Archive;
    if (lastNameOf(path).startsWith(u'.')) value |= Attribute::Hidden;
    if (::access(native.constData(), W_OK) != 0) value |= Attribute::ReadOnly;
    return value;
}

bool FolderSystem::isRoot(const QString& path) const {
    return !path.isEmpty() && std::all_of(path.begin(), path.end(), [](QChar c) { return c == kSeparator; });
}

FolderIdentity FolderSystem::identity(const QString& path) const {
    struct stat info {};
    if (::stat(NativePath(path).constData(), &info) != 0) throw FailureOfErrno(errno);
    return {info.st_dev, info.st_ino};
}

QStringList FolderSystem::subFolderNames(const QString& folder) const {
    const QByteArray native = NativePath(folder);
    const DirHandle dir(::opendir(native.constData()));
    if (!dir) throw FailureOfErrno(errno);
    const int dirFd = ::dirfd(dir.get());
    QStringList names;
    ForEachEntry(dir.get(), [&](const dirent& entry) {
        bool isFolder = entry.d_type == DT_DIR;
        // Links, and entries whose type the file system leaves unknown, are checked with fstatat
        // relative to the open listing, which follows links.
        if (entry.d_type == DT_LNK || entry.d_type == DT_UNKNOWN) {
            struct stat info {};
            isFolder = ::fstatat(dirFd, entry.d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
        }
        if (isFolder) names.append(decodedName(entry.d_name));
    });
    SortAsListing(names);
    return names;
}

const FolderSystem& FolderSystem::real() {
    static const FolderSystem system;
    return system;
}
