#include "batch/BatchSources.h"

#include "adding/FileListing.h"
#include "adding/FolderWalk.h"
#include "support/Failure.h"
#include "support/PathHelpers.h"

#include <QFile>

#include <sys/stat.h>

namespace {

void addGifsOf(const QString& folder, QStringList& files) {
    QStringList names;
    ignoringFailures([&] { names = ListMatchingFiles(folder, QStringLiteral("*.gif")); });
    for (const QString& name : std::as_const(names)) {
        ignoringFailures([&] {
            if (const std::optional<QString> file = ScannedFileRow(folder, name)) files.append(*file);
        });
    }
}

}  // namespace

BatchSources CollectBatchSources(const QStringList& paths, bool recursive, const QString& workingFolder,
                                 Platform& platform) {
    BatchSources sources;
    for (const QString& given : paths) {
        const QString path = AbsolutePathIn(workingFolder, given);
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
            sources.missing.append(given);
        } else if (S_ISDIR(info.st_mode)) {
            QStringList folders{path.endsWith(kSeparator) ? path : path + kSeparator};
            if (recursive) GetSubDirectories2016(platform, nullptr, folders, true);
            for (const QString& folder : std::as_const(folders)) addGifsOf(folder.chopped(1), sources.files);
        } else {
            sources.files.append(path);
        }
    }
    return sources;
}
