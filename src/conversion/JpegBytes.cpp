/*
 * Turns a picture into JPEG bytes by having WriteJpegFile write it into a fresh private folder and
 * reading the file back; writes given bytes into place through a temporary file beside the target,
 * which a rename puts over it.
 */
#include "conversion/JpegBytes.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Interim bodies on top of WriteJpegFile, until the picture core encodes into
// memory itself: a private folder per call, the file read back.
JpegBytes EncodeJpegToMemory(const QImage& picture, int quality) {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp fills in the trailing XXXXXX in place, so pattern then names the created folder; an
    // unset or empty TMPDIR falls back to /tmp.
    QByteArray pattern = QByteArray(tmp && *tmp ? tmp : "/tmp") + "/ombrelle-encode-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return {QByteArray(), JpegStatus::CannotWrite};
    const QString file = QFile::decodeName(pattern) + QStringLiteral("/picture.jpg");
    JpegBytes result;
    result.status = WriteJpegFile(picture, file, quality);
    if (result.status == JpegStatus::Ok) {
        QFile written(file);
        if (written.open(QIODevice::ReadOnly))
            result.bytes = written.readAll();
        else
            result.status = JpegStatus::CannotWrite;
    }
    // File and folder are removed whatever happened; rmdir only succeeds on an empty folder, so
    // the file goes first.
    QFile::remove(file);
    ::rmdir(pattern.constData());
    return result;
}

JpegStatus WriteJpegBytes(const QString& fileName, const QByteArray& bytes) {
    const QByteArray target = QFile::encodeName(fileName);
    // The temporary lies in the target's own folder, so the rename at the end replaces the target
    // in one step.
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return errno == ENOMEM ? JpegStatus::OutOfMemory : JpegStatus::CannotWrite;
    struct stat existing {};
    // A replaced file keeps its permission bits, with the type bits masked off; a new one gets
    // 0644.
    if (::stat(target.constData(), &existing) == 0)
        ::fchmod(fd, existing.st_mode & 07777);
    else
        ::fchmod(fd, 0644);
    qsizetype done = 0;
    // write may take fewer bytes than asked; the loop resumes at done, retries on EINTR and stops
    // at any other error or a zero return.
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        done += written;
    }
    // The rename only happens once close succeeded and every byte went out; otherwise the
    // temporary is removed and the target stays as it was.
    const bool ok =
        ::close(fd) == 0 && done == bytes.size() && ::rename(temporary.constData(), target.constData()) == 0;
    if (!ok) ::unlink(temporary.constData());
    return ok ? JpegStatus::Ok : JpegStatus::CannotWrite;
}
