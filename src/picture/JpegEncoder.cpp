#include "picture/JpegEncoder.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace {

// Statuses numbered as GDI+ numbers them.
enum Status : int {
    kOk = 0,
    kGenericError = 1,
    kInvalidParameter = 2,
    kOutOfMemory = 3,
    kWin32Error = 7,  // the file cannot be created or written
};

constexpr std::size_t kOutputBufferSize = 64 * 1024;

// Everything the compression needs, prepared by SaveJPG. Plain data only: the
// compression below may leave through longjmp, which must not skip any C++
// object's destructor.
struct CompressionJob {
    const unsigned char* pixels;
    long long bytesPerLine;
    int width;
    int height;
    J_COLOR_SPACE colourSpace;
    int components;
    int quality;
    int fd;
    unsigned char* outputBuffer;  // kOutputBufferSize bytes
    int writeErrno;               // set when a write fails
};

struct FdDestination {
    jpeg_destination_mgr manager;
    CompressionJob* job;
};

bool writeAll(CompressionJob* job, const unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(job->fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            job->writeErrno = errno;
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

void startDestination(j_compress_ptr cinfo) {
    auto* destination = reinterpret_cast<FdDestination*>(cinfo->dest);
    destination->manager.next_output_byte = destination->job->outputBuffer;
    destination->manager.free_in_buffer = kOutputBufferSize;
}

boolean flushFullBuffer(j_compress_ptr cinfo) {
    auto* destination = reinterpret_cast<FdDestination*>(cinfo->dest);
    if (!writeAll(destination->job, destination->job->outputBuffer, kOutputBufferSize)) {
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
    startDestination(cinfo);
    return TRUE;
}

void flushRest(j_compress_ptr cinfo) {
    auto* destination = reinterpret_cast<FdDestination*>(cinfo->dest);
    const std::size_t used = kOutputBufferSize - destination->manager.free_in_buffer;
    if (!writeAll(destination->job, destination->job->outputBuffer, used)) {
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
}

struct ErrorTrap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void leaveThroughTrap(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->jump, 1);
}

void discardMessage(j_common_ptr) {}

int statusOfLibraryError(int messageCode) {
    switch (messageCode) {
        case JERR_OUT_OF_MEMORY:
            return kOutOfMemory;
        case JERR_FILE_WRITE:
            return kWin32Error;
        case JERR_IMAGE_TOO_BIG:
        case JERR_EMPTY_IMAGE:
        case JERR_BAD_IN_COLORSPACE:
            return kInvalidParameter;
        default:
            return kGenericError;
    }
}

// The one place where libjpeg's error jump lands. It owns no C++ object, so the
// jump skips no destructor. Returns a status.
int compressToFd(CompressionJob* job) {
    jpeg_compress_struct cinfo;
    ErrorTrap trap;
    FdDestination destination;
    cinfo.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = leaveThroughTrap;
    trap.manager.output_message = discardMessage;
    if (setjmp(trap.jump) != 0) {
        const int status = statusOfLibraryError(trap.manager.msg_code);
        jpeg_destroy_compress(&cinfo);
        return status;
    }
    jpeg_create_compress(&cinfo);

    destination.manager.init_destination = startDestination;
    destination.manager.empty_output_buffer = flushFullBuffer;
    destination.manager.term_destination = flushRest;
    destination.job = job;
    cinfo.dest = &destination.manager;

    cinfo.image_width = static_cast<JDIMENSION>(job->width);
    cinfo.image_height = static_cast<JDIMENSION>(job->height);
    cinfo.input_components = job->components;
    cinfo.in_color_space = job->colourSpace;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    jpeg_set_quality(&cinfo, job->quality, TRUE);  // TRUE: baseline quantisation tables
    // Optimised Huffman tables make libjpeg keep the whole picture's DCT
    // coefficients between its two passes: at 4:2:0 that is as large as the
    // RGB picture itself, the price of files 10-15% smaller.
    cinfo.optimize_coding = TRUE;
    cinfo.comp_info[0].h_samp_factor = 2;  // 4:2:0
    cinfo.comp_info[0].v_samp_factor = 2;
    cinfo.comp_info[1].h_samp_factor = cinfo.comp_info[1].v_samp_factor = 1;
    cinfo.comp_info[2].h_samp_factor = cinfo.comp_info[2].v_samp_factor = 1;

    jpeg_start_compress(&cinfo, TRUE);
    JSAMPROW rows[16];
    while (cinfo.next_scanline < cinfo.image_height) {
        JDIMENSION count = 0;
        while (count < 16 && cinfo.next_scanline + count < cinfo.image_height) {
            const unsigned char* row = job->pixels + (cinfo.next_scanline + count) * job->bytesPerLine;
            rows[count++] = const_cast<JSAMPROW>(row);
        }
        jpeg_write_scanlines(&cinfo, rows, count);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return kOk;
}

int statusOfErrno(int error) {
    return error == ENOMEM ? kOutOfMemory : kWin32Error;
}

// The temporary file beside the target, removed unless it was renamed over it.
struct TemporaryFile {
    QByteArray path;
    int fd = -1;
    bool kept = false;
    ~TemporaryFile() {
        if (fd >= 0) ::close(fd);
        if (!kept && !path.isEmpty()) ::unlink(path.constData());
    }
};

// Where the bytes finally go: the target itself, or, when the target is a
// symbolic link to an existing file, that file (as writing through the link would).
QByteArray finalTarget(const QString& fileName) {
    const QFileInfo info(fileName);
    if (info.isSymLink()) {
        const QString resolved = info.canonicalFilePath();
        if (!resolved.isEmpty()) return QFile::encodeName(resolved);
    }
    return QFile::encodeName(fileName);
}

}  // namespace

JpegStatus WriteJpegFile(const QImage& picture, const QString& fileName, int quality) {
    const auto fail = [](int status) { return static_cast<JpegStatus>(status); };
    if (picture.isNull() || fileName.isEmpty() || quality < 0 || quality > 100) return fail(kInvalidParameter);

    // Formats libjpeg reads as they are; anything else becomes RGB888 first.
    QImage converted;
    const QImage* source = &picture;
    J_COLOR_SPACE colourSpace = JCS_RGB;
    int components = 3;
    switch (picture.format()) {
        case QImage::Format_RGB888:
            break;
        case QImage::Format_RGB32:
            colourSpace = JCS_EXT_BGRX;  // 0xffRRGGBB words, little-endian in memory
            components = 4;
            break;
        case QImage::Format_RGBX8888:
            colourSpace = JCS_EXT_RGBX;
            components = 4;
            break;
        default:
            converted = picture.convertToFormat(QImage::Format_RGB888);
            if (converted.isNull()) return fail(kOutOfMemory);
            source = &converted;
            break;
    }
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the RGB32 layout above assumes a little-endian machine");

    const QByteArray target = finalTarget(fileName);
    struct stat existing {};
    const bool targetExists = ::stat(target.constData(), &existing) == 0;
    if (targetExists) {
        // A folder, or a file the user may not write, stays as it is.
        if (S_ISDIR(existing.st_mode) || ::access(target.constData(), W_OK) != 0) return fail(kWin32Error);
    }

    const int slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : target.left(std::max(slash, 1));
    TemporaryFile temporary;
    for (int attempt = 0; attempt < 100 && temporary.fd < 0; ++attempt) {
        const QByteArray candidate =
            folder + "/.ombrelle-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
        const int fd = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temporary.path = candidate;
            temporary.fd = fd;
        } else if (errno != EEXIST) {
            return fail(statusOfErrno(errno));
        }
    }
    if (temporary.fd < 0) return fail(kWin32Error);
    // The replaced file keeps its permissions.
    if (targetExists) ::fchmod(temporary.fd, existing.st_mode & 07777);

    std::unique_ptr<unsigned char[]> outputBuffer(new (std::nothrow) unsigned char[kOutputBufferSize]);
    if (!outputBuffer) return fail(kOutOfMemory);
    CompressionJob job{source->constBits(),
                       source->bytesPerLine(),
                       source->width(),
                       source->height(),
                       colourSpace,
                       components,
                       quality,
                       temporary.fd,
                       outputBuffer.get(),
                       0};
    const int status = compressToFd(&job);
    if (status != kOk)
        return fail(status == kWin32Error && job.writeErrno != 0 ? statusOfErrno(job.writeErrno) : status);

    const int fd = temporary.fd;
    temporary.fd = -1;
    if (::close(fd) != 0) return fail(kWin32Error);
    if (::rename(temporary.path.constData(), target.constData()) != 0) return fail(statusOfErrno(errno));
    temporary.kept = true;
    return JpegStatus::Ok;
}
