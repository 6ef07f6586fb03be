// Writing a finished file into place so that the name holds either the earlier
// file, whole, or the new one, whole; never a part of it, and nothing outside
// the target's own folder.
//
// The bytes go to an unnamed temporary file in the target's folder (O_TMPFILE),
// which is linked in and renamed over the name only once it is complete, so a
// run killed at any moment leaves nothing behind. Where the file system cannot
// make unnamed files, a hidden named temporary ".ombrelle-*.tmp" takes its
// place (a killed run may leave that one). Whatever stands at the name is
// looked at without following it: a symbolic link there is replaced as a link
// (its target is never touched), a regular file is replaced and the new file
// takes its permission bits (never its set-user-ID, set-group-ID or sticky
// bits: a result is no program to run as another user), and a folder, device,
// FIFO or socket is left alone and the write fails. Thread-safe; no state
// outside the call.
#pragma once

#include "files/SaveResult.h"

#include <QByteArray>
#include <QString>

#include <functional>

#include <sys/stat.h>

enum class TemporaryKind {
    UnnamedWherePossible,  // O_TMPFILE, falling back to a named temporary where the file system cannot
    Named,                 // always the named temporary
};

// What fstatat(folder, name, AT_SYMLINK_NOFOLLOW) gave: error 0 and the
// status, or the call's errno.
struct NameLookup {
    int error = 0;
    struct stat status {};
};

// Asked once the bytes are complete, just before the new file takes the name
// (linked in or renamed over it): whether it may still go there. standing is
// what stood at the name when the write began. A failure it gives is the
// write's, and nothing is left behind.
using BeforePlacing = std::function<SaveResult(int folder, const QByteArray& name, const NameLookup& standing)>;

// What a caller asks of the write beyond the bytes:
// - mayPlace: asked once the bytes are complete (see BeforePlacing);
// - beforeLink: the new file marked before it has a name;
// - keepNewcomer: a file that takes a free name between the look and the link
//   is kept, the write failing (SaveFault::Target, EEXIST) rather than
//   replacing it (ombrelle-batch's shards, which share their output);
// - times: the file's access and modification times (as futimens takes
//   them), set on the finished file before it takes the name.
struct PlacingRules {
    BeforePlacing mayPlace;
    std::function<void(int fd)> beforeLink;
    bool keepNewcomer = false;
    const timespec* times = nullptr;
};

// Writes bytes to fileName atomically. On failure an earlier file of that name
// is left whole and nothing else is left behind; the result names the fault
// and the system's reason.
SaveResult WriteFileAtomically(const QString& fileName, const QByteArray& bytes,
                               TemporaryKind temporary = TemporaryKind::UnnamedWherePossible,
                               const PlacingRules* rules = nullptr);

// The same into a folder the caller holds open (O_PATH or O_DIRECTORY), under
// name (a file name, no slash): for many files into one folder. lookedUp, when
// given, is what stood at the name a moment ago, so that it is not asked again.
SaveResult WriteFileAtomicallyAt(int folder, const QByteArray& name, const QByteArray& bytes,
                                 TemporaryKind temporary = TemporaryKind::UnnamedWherePossible,
                                 const NameLookup* lookedUp = nullptr, const PlacingRules* rules = nullptr);
