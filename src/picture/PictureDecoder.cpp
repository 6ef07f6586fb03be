#include "picture/PictureDecoder.h"

#include "files/FileDescriptor.h"
#include "files/NativePath.h"
#include "picture/GifDecoder.h"
#include "picture/JpegCheck.h"
#include "picture/OtherFormats.h"
#include "picture/RasterCheck.h"

#include <QBuffer>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Reads a file descriptor through a buffer of its own: the GIF decoder asks for
// a few bytes at a time, and the file is never held in memory as a whole.
struct FileSource {
    int fd;
    std::unique_ptr<unsigned char[]> buffer;
    std::size_t capacity;
    std::size_t position = 0;
    std::size_t filled = 0;
    bool failed = false;
    int fills = 0;          // reads into the buffer so far
    bool fromDisk = false;  // the first read found none of its bytes in memory
};

// The first read asks first for what memory holds of the file (RWF_NOWAIT),
// which tells whether the file had to come from the disk; a kernel or file
// system that cannot say (EOPNOTSUPP, EINVAL, ENOSYS) is read as usual, and so
// is one that can say but fails: the plain read gives the reason.
ssize_t readFirst(FileSource& source) {
    iovec part{source.buffer.get(), source.capacity};
    const ssize_t got = ::preadv2(source.fd, &part, 1, -1, RWF_NOWAIT);
    if (got >= 0) return got;
    if (errno == EAGAIN) source.fromDisk = true;
    return ::read(source.fd, source.buffer.get(), source.capacity);
}

bool refill(FileSource& source) {
    ++source.fills;
    source.position = 0;
    source.filled = 0;
    for (;;) {
        const ssize_t got =
            source.fills == 1 ? readFirst(source) : ::read(source.fd, source.buffer.get(), source.capacity);
        if (got >= 0) {
            source.filled = static_cast<std::size_t>(got);
            return got > 0;
        }
        if (errno != EINTR) {
            source.failed = true;
            return false;
        }
    }
}

int readFromFile(void* context, unsigned char* buffer, int length) {
    auto* source = static_cast<FileSource*>(context);
    int given = 0;
    while (given < length) {
        if (source->position == source->filled && !refill(*source)) break;
        const std::size_t count = std::min(static_cast<std::size_t>(length - given), source->filled - source->position);
        std::memcpy(buffer + given, source->buffer.get() + source->position, count);
        source->position += count;
        given += static_cast<int>(count);
    }
    return given;
}

PictureError errorOf(JpegVerdict verdict) {
    switch (verdict) {
        case JpegVerdict::Whole:
            return PictureError::None;
        case JpegVerdict::Truncated:
            return PictureError::Truncated;
        case JpegVerdict::TooLarge:
            return PictureError::TooLarge;
        case JpegVerdict::Unreadable:
            return PictureError::Unreadable;
        case JpegVerdict::OutOfMemory:
            return PictureError::OutOfMemory;
        case JpegVerdict::Corrupt:
            break;
    }
    return PictureError::Corrupt;
}

// Qt's readers pass off a JPEG that ends early or holds damaged data, and a BMP
// or XBM that ends early, as whole pictures (grey or black where data is
// missing). Those formats are checked from the start of the data before Qt
// reads them; the others fail on missing data by themselves.
PictureError completenessError(QIODevice& device, const QByteArray& format) {
    if (format == "jpeg") return errorOf(CheckJpegData(device, kMaxPicturePixels));
    if (format == "bmp") return BmpDataIsWhole(device) ? PictureError::None : PictureError::Truncated;
    if (format == "xbm") return XbmDataIsWhole(device) ? PictureError::None : PictureError::Truncated;
    return PictureError::None;
}

// A picture of a format Qt recognises that it is refused: the reason names
// the format ("truncated JPEG", "damaged PNG: ...").
PictureResult refusedAs(PictureError error, const QByteArray& format, const QString& why = QString()) {
    PictureResult result{Picture(), error};
    const QString name = QString::fromLatin1(format).toUpper();
    switch (error) {
        case PictureError::Truncated:
            result.detail = QStringLiteral("truncated ") + name;
            break;
        case PictureError::Corrupt:
            result.detail = QStringLiteral("damaged ") + name;
            break;
        default:
            result.detail = name + QStringLiteral(": ") + QLatin1String(PictureErrorName(error));
            break;
    }
    if (!why.isEmpty()) result.detail += QStringLiteral(": ") + why;
    return result;
}

