#include "support/PathHelpers.h"

#include "files/NativePath.h"
#include "support/Events.h"
#include "support/Failure.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace {

// The 16-bit signed position the helpers hold: beyond 32,767 it overflows.
int checkedPosition(qsizetype index) {
    const qsizetype position = index + 1;
    if (position > 32767) throw Failure(FailureCode::Overflow, QStringLiteral("Overflow"));
    return static_cast<int>(position);
}

QByteArray nativePath(const QString& path) {
    return NativePath(path);
}

// Replaces every non-overlapping pair of separators by one, left to right.
QString collapsePairs(QStringView text, QChar separator) {
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        result.append(text[i]);
        if (text[i] == separator && i + 1 < text.size() && text[i + 1] == separator) ++i;
    }
    return result;
}

}  // namespace

QString GetFolderOfPath(const QString& path, QChar separator) {
    const qsizetype index = path.lastIndexOf(separator);
    if (index < 0) return QString();
    return path.left(checkedPosition(index));
}

QString GetFileNameOfPath(const QString& path, QChar separator) {
    return path.mid(path.lastIndexOf(separator) + 1);
}

QString StripExtension(const QString& fileName) {
    if (fileName.isEmpty()) return fileName;
    const qsizetype index = fileName.lastIndexOf(QLatin1Char('.'));
    if (index < 0) return fileName;
    const int position = checkedPosition(index);
    return position >= 2 ? fileName.left(position - 1) : fileName;
}

QString CollapseBackslashes(const QString& path, QChar separator) {
    if (path.isEmpty() || path.front() != separator) return collapsePairs(path, separator);
    qsizetype k = 1;
    while (k < path.size() && path[k] == separator) ++k;
    // A single leading separator names the root and stays single: doubling it
    // would turn a rooted path into a network path, naming another file.
    const QString leading(k == 1 ? 1 : 2, separator);
    return leading + collapsePairs(QStringView(path).mid(k), separator);
}

QString AbsolutePathIn(const QString& folder, const QString& path) {
    if (path.startsWith(kSeparator)) return path;
    return QDir::cleanPath(folder + kSeparator + path);
}

bool FolderExists(const QString& path) {
    struct stat info {};
    return !path.isEmpty() && ::stat(nativePath(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool FileExists(const QString& path) {
    struct stat info {};
    return !path.isEmpty() && ::stat(nativePath(path).constData(), &info) == 0;
}

void DeleteFileQuietly(const QString& path) {
    Events::letEventsThrough();
    if (path.isEmpty()) return;
    if (::unlink(nativePath(path).constData()) == 0) return;
    ignoringFailures([&] { DeleteFileForced(path); });
}

// A read-only file goes like any other on this file system (its folder decides),
// so the forced deletion only adds the failure that the quiet one swallows.
void DeleteFileForced(const QString& path) {
    const QByteArray native = nativePath(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) throw FailureOfErrno(errno);
    if (S_ISDIR(info.st_mode)) throw Failure(FailureCode::FileNotFound, QStringLiteral("File not found"));
    if (::unlink(native.constData()) != 0) throw FailureOfErrno(errno);
}
