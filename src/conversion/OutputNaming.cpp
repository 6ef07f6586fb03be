#include "conversion/OutputNaming.h"

#include "picture/NativePath.h"
#include "support/PathHelpers.h"

#include <QFile>

#include <sys/stat.h>

QString OutputPath(const QString& folder, const QString& baseName) {
    return CollapseBackslashes(folder + kSeparator + baseName + QStringLiteral(".jpg"));
}

QString OutputPathOf(const QString& source, const QString& folder) {
    return OutputPath(folder, StripExtension(GetFileNameOfPath(source)));
}

bool IsSameFile(const QString& first, const QString& second) {
    struct stat a {};
    struct stat b {};
    return ::stat(NativePath(first).constData(), &a) == 0 && ::stat(NativePath(second).constData(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
