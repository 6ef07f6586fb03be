/*
 * Builds a JPEG's path from a folder and a base name, which OutputPathOf takes from the source's
 * file name.
 */
#include "conversion/OutputNaming.h"

#include "support/PathHelpers.h"

QString OutputPath(const QString& folder, const QString& baseName) {
    return CollapseBackslashes(folder + kSeparator + baseName + QStringLiteral(".jpg"));
}

QString OutputPathOf(const QString& source, const QString& folder) {
    return OutputPath(folder, StripExtension(GetFileNameOfPath(source)));
}
