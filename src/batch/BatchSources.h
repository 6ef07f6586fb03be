// The pictures a command line names: each file as it is (read by its content,
// whatever its name), and the .gif files of each folder, with --recursive also
// those of every folder below it, by the rules of the window's folder scan
// (names starting with "~" and hidden files left out, no folder entered twice).
#pragma once

#include <QString>
#include <QStringList>

class Platform;

struct BatchSources {
    QStringList files;    // absolute paths, in the order found
    QStringList missing;  // paths given that are neither a file nor a folder
};

// workingFolder makes relative paths absolute. Failures of the walk go to the
// platform layer's boxes (the command line prints them).
BatchSources CollectBatchSources(const QStringList& paths, bool recursive, const QString& workingFolder,
                                 Platform& platform);