// A picture of another format when the program has no readers for them.
PictureResult withoutReaders(const QString& whyNot) {
    PictureResult refused{Picture(), PictureError::Unreadable};
    refused.detail = QStringLiteral("the readers of formats other than GIF cannot be loaded: ") + whyNot;
    return refused;
}

// Any format but GIF: the first picture through Qt's readers, chosen by content,
// as RGB888 with transparency shown on white like a GIF's.
PictureResult decodeWithQt(QIODevice& device) {
    QString whyNot;
    const OtherFormatReaders* readers = FindOtherFormatReaders(&whyNot);
    if (!readers) return withoutReaders(whyNot);
    // The format is asked for before anything is read: a reader that has read
    // no longer names it.
    const QByteArray format = readers->formatOf(device);
    if (format.isEmpty()) return PictureResult{Picture(), PictureError::NotAPicture};
    if (!device.seek(0)) return PictureResult{Picture(), PictureError::Unreadable};
    if (const PictureError error = completenessError(device, format); error != PictureError::None)
        return refusedAs(error, format);
    if (!device.seek(0)) return PictureResult{Picture(), PictureError::Unreadable};

    OtherFormatPicture read = readers->read(device, format);
    using Outcome = OtherFormatPicture::Outcome;
    switch (read.outcome) {
        case Outcome::Ok:
            return PictureResult{std::move(read.picture), PictureError::None};
        case Outcome::ZeroSize:
            return refusedAs(PictureError::ZeroSizeFrame, format);
        case Outcome::TooLarge:
            return refusedAs(PictureError::TooLarge, format);
        case Outcome::OutOfMemory:
            return PictureResult{Picture(), PictureError::OutOfMemory};
        case Outcome::Failed:
            break;
    }
    return refusedAs(PictureError::Corrupt, format, read.why);
}

// Qt's readers cannot be stopped inside a picture, and a large one takes them
// seconds. With a stop request the picture is read on a thread of its own,
// from a descriptor of its own, and the caller looks at the request while it
// waits: once it is set, the caller leaves at once and the thread finishes
// alone (or ends with the program), keeping whatever it made to itself.
std::atomic<int> g_readersAtWork{0};

PictureResult decodeWithQtOrStop(int descriptor, const StopRequest* stop) {
    struct Reading {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        PictureResult result;
    };
    if (StopRequested(stop)) return PictureResult{Picture(), PictureError::Stopped};
    const int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return PictureResult{Picture(), PictureError::Unreadable};
    auto reading = std::make_shared<Reading>();
    try {
        ++g_readersAtWork;
        std::thread([reading, own] {
            QFile device;
            PictureResult result = device.open(own, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)
                                       ? decodeWithQt(device)
                                       : PictureResult{Picture(), PictureError::Unreadable};
            if (!device.isOpen()) ::close(own);
            std::lock_guard lock(reading->mutex);
            reading->result = std::move(result);
            reading->finished = true;
            reading->done.notify_all();
            --g_readersAtWork;
        }).detach();
    } catch (const std::system_error&) {
        --g_readersAtWork;
        // No thread to spare: read here, without a stop inside the picture.
        QFile device;
        if (!device.open(own, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(own);
            return PictureResult{Picture(), PictureError::Unreadable};
        }
        return decodeWithQt(device);
    }
    std::unique_lock lock(reading->mutex);
    // The request may come from a signal handler, which wakes nobody: it is looked at every slice.
    while (!reading->done.wait_for(lock, std::chrono::milliseconds(kStopSliceMs), [&] { return reading->finished; }))
        if (StopRequested(stop)) return PictureResult{Picture(), PictureError::Stopped};
    return std::move(reading->result);
}

PictureResult unreadable(int systemError) {
    PictureResult result{Picture(), PictureError::Unreadable};
    result.systemError = systemError;
    return result;
}

}  // namespace

bool PictureReadersStillAtWork() {
    return g_readersAtWork.load() > 0;
}

PictureResult TryDecodePictureData(const QByteArray& data) {
    return TryDecodePictureData(data, DecodeGifFirstFrame);
}

