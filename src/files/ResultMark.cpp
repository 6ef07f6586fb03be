/*
 * Writes and reads the mark on a result file. ResultMarkValue builds the value that SetResultMark
 * stores with fsetxattr. Each ReadResultMark form first looks at the name without following a
 * link, then reads the attribute with lgetxattr and hands the bytes to ParseResultMark; markOf
 * turns a failed read's errno into a state.
 */
#include "files/ResultMark.h"

#include "files/ByteHash.h"
#include "files/NativePath.h"

#include <QList>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

// Large enough for the marks of earlier versions, which kept paths of up to 1 KB.
constexpr std::size_t kMarkCapacity = 64 + 1024 + 256;

// When present is false the mark stays Absent, whatever the read gave.
ResultMark markOf(ssize_t length, int error, const char* value, bool present) {
    ResultMark mark;
    if (!present) return mark;
    if (length >= 0) return ParseResultMark(QByteArray(value, static_cast<qsizetype>(length)));
    switch (error) {
        case ENODATA:
            mark.state = ResultMark::State::Unmarked;
            break;
        case ENOTSUP:
            mark.state = ResultMark::State::Unsupported;
            break;
        // EPERM is taken as no mark rather than an unreadable one.
        case EPERM:  // a link, a device: user attributes are for files and folders only
            mark.state = ResultMark::State::Unmarked;
            break;
        default:
            mark.state = ResultMark::State::Unreadable;
            mark.systemError = error;
            break;
    }
    return mark;
}

ResultMark readAt(const char* path, bool present) {
    char value[kMarkCapacity];
    const ssize_t length = ::lgetxattr(path, kResultMarkName, value, sizeof value);
    const int error = length < 0 ? errno : 0;
    // ENOENT means the name vanished between the look and the read, so it is reported as Absent,
    // not Unreadable.
    if (length < 0 && error == ENOENT) return ResultMark{};
    return markOf(length, error, value, present);
}

}  // namespace

quint64 ResultSourceHash(const QString& source) {
    return ByteHash(NativePath(source));
}

QByteArray ResultMarkValue(const QString& source, const QByteArray& options) {
    const QByteArray hash = QByteArray::number(ResultSourceHash(source), 16).rightJustified(16, '0');
    const QByteArray line = "1 " + hash + ' ' + options + '\n';
    const QByteArray path = NativePath(source);
    // With options "q90" the line is 2+16+1+3+1 = 23 bytes, which leaves 33 bytes of room for the
    // path.
    const qsizetype room = kMarkInlineBytes - line.size();
    if (path.size() <= room) return line + path;
    // The path's last folders and its name, as many whole ones as fit after "…/".
    const QByteArray cut = QByteArrayLiteral("\xe2\x80\xa6/");
    // The loop goes leftwards from slash to slash while the tail after it, plus the 4-byte cut,
    // still fits. With room 10, "/a/b/p/x.gif" keeps "x.gif" (5+4 = 9) but not "p/x.gif" (7+4 =
    // 11). When not even the name fits, from stays -1 and the value is the line alone.
    qsizetype from = -1;
    for (qsizetype slash = path.lastIndexOf('/'); slash >= 0 && path.size() - slash - 1 + cut.size() <= room;
         slash = slash > 0 ? path.lastIndexOf('/', slash - 1) : -1)
        from = slash + 1;
    return from < 0 ? line : line + cut + path.mid(from);
}

int SetResultMark(int fd, const QByteArray& value) {
    if (::fsetxattr(fd, kResultMarkName, value.constData(), static_cast<size_t>(value.size()), 0) == 0) return 0;
    // EOPNOTSUPP is folded into ENOTSUP, so callers test one value.
    return errno == EOPNOTSUPP ? ENOTSUP : errno;
}

ResultMark ReadResultMark(int folder, const QByteArray& name) {
    NameLookup standing;
    // The errno is kept in standing, and the three-argument form decides from it.
    if (::fstatat(folder, name.constData(), &standing.status, AT_SYMLINK_NOFOLLOW) != 0) standing.error = errno;
    return ReadResultMark(folder, name, standing);
}

ResultMark ReadResultMark(int folder, const QByteArray& name, const NameLookup& standing) {
    if (standing.error != 0) {
        ResultMark mark;
        // Nothing there leaves the mark Absent; any other failure of the look makes it Unreadable.
        if (standing.error != ENOENT) {
            mark.state = ResultMark::State::Unreadable;
            mark.systemError = standing.error;
        }
        return mark;
    }
    // A link is Unmarked without any read, since a link carries no mark.
    if (S_ISLNK(standing.status.st_mode)) return ResultMark{ResultMark::State::Unmarked, 0, {}, {}, 0};
    // The name through the folder's own entry: no path is walked again.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d/", folder);
    return readAt((QByteArray(path) + name).constData(), true);
}

ResultMark ReadResultMark(const QString& path) {
    const QByteArray native = NativePath(path);
    struct stat status {};
    // Any lstat failure, not only ENOENT, gives Absent here.
    if (::lstat(native.constData(), &status) != 0) return ResultMark{};
    if (S_ISLNK(status.st_mode)) return ResultMark{ResultMark::State::Unmarked, 0, {}, {}, 0};
    return readAt(native.constData(), true);
}

ResultMark ParseResultMark(const QByteArray& value) {
    ResultMark mark;
    mark.state = ResultMark::State::Unmarked;
    const qsizetype lineEnd = value.indexOf('\n');
    if (lineEnd < 0) return mark;
    const QList<QByteArray> fields = value.left(lineEnd).split(' ');
    // Anything but exactly three fields, a version of "1" and a 16-character hash is Unmarked.
    if (fields.size() != 3 || fields.at(0) != "1" || fields.at(1).size() != 16) return mark;
    bool ok = false;
    const quint64 hash = fields.at(1).toULongLong(&ok, 16);
    if (!ok) return mark;
    mark.state = ResultMark::State::Marked;
    mark.sourceHash = hash;
    mark.options = fields.at(2);
    // "1 00000000000000ab q90\n/p/x.gif" gives hash 0xab, options "q90" and source "/p/x.gif"; the
    // path part may be empty or cut.
    mark.source = PathFromNative(value.mid(lineEnd + 1));
    return mark;
}
