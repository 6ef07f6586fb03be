// The pictures a command line names, found one after the other and handed on
// at once, so that a list of millions of paths is never held twice:
//  - each file argument as it is (read by its content, whatever its name);
//  - the .gif files of each folder argument, with --recursive also those of
//    every folder below it; hidden files and folders (names beginning with
//    "."), names beginning with "~" and files not named .gif are left out and
//    counted; links to folders are followed, no folder entered twice; every
//    folder that cannot be entered or read is named with the system's reason;
//  - each path of a list (--files-from), taken as a file, relative to the
//    working folder.
// A ".." in a path is the system's to resolve, as open(2) does.
// Paths are carried losslessly (see files/NativePath.h): a name that is not
// valid UTF-8 reaches the open and the output name with its very bytes.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>

struct BatchSource {
    QString path;        // absolute
    QString treeFolder;  // its folder relative to the folder argument ("" at the top, "a/b" below)
    QByteArray
        shardKey;  // what --shard hashes: the path relative to its folder argument, the argument or the list line
};

struct BatchSourceCounts {
    QStringList missing;                        // arguments that are neither a file nor a folder
    QList<QPair<QString, QString>> unreadable;  // a folder or entry that could not be read or entered, and why
    qint64 leftOut = 0;                         // hidden, "~" names, not GIF
};

using BatchSourceSink = std::function<void(const BatchSource&)>;

// workingFolder makes relative paths absolute.
void CollectBatchSources(const QStringList& paths, bool recursive, const QString& workingFolder,
                         BatchSourceCounts& counts, const BatchSourceSink& take);

// The paths of a list, one a line (or NUL-separated with nulSeparated); empty
// entries are passed over. A relative path without ".." keeps its folders as
// its tree folder; others have none. False when the list
// could not be read to its end.
bool ReadBatchList(std::FILE* list, bool nulSeparated, const QString& workingFolder, const BatchSourceSink& take);

// path made absolute in folder and cleaned of "." and doubled separators; a
// path with ".." in it is kept as it is, for the system to resolve when it is
// opened, after any link before it.
QString JoinedPathIn(const QString& folder, const QString& path);

// The shard of a key among count: FNV-1a (64 bits) of its bytes, mixed by the
// finalizer of SplitMix64, modulo count. It depends on the key alone.
int ShardOf(const QByteArray& key, int count);