PictureResult TryDecodePictureFile(const QString& path, const StopRequest* stop, CanvasColour background) {
    return PictureFile(path).decode(stop, background);
}

PictureResult TryDecodePictureData(const QByteArray& data, const GifFrameDecoder& decodeGif) {
    if (LooksLikeGif(data.constData(), static_cast<std::size_t>(data.size()))) {
        GifMemory memory{data.constData(), data.size()};
        return decodeGif(GifMemorySource(memory));
    }
    QByteArray shared(data);
    QBuffer buffer(&shared);
    if (!buffer.open(QIODevice::ReadOnly)) return PictureResult{Picture(), PictureError::Unreadable};
    return decodeWithQt(buffer);
}

PictureResult TryDecodePictureFile(const QString& path, const GifFrameDecoder& decodeGif) {
    return PictureFile(path).decode(decodeGif);
}

// The descriptor and the bytes read so far. The header stage and the decoding
// read through the same buffer; the decoding starts over from the buffer when
// it still holds the file's first bytes, else from the descriptor rewound.
struct PictureFile::Opened {
    FileDescriptor file;
    int openError = 0;  // why the file could not be opened or looked at
    bool regular = false;
    FileIdentity identity;              // when opened
    FileSource source{-1, nullptr, 0};  // its buffer is made at the first read
    bool handedOver = false;            // another reader has read from the descriptor

    static constexpr std::size_t kBufferSize = 64 * 1024;

    bool makeBuffer() {
        if (source.buffer) return true;
        source = FileSource{file.get(), std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[kBufferSize]),
                            kBufferSize};
        return source.buffer != nullptr;
    }
    GifByteSource bytes() { return GifByteSource{&source, readFromFile}; }

    // Back to the first byte of the file: the buffer holds it after one read
    // from the start; false when the descriptor cannot be rewound.
    bool rewind() {
        source.failed = false;
        if (source.fills <= 1 && !handedOver) {
            source.position = 0;
            return true;
        }
        return startOverFromDescriptor(false);
    }
    // The descriptor at the file's start for another reader (Qt's), which
    // moves it on: the next rewind reads again.
    bool handOver() { return startOverFromDescriptor(true); }
    // The descriptor back at the file's start and the buffer emptied.
    bool startOverFromDescriptor(bool forAnotherReader) {
        if (::lseek(file.get(), 0, SEEK_SET) != 0) return false;
        source.position = source.filled = 0;
        source.fills = 0;
        handedOver = forAnotherReader;
        return true;
    }
    bool startsAsGif() {
        char signature[3] = {};
        const int length = readFromFile(&source, reinterpret_cast<unsigned char*>(signature), 3);
        return !source.failed && LooksLikeGif(signature, static_cast<std::size_t>(length));
    }
};

