// The mark a result of ombrelle-batch carries, so that a later run (or another
// shard of the same job, on another machine) can tell whose result stands at
// a name: an extended attribute, user.ombrelle.source, on the JPEG file; the
// JPEG's bytes stay as they are.
//
// Its value is one line and what of the source's path fits beside it:
//   "1 <16 hex digits: a hash of the source's absolute path> <options>\n<the path>"
// The hash is what identifies the source; the path only names it in a
// refusal, and is cut to its last folders and name ("…/p/x.gif"), or left out,
// so that the value stays within kMarkInlineBytes. options is the
// conversion's own text (quality and any option that changes the JPEG); a
// result made with other options is still the same source's, but not up to date.
#pragma once

#include "files/AtomicFile.h"

#include <QByteArray>
#include <QString>

inline constexpr char kResultMarkName[] = "user.ombrelle.source";
// ext4, with its usual 256-byte inodes, keeps a value this small inside the
// inode; a larger one takes a block of its own, 4 KB more on the disk for
// every result (twice what a small picture's JPEG takes), and time to write it.
inline constexpr qsizetype kMarkInlineBytes = 56;

struct ResultMark {
    enum class State {
        Marked,       // the file carries a mark
        Unmarked,     // it carries none: not a result of ombrelle-batch (or of one that could not mark it)
        Unsupported,  // its file system keeps no user extended attributes: nobody can tell
        Absent,       // nothing stands at the name
        Unreadable,   // the mark could not be read (systemError says why)
    };
    State state = State::Absent;
    quint64 sourceHash = 0;
    QByteArray options;
    QString source;  // as written in the mark (perhaps cut)
    int systemError = 0;

    bool isOf(quint64 hash) const { return state == State::Marked && sourceHash == hash; }
};

// The hash a mark identifies a source by: its absolute path's bytes.
quint64 ResultSourceHash(const QString& source);

// The value of the mark for source's result made with options (no spaces or new lines in options).
QByteArray ResultMarkValue(const QString& source, const QByteArray& options);

// Gives the file open at fd its mark. 0 or the errno (ENOTSUP where the file
// system keeps no user extended attributes).
int SetResultMark(int fd, const QByteArray& value);

// The mark of what stands at name in folder (a descriptor, O_PATH will do),
// without following a link there: a link carries no mark.
ResultMark ReadResultMark(int folder, const QByteArray& name);
// The same where the name was just looked at (standing: what that look gave):
// nothing there, or a link, is told without asking again.
ResultMark ReadResultMark(int folder, const QByteArray& name, const NameLookup& standing);
// The same for a path.
ResultMark ReadResultMark(const QString& path);

// A mark's value read back; State::Unmarked when it is not one.
ResultMark ParseResultMark(const QByteArray& value);
