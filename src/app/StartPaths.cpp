/*
 * Turns each non-empty start-up argument into an absolute path against the given folder.
 */
#include "app/StartPaths.h"

#include "support/PathHelpers.h"

QStringList StartPathsFrom(const QStringList& arguments, const QString& folder) {
    QStringList paths;
    for (const QString& argument : arguments) {
        if (argument.isEmpty()) continue;
        paths << AbsolutePathIn(folder, argument);
    }
    return paths;
}
