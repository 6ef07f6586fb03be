/*
 * Runs the external converter on one source file and reads back its GIF. RunConverter opens the
 * source itself and accepts only a regular file. It hands the converter two anonymous in-memory
 * files for the GIF and its messages, then waits through RunAndWait and, on failure, builds a
 * reason from the exit code, the elapsed time and the first message line. ConvertThroughFallback
 * checks that the converter is executable and decodes the returned bytes with the picture core. A
 * missing or undecodable GIF becomes a NotAPicture failure carrying the reason and errno.
 */
#include "conversion/FallbackConverter.h"

#include "conversion/ProcessRunner.h"
#include "conversion/ProgressDisplay.h"
#include "files/FileDescriptor.h"
#include "files/NativePath.h"
#include "platform/Platform.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The converter's window stays hidden.
inline constexpr int kHiddenWindow = 0;

bool isExecutableFile(const QString& path) {
    const QFileInfo file(path);
    return file.isFile() && file.isExecutable();
}

// Builds a RowWork that holds only a failure; callers fill in detail afterwards where they have
// one.
RowWork failed(RowFault fault, const QString& path, int systemError = 0) {
    RowWork row;
    row.failure = RowFailure{fault, path, systemError, {}, {}, {}};
    return row;
}

// The converter refuses to write more (its RLIMIT_FSIZE); a result this size is no GIF of ours.
inline constexpr qint64 kMaxGifBytes = qint64{1} << 30;
// Of the converter's messages, only the start is read and shown.
inline constexpr qint64 kMaxMessageBytes = 4096;
inline constexpr int kMaxReasonCharacters = 300;
inline constexpr char kMessagePrefix[] = "ombrelle-convert: ";

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Up to limit bytes of the file at fd from its start; empty when it holds
// more than that or cannot be read.
QByteArray readFromStart(int fd, qint64 limit, bool& tooLarge) {
    // fstat's size decides both empty cases: a file that is empty or cannot be stat'd gives no
    // bytes with tooLarge false, and a file over the limit gives no bytes with tooLarge true. Only
    // the flag tells the two apart.
    tooLarge = false;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size <= 0) return {};
    if (status.st_size > limit) {
        tooLarge = true;
        return {};
    }
    QByteArray bytes(static_cast<qsizetype>(status.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        // pread reads from offset got, so the descriptor's own position, which the converter moved
        // while writing, does not matter. EINTR retries, and an early end or an error keeps what
        // was read so far.
        const ssize_t n = ::pread(fd, bytes.data() + got, static_cast<std::size_t>(bytes.size() - got), got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    bytes.truncate(got);
    return bytes;
}

// The converter's own reason: its line on standard error, without its name,
// and with nothing a terminal would take for a command.
QString messageOf(int fd) {
    bool tooLarge = false;
    QByteArray bytes = readFromStart(fd, kMaxMessageBytes, tooLarge);
    // A message file over the limit is still read, cut to its first kMaxMessageBytes, so a long
    // stream of output still yields its opening line.
    if (tooLarge) {
        bytes.resize(kMaxMessageBytes);
        const ssize_t n = ::pread(fd, bytes.data(), static_cast<std::size_t>(bytes.size()), 0);
        bytes.truncate(n > 0 ? n : 0);
    }
    QString line;
    // The first line that starts with the converter's prefix wins, with the prefix removed;
    // otherwise the first non-empty line is kept. For example, "warning" followed by
    // "ombrelle-convert: bad header" gives "bad header".
    for (const QByteArray& candidate : bytes.split('\n')) {
        if (candidate.startsWith(kMessagePrefix)) {
            line = QString::fromUtf8(candidate.mid(qsizetype(sizeof kMessagePrefix - 1)));
            break;
        }
        if (line.isEmpty()) line = QString::fromUtf8(candidate);
    }
    QString clean;
    for (const QChar c : line) {
        // Control and format characters are dropped so that no escape sequence reaches a terminal.
        // The rest is trimmed and cut to kMaxReasonCharacters plus "...".
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) continue;
        clean += c;
    }
    clean = clean.trimmed();
    if (clean.size() > kMaxReasonCharacters) clean = clean.left(kMaxReasonCharacters) + QStringLiteral("...");
    return clean;
}

// The checks run in this order: a failed start, the time limit, the converter's own message,
// SIGSYS as the confinement, other signals above kSignalExitBase, the set-up failure, and finally
// the raw exit code.
QString reasonOfExit(int exitCode, int errorFile, qint64 elapsedMilliseconds) {
    if (exitCode < 0) return QStringLiteral("the converter cannot be started");
    if (elapsedMilliseconds >= kProcessTimeLimit.count())
        return QStringLiteral("the converter took longer than %1 minutes")
            .arg(std::chrono::duration_cast<std::chrono::minutes>(kProcessTimeLimit).count());
    const QString message = messageOf(errorFile);
    if (!message.isEmpty()) return message;
    if (exitCode == kSignalExitBase + SIGSYS)
        return QStringLiteral("the converter was ended by its confinement: it tried what it may not do");
    if (exitCode > kSignalExitBase)
        return QStringLiteral("the converter was ended by signal %1").arg(exitCode - kSignalExitBase);
    if (exitCode == kChildSetUpFailed) return QStringLiteral("the converter could not be given the picture");
    return QStringLiteral("the converter failed with exit code %1").arg(exitCode);
}

}  // namespace