PictureFile::PictureFile(const QString& path) : m_opened(std::make_unique<Opened>()) {
    Opened& opened = *m_opened;
    const QByteArray nativePath = NativePath(path);
    if (nativePath.isEmpty()) return;
    // Non-blocking, so that a FIFO given by mistake cannot stall the open; it is refused below.
    opened.file.reset(::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (!opened.file.valid() || ::fstat(opened.file.get(), &status) != 0) {
        opened.openError = errno;
        opened.file.reset(-1);
        return;
    }
    opened.regular = S_ISREG(status.st_mode);
    opened.identity = IdentityOfStatus(status);
}

PictureFile::~PictureFile() = default;

qint64 PictureFile::size() const {
    return m_opened->file.valid() && m_opened->regular ? m_opened->identity.size : 0;
}

bool PictureFile::isOpen() const {
    return m_opened->file.valid();
}

bool PictureFile::cameFromDisk() const {
    return m_opened->source.fromDisk;
}

void PictureFile::fetchAhead() const {
    const qint64 length = std::min(size(), kFetchAheadBytes);
    if (length > 0) ::posix_fadvise(m_opened->file.get(), 0, length, POSIX_FADV_WILLNEED);
}

PictureHeader PictureFile::header(const StopRequest* stop) {
    Opened& opened = *m_opened;
    if (!opened.file.valid() || !opened.regular) return {};
    if (!opened.makeBuffer() || !opened.rewind()) return {};
    if (opened.startsAsGif()) {
        if (!opened.rewind()) return {};
        const GifHeader header = ReadGifHeader(opened.bytes(), GifHeaderExtent::SizeOnly);
        const QSize size = header.pictureSize();
        if (header.status != GifStatus::Ok || opened.source.failed || size.width() <= 0 || size.height() <= 0)
            return {std::nullopt, true, std::nullopt};
        // Only a screen large enough to be shown on white is worth the records up to its frame.
        if (qint64(size.width()) * size.height() < kOnWhiteScreenPixels || !opened.rewind())
            return {size, true, std::nullopt};
        const GifHeader whole = ReadGifHeader(opened.bytes(), GifHeaderExtent::WholeHeader, stop);
        if (whole.status != GifStatus::Ok || opened.source.failed) return {size, true, std::nullopt};
        const QRect shown = whole.shownFrame();
        if (!FrameShownOnWhite(size, shown)) return {size, true, std::nullopt};
        return {size, true, shown};
    }
    if (opened.source.failed || !opened.handOver()) return {};
    const OtherFormatReaders* readers = FindOtherFormatReaders(nullptr);
    QFile device;
    if (!readers || !device.open(opened.file.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return {};
    const QSize size = readers->sizeOf(device);
    if (!size.isValid()) return {};
    return {size, false, std::nullopt};
}

PictureResult PictureFile::decode(const StopRequest* stop, CanvasColour background) {
    if (!stop && background == kWhiteCanvas) return decode(DecodeGifFirstFrame);
    PictureResult result = decode(
        [stop, background](const GifByteSource& source) { return DecodeGifFirstFrameOrStop(source, stop, background); },
        stop);
    // What was made while a stop came is dropped.
    if (StopRequested(stop)) return PictureResult{Picture(), PictureError::Stopped};
    return result;
}

PictureResult PictureFile::decode(const GifFrameDecoder& decodeGif, const StopRequest* stop) {
    Opened& opened = *m_opened;
    if (!opened.file.valid()) return unreadable(opened.openError);
    if (!opened.regular) return PictureResult{Picture(), PictureError::Unreadable};
    // A picture, or a reason that lies in the content, names the file it was
    // read from, if that file did not change while it was read. A stop, memory
    // running out or a read that failed are the moment's and name none.
    const auto withIdentity = [&](PictureResult result) {
        const bool moment = result.error == PictureError::Stopped || result.error == PictureError::OutOfMemory ||
                            result.error == PictureError::Unreadable;
        struct stat end {};
        if (!moment && ::fstat(opened.file.get(), &end) == 0 && IdentityOfStatus(end) == opened.identity)
            result.file = opened.identity;
        return result;
    };
    if (!opened.makeBuffer()) return PictureResult{Picture(), PictureError::OutOfMemory};
    if (!opened.rewind()) return PictureResult{Picture(), PictureError::Unreadable};
    const bool gif = opened.startsAsGif();
    if (opened.source.failed) return PictureResult{Picture(), PictureError::Unreadable};
    if (gif) {
        if (!opened.rewind()) return PictureResult{Picture(), PictureError::Unreadable};
        PictureResult result = decodeGif(opened.bytes());
        if (opened.source.failed) return PictureResult{Picture(), PictureError::Unreadable};
        return withIdentity(std::move(result));
    }
    if (!opened.handOver()) return PictureResult{Picture(), PictureError::Unreadable};
    if (stop) return withIdentity(decodeWithQtOrStop(opened.file.get(), stop));
    QFile device;
    if (!device.open(opened.file.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return PictureResult{Picture(), PictureError::Unreadable};
    return withIdentity(decodeWithQt(device));
}

const char* PictureErrorName(PictureError error) {
    switch (error) {
        case PictureError::None:
            return "none";
        case PictureError::Unreadable:
            return "unreadable";
        case PictureError::NotAPicture:
            return "not a picture";
        case PictureError::Truncated:
            return "truncated";
        case PictureError::Corrupt:
            return "corrupt";
        case PictureError::NoFrame:
            return "no frame";
        case PictureError::ZeroSizeFrame:
            return "zero-size frame";
        case PictureError::TooLarge:
            return "too large";
        case PictureError::OutOfMemory:
            return "out of memory";
        case PictureError::Stopped:
            return "stopped";
    }
    return "unknown";
}
