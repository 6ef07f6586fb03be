#include "picture/JpegEncoder.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <new>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace {

constexpr char kNoName[] = "No file name";
constexpr char kNoPicture[] = "No picture to save";
constexpr char kBadQuality[] = "The quality is outside 0 to 100";
constexpr char kTooLarge[] = "The picture is too large for a JPEG";

// Everything the compression needs. Plain data only: the compression below
// may leave through longjmp, which must not skip any C++ object's destructor.
struct CompressionJob {
    const unsigned char* pixels;
    long long bytesPerLine;
    int width;
    int height;
    J_COLOR_SPACE colourSpace;
    int components;
    int quality;
    const RowGate* gate;  // rows are read once it opens them; null: all rows are there
    QByteArray* output;   // grows as the data comes; owned by the caller
    qsizetype used;       // bytes of output that hold data once the compression ends
};

struct MemoryDestination {
    jpeg_destination_mgr manager;
    CompressionJob* job;
};

void startDestination(j_compress_ptr cinfo) {
    auto* destination = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    QByteArray& output = *destination->job->output;
    destination->manager.next_output_byte = reinterpret_cast<JOCTET*>(output.data());
    destination->manager.free_in_buffer = static_cast<std::size_t>(output.size());
}

// The buffer is full: it grows by half. Growing may throw, which must not
// travel through libjpeg's C frames, so it becomes the library's own
// out-of-memory error once the C++ part is over.
boolean growBuffer(j_compress_ptr cinfo) {
    auto* destination = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    QByteArray& output = *destination->job->output;
    const qsizetype full = output.size();
    bool grown = false;
    try {
        output.resize(full + full / 2);
        grown = true;
    } catch (...) {
    }
    if (!grown) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    destination->manager.next_output_byte = reinterpret_cast<JOCTET*>(output.data()) + full;
    destination->manager.free_in_buffer = static_cast<std::size_t>(output.size() - full);
    return TRUE;
}

void finishDestination(j_compress_ptr cinfo) {
    auto* destination = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    destination->job->used =
        destination->job->output->size() - static_cast<qsizetype>(destination->manager.free_in_buffer);
}

struct ErrorTrap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void leaveThroughTrap(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->jump, 1);
}

void discardMessage(j_common_ptr) {}

JpegStatus statusOfLibraryError(int messageCode) {
    switch (messageCode) {
        case JERR_OUT_OF_MEMORY:
            return JpegStatus::OutOfMemory;
        case JERR_IMAGE_TOO_BIG:
        case JERR_EMPTY_IMAGE:
        case JERR_BAD_IN_COLORSPACE:
            return JpegStatus::InvalidParameter;
        default:
            return JpegStatus::GenericError;
    }
}

// The one place where libjpeg's error jump lands. It owns no C++ object, so the
// jump skips no destructor.
JpegStatus compressToMemory(CompressionJob* job) {
    jpeg_compress_struct cinfo;
    ErrorTrap trap;
    MemoryDestination destination;
    cinfo.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = leaveThroughTrap;
    trap.manager.output_message = discardMessage;
    if (setjmp(trap.jump) != 0) {
        const JpegStatus status = statusOfLibraryError(trap.manager.msg_code);
        jpeg_destroy_compress(&cinfo);
        return status;
    }
    jpeg_create_compress(&cinfo);

    destination.manager.init_destination = startDestination;
    destination.manager.empty_output_buffer = growBuffer;
    destination.manager.term_destination = finishDestination;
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
        const int band = static_cast<int>(std::min<JDIMENSION>(cinfo.next_scanline + 16, cinfo.image_height));
        if (job->gate && !job->gate->waitFor(band)) {
            jpeg_destroy_compress(&cinfo);
            return JpegStatus::GenericError;
        }
        JDIMENSION count = 0;
        while (count < 16 && cinfo.next_scanline + count < cinfo.image_height) {
            const unsigned char* row = job->pixels + (cinfo.next_scanline + count) * job->bytesPerLine;
            rows[count++] = const_cast<JSAMPROW>(row);
        }
        jpeg_write_scanlines(&cinfo, rows, count);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return JpegStatus::Ok;
}

// A first guess at the JPEG's size, so that most pictures need no growing.
qsizetype initialCapacity(int width, int height) {
    const qint64 guess = qint64(width) * height / 4 + 16 * 1024;
    return static_cast<qsizetype>(std::min<qint64>(guess, qint64(1) << 30));
}

// Compresses what job describes into fresh bytes; job.output is set here.
EncodedJpeg encode(CompressionJob job) {
    QByteArray bytes;
    try {
        bytes.resize(initialCapacity(job.width, job.height));
    } catch (const std::bad_alloc&) {
        return {QByteArray(), JpegStatus::OutOfMemory};
    }
    job.output = &bytes;
    const JpegStatus status = compressToMemory(&job);
    if (status != JpegStatus::Ok) return {QByteArray(), status};
    bytes.truncate(job.used);
    bytes.squeeze();
    return {std::move(bytes), JpegStatus::Ok};
}

}  // namespace

EncodedJpeg EncodeJpeg(const QImage& picture, int quality) {
    if (picture.isNull() || quality < 0 || quality > 100) return {QByteArray(), JpegStatus::InvalidParameter};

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
            if (converted.isNull()) return {QByteArray(), JpegStatus::OutOfMemory};
            source = &converted;
            break;
    }
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the RGB32 layout above assumes a little-endian machine");

    return encode({source->constBits(), source->bytesPerLine(), source->width(), source->height(), colourSpace,
                   components, quality, nullptr, nullptr, 0});
}

EncodedJpeg EncodeJpegAsRowsOpen(const PaintedRows& picture, int quality, const RowGate& gate) {
    if (!picture.bits || picture.width <= 0 || picture.height <= 0 || quality < 0 || quality > 100)
        return {QByteArray(), JpegStatus::InvalidParameter};
    return encode(
        {picture.bits, picture.bytesPerLine, picture.width, picture.height, JCS_RGB, 3, quality, &gate, nullptr, 0});
}

SaveResult WriteEncodedJpeg(const EncodedJpeg& encoded, const QString& fileName) {
    if (fileName.isEmpty()) return SaveResult::failure(JpegStatus::InvalidParameter, SaveFault::Target, 0, kNoName);
    switch (encoded.status) {
        case JpegStatus::Ok:
            return WriteFileAtomically(fileName, encoded.bytes);
        case JpegStatus::OutOfMemory:
            return SaveResult::failure(encoded.status, SaveFault::Memory, ENOMEM);
        case JpegStatus::InvalidParameter:
            return SaveResult::failure(encoded.status, SaveFault::Picture, 0, kTooLarge);
        default:
            return SaveResult::failure(encoded.status, SaveFault::System, 0, "The JPEG encoder failed");
    }
}

SaveResult WriteJpegFile(const QImage& picture, const QString& fileName, int quality) {
    if (fileName.isEmpty()) return SaveResult::failure(JpegStatus::InvalidParameter, SaveFault::Target, 0, kNoName);
    if (picture.isNull()) return SaveResult::failure(JpegStatus::InvalidParameter, SaveFault::Picture, 0, kNoPicture);
    if (quality < 0 || quality > 100)
        return SaveResult::failure(JpegStatus::InvalidParameter, SaveFault::Picture, 0, kBadQuality);
    return WriteEncodedJpeg(EncodeJpeg(picture, quality), fileName);
}