QStringList ConverterArguments() {
    return {QStringLiteral("-out"),    QStringLiteral("gif"),     QStringLiteral("-i"),
            QStringLiteral("-dither"), QStringLiteral("-colors"), QStringLiteral("256"),
            QStringLiteral("-o"),      QStringLiteral("-"),       QStringLiteral("-")};
}

ConverterOutput RunConverter(const FallbackCall& call, const QString& source) {
    ConverterOutput output;
    const QByteArray nativeSource = NativePath(source);
    // Non-blocking, so that a FIFO cannot stall the open; it is refused just below.
    FileDescriptor input(
        nativeSource.isEmpty() ? -1 : ::open(nativeSource.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    // An empty native path never reaches open and is reported as ENOENT.
    if (!input.valid()) {
        output.reason =
            QStringLiteral("cannot open the source: %1").arg(systemText(nativeSource.isEmpty() ? ENOENT : errno));
        return output;
    }
    struct stat status {};
    // The FIFO or device that O_NONBLOCK let through is refused here, as is any source that fstat
    // cannot describe.
    if (::fstat(input.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        output.reason = QStringLiteral("the source is not a regular file");
        return output;
    }
    // The GIF and the converter's messages come back in files without a name,
    // in memory: nothing to clean up, nothing another process can see.
    FileDescriptor gif(::memfd_create("ombrelle-convert-gif", MFD_CLOEXEC));
    // The messages file is made only when the GIF file was, so errno comes from whichever
    // memfd_create failed.
    FileDescriptor messages(gif.valid() ? ::memfd_create("ombrelle-convert-messages", MFD_CLOEXEC) : -1);
    if (!messages.valid()) {
        output.systemError = errno;
        output.reason = QStringLiteral("cannot make the file in memory for the converter's result: %1")
                            .arg(systemText(output.systemError));
        return output;
    }

    ProcessCommand command{call.converter, ConverterArguments()};
    command.standardInput = input.get();
    command.standardOutput = gif.get();
    command.standardError = messages.get();
    QElapsedTimer clock;
    clock.start();
    ProgressDisplay* bar = call.bar;
    const int exitCode = RunAndWait(call.platform, command, kHiddenWindow, bar, bar ? bar->caption() : QString(),
                                    bar ? bar->value() : 0, call.rowCount);
    const qint64 elapsed = clock.elapsed();
    if (exitCode != 0) {
        output.reason = reasonOfExit(exitCode, messages.get(), elapsed);
        // These errno values mark the cause as the moment's rather than the picture's. The time
        // limit is set last, so it overrides the others.
        if (exitCode < 0) output.systemError = EAGAIN;                           // could not be started
        if (exitCode == kSignalExitBase + SIGKILL) output.systemError = ENOMEM;  // the kernel's out-of-memory killer
        if (elapsed >= kProcessTimeLimit.count()) output.systemError = ETIMEDOUT;
        return output;
    }
    bool tooLarge = false;
    // The output is read only after a zero exit. A GIF over 1 GiB, or an empty one, leaves gif
    // empty and sets a reason.
    output.gif = readFromStart(gif.get(), kMaxGifBytes, tooLarge);
    if (tooLarge)
        output.reason = QStringLiteral("the converter's GIF is too large");
    else if (output.gif.isEmpty())
        output.reason = QStringLiteral("the converter gave no picture");
    return output;
}

RowWork ConvertThroughFallback(const FallbackCall& call, const QString& source) {
    if (!isExecutableFile(call.converter)) return failed(RowFault::ConverterMissing, call.converter);
    const ConverterOutput output = RunConverter(call, source);
    PictureResult converted;
    QString reason = output.reason;
    if (!output.gif.isEmpty()) {
        // A decode error replaces the converter's reason with the picture error's name, while an
        // empty GIF keeps RunConverter's reason.
        converted = TryDecodePictureData(output.gif);
        if (converted.error != PictureError::None)
            reason = QStringLiteral("its GIF is %1").arg(QLatin1String(PictureErrorName(converted.error)));
    }
    if (output.gif.isEmpty() || converted.error != PictureError::None) {
        RowWork row = failed(RowFault::NotAPicture, source);
        row.failure->detail = reason;
        row.failure->systemError = output.systemError;
        return row;
    }
    RowWork row;
    row.picture = std::move(converted.picture);
    return row;
}
