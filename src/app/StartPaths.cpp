#include "app/StartPaths.h"

#include "support/PathHelpers.h"

#include <QDir>

QStringList StartPathsFrom(const QStringList& arguments, const QString& folder) {
    QStringList paths;
    for (const QString& argument : arguments) {
        if (argument.isEmpty()) continue;
        paths << (argument.startsWith(kSeparator) ? argument : QDir::cleanPath(folder + kSeparator + argument));
    }
    return paths;
}
