#include "adding/FileListing.h"

#include "adding/FolderSystem.h"
#include "files/NativePath.h"
#include "support/PathHelpers.h"

#include <QFile>

#include <cerrno>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>

QStringList ListMatchingFiles(const QString& folder, const QString& pattern) {
    QString prefix = folder;
    if (!prefix.endsWith(kSeparator)) prefix += kSeparator;
    const DirHandle dir(::opendir(NativePath(prefix).constData()));
    if (!dir) {
        // A folder that is not there has no files, as an empty listing says.
        if (errno == ENOENT || errno == ENOTDIR) return {};
        throw FailureOfErrno(errno);
    }
    QStringList names;
    ForEachEntry(dir.get(), [&](const dirent& entry) {
        if (entry.d_type == DT_DIR) return;
        const QString name = PathFromNative(entry.d_name);
        if (!MatchesPattern(name, pattern)) return;
        // The listing already tells a plain file; links and unknown kinds are looked up.
        if (entry.d_type == DT_REG || IsExistingFile(prefix + name)) names.append(name);
    });
    SortAsListing(names);
    return names;
}

bool IsExistingFile(const QString& path) {
    if (path.isEmpty()) return false;
    struct stat info {};
    return ::stat(NativePath(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

bool HasUnsafeCharacters(const QString& name) {
    for (const char32_t code : name.toUcs4()) {
        if (code < 32 || (code >= 127 && code <= 159) || code == U'?') return true;
    }
    return false;
}
