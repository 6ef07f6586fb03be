#include "picture/JpegEncoder.h"

#include "picture/HuffmanStatistics.h"
#include "picture/MemoryReuse.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace {

constexpr char kNoName[] = "No file name";
constexpr char kNoPicture[] = "No picture to save";
constexpr char kBadQuality[] = "The quality is outside 0 to 100";
constexpr char kTooLarge[] = "The picture is too large for a JPEG";

// libjpeg is given this much of the output buffer at a time, so that a stop
// request is seen while it writes the optimised pass (jpeg_finish_compress).
constexpr std::size_t kOutputWindow = 256 * 1024;

std::atomic<int> encodingsSoFar{0};

// libjpeg's message code for a stop: beyond every code of its own.
constexpr int kStoppedMessage = 10000;

qint64 roundUp(qint64 value, qint64 step) {
    return (value + step - 1) / step * step;
}

// A first guess at the JPEG's size, so that most pictures need no growing.
qint64 initialCapacity(qint64 width, qint64 height) {
    return std::min<qint64>(width * height / 4 + 16 * 1024, qint64(1) << 30);
}

// The coefficients of the whole picture, which optimised tables keep between
// libjpeg's two passes, come from large buffers (MemoryReuse.h) where they are
// large: libjpeg's memory manager is asked for them through its
// request_virt_barray, and these hooks take its place there. Plain C data and
// functions only, since libjpeg may leave through longjmp.
//
// A picture on white (Picture::onWhite) is mostly rows that are alike: there
// the arrays are sparse. Each block row is allocated when libjpeg first
// writes it, and once libjpeg has moved on to later rows, a row that holds
// the same coefficients as the one above it is let go and that one's memory
// read in its place. libjpeg writes each block row once, from the top down,
// before it reads any again, and the coefficients of alike pixels are alike,
// so the JPEG's bytes are those of the same picture encoded whole.
struct CoefficientArray {
    JBLOCKARRAY rows;  // one pointer per block row, in libjpeg's image pool
    void* storage;     // the blocks; a large buffer, or libjpeg's own memory; null when sparse
    bool large;        // storage is a large buffer, given back when the image pool goes
    JDIMENSION blocksPerRow;
    JDIMENSION rowCount;
    boolean preZero;
    CoefficientArray* next;
    // Sparse only: the rows this array allocated (malloc), by row; the first
    // row not yet compared with the one above; a row let go, for the next.
    void** owned;
    JDIMENSION compared;
    void* spare;
};

struct CoefficientMemory {
    jpeg_memory_mgr original;  // libjpeg's own methods, which do everything else
    CoefficientArray* arrays;  // requested for the image being compressed
    bool sparse;               // the picture is mostly alike rows (a picture on white)
};

CoefficientMemory* coefficientMemory(j_common_ptr cinfo) {
    return static_cast<CoefficientMemory*>(cinfo->client_data);
}

jvirt_barray_ptr requestCoefficients(j_common_ptr cinfo, int poolId, boolean preZero, JDIMENSION blocksPerRow,
                                     JDIMENSION rowCount, JDIMENSION) {
    CoefficientMemory* memory = coefficientMemory(cinfo);
    if (poolId != JPOOL_IMAGE) ERREXIT1(cinfo, JERR_BAD_POOL_ID, poolId);
    auto* array = static_cast<CoefficientArray*>(memory->original.alloc_small(cinfo, poolId, sizeof(CoefficientArray)));
    *array =
        CoefficientArray{nullptr, nullptr, false, blocksPerRow, rowCount, preZero, memory->arrays, nullptr, 0, nullptr};
    memory->arrays = array;
    return reinterpret_cast<jvirt_barray_ptr>(array);
}

void realizeCoefficients(j_common_ptr cinfo) {
    CoefficientMemory* memory = coefficientMemory(cinfo);
    memory->original.realize_virt_arrays(cinfo);
    for (CoefficientArray* array = memory->arrays; array; array = array->next) {
        if (array->rows) continue;
        const std::size_t rowBytes = std::size_t(array->blocksPerRow) * sizeof(JBLOCK);
        const std::size_t bytes = rowBytes * array->rowCount;
        const std::size_t pointers = sizeof(void*) * std::max<JDIMENSION>(array->rowCount, 1);
        if (memory->sparse) {
            array->rows = static_cast<JBLOCKARRAY>(memory->original.alloc_small(cinfo, JPOOL_IMAGE, pointers));
            array->owned = static_cast<void**>(memory->original.alloc_small(cinfo, JPOOL_IMAGE, pointers));
            std::memset(static_cast<void*>(array->rows), 0, pointers);
            std::memset(static_cast<void*>(array->owned), 0, pointers);
            continue;
        }
        if (bytes >= kLargeBufferBytes) {
            array->storage = AcquireLargeBuffer(bytes);
            if (!array->storage) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
            array->large = true;
        } else {
            array->storage = memory->original.alloc_large(cinfo, JPOOL_IMAGE, std::max<std::size_t>(bytes, 1));
        }
        if (array->preZero) std::memset(array->storage, 0, bytes);
        array->rows = static_cast<JBLOCKARRAY>(memory->original.alloc_small(
            cinfo, JPOOL_IMAGE, sizeof(JBLOCKROW) * std::max<JDIMENSION>(array->rowCount, 1)));
        auto* blocks = static_cast<unsigned char*>(array->storage);
        for (JDIMENSION row = 0; row < array->rowCount; ++row)
            array->rows[row] = reinterpret_cast<JBLOCKROW>(blocks + rowBytes * row);
    }
}

// Sparse arrays: rows [compared, upTo) are final; each that holds what the
// row above it holds gives its memory back and reads that row's instead.
void shareAlikeRows(CoefficientArray* array, JDIMENSION upTo) {
    const std::size_t rowBytes = std::size_t(array->blocksPerRow) * sizeof(JBLOCK);
    for (JDIMENSION row = std::max<JDIMENSION>(array->compared, 1); row < upTo; ++row) {
        void* mine = array->owned[row];
        if (!mine || !array->rows[row - 1] || std::memcmp(mine, array->rows[row - 1], rowBytes) != 0) continue;
        array->rows[row] = array->rows[row - 1];
        array->owned[row] = nullptr;
        if (array->spare)
            std::free(mine);
        else
            array->spare = mine;
    }
    array->compared = std::max(array->compared, upTo);
}

JBLOCKARRAY accessSparse(j_common_ptr cinfo, CoefficientArray* array, JDIMENSION startRow, JDIMENSION rowCount,
                         boolean writable) {
    const std::size_t rowBytes = std::size_t(array->blocksPerRow) * sizeof(JBLOCK);
    if (writable) shareAlikeRows(array, startRow);
    for (JDIMENSION row = startRow; row < startRow + rowCount; ++row) {
        if (array->rows[row]) continue;
        // A row read before it was ever written (which libjpeg does not do) reads as zeros.
        void* fresh = std::exchange(array->spare, nullptr);
        if (!fresh) fresh = std::malloc(std::max<std::size_t>(rowBytes, 1));
        if (!fresh) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 11);
        if (array->preZero || !writable) std::memset(fresh, 0, rowBytes);
        array->owned[row] = fresh;
        array->rows[row] = static_cast<JBLOCKROW>(fresh);
    }
    return array->rows + startRow;
}

JBLOCKARRAY accessCoefficients(j_common_ptr cinfo, jvirt_barray_ptr handle, JDIMENSION startRow, JDIMENSION rowCount,
                               boolean writable) {
    auto* array = reinterpret_cast<CoefficientArray*>(handle);
    if (!array->rows || startRow + rowCount > array->rowCount) ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    if (array->owned) return accessSparse(cinfo, array, startRow, rowCount, writable);
    return array->rows + startRow;
}

void releaseCoefficients(CoefficientMemory* memory) {
    for (CoefficientArray* array = memory->arrays; array; array = array->next) {
        if (array->large) ReleaseLargeBuffer(array->storage);
        if (array->owned) {
            for (JDIMENSION row = 0; row < array->rowCount; ++row) std::free(array->owned[row]);
            std::free(array->spare);
        }
    }
    memory->arrays = nullptr;  // the records themselves lived in the image pool
}

void freeCoefficientPool(j_common_ptr cinfo, int poolId) {
    CoefficientMemory* memory = coefficientMemory(cinfo);
    if (poolId == JPOOL_IMAGE) releaseCoefficients(memory);
    memory->original.free_pool(cinfo, poolId);
}

void destroyWithCoefficients(j_common_ptr cinfo) {
    CoefficientMemory* memory = coefficientMemory(cinfo);
    releaseCoefficients(memory);
    memory->original.self_destruct(cinfo);
}

// Called right after jpeg_create_compress.
void takeOverCoefficientMemory(j_common_ptr cinfo, CoefficientMemory* memory, bool sparse) {
    memory->original = *cinfo->mem;
    memory->arrays = nullptr;
    memory->sparse = sparse;
    cinfo->client_data = memory;
    cinfo->mem->request_virt_barray = requestCoefficients;
    cinfo->mem->realize_virt_arrays = realizeCoefficients;
    cinfo->mem->access_virt_barray = accessCoefficients;
    cinfo->mem->free_pool = freeCoefficientPool;
    cinfo->mem->self_destruct = destroyWithCoefficients;
}

// Everything the compression needs. Plain data only: the compression below
// may leave through longjmp, which must not skip any C++ object's destructor.
struct CompressionJob {
    const unsigned char* pixels;  // 8-bit RGB
    long long bytesPerLine;
    int width;
    int height;
    int quality;
    bool fullChroma;          // 4:4:4, else 4:2:0
    bool progressive;         // jpeg_simple_progression's scans, else one sequential scan
    const RowGate* gate;      // rows are read once it opens them; null: all rows are there
    const StopRequest* stop;  // looked at every band of rows and every output window; may be null
    QByteArray* output;       // grows as the data comes; owned by the caller
    qsizetype used;           // bytes of output that hold data once the compression ends
    const Picture* onWhite;   // rows made by Picture::row in place of pixels; may be null
    unsigned char* scratch;   // 16 rows of bytesPerLine for them, owned by the caller
};

struct MemoryDestination {
    jpeg_destination_mgr manager;
    CompressionJob* job;
    qsizetype windowEnd;  // where the window libjpeg was given ends in the output
};

// libjpeg writes into a window of at most kOutputWindow bytes of the output.
void giveWindow(MemoryDestination* destination, qsizetype from) {
    QByteArray& output = *destination->job->output;
    destination->manager.next_output_byte = reinterpret_cast<JOCTET*>(output.data()) + from;
    destination->manager.free_in_buffer = std::min(static_cast<std::size_t>(output.size() - from), kOutputWindow);
    destination->windowEnd = from + static_cast<qsizetype>(destination->manager.free_in_buffer);
}

void startDestination(j_compress_ptr cinfo) {
    giveWindow(reinterpret_cast<MemoryDestination*>(cinfo->dest), 0);
}

// The window is full: the next one, a stop request permitting. When the
// buffer is full it grows by half. Growing may throw, which must not travel
// through libjpeg's C frames, so it becomes the library's own out-of-memory
// error once the C++ part is over.
boolean nextWindow(j_compress_ptr cinfo) {
    auto* destination = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    if (StopRequested(destination->job->stop)) ERREXIT1(cinfo, kStoppedMessage, 0);
    QByteArray& output = *destination->job->output;
    // The whole window is full; libjpeg need not have updated next_output_byte.
    const qsizetype written = destination->windowEnd;
    if (written == output.size()) {
        bool grown = false;
        try {
            output.resize(written + written / 2);
            grown = true;
        } catch (...) {
        }
        if (!grown) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    }
    giveWindow(destination, written);
    return TRUE;
}

void finishDestination(j_compress_ptr cinfo) {
    auto* destination = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    destination->job->used =
        reinterpret_cast<char*>(destination->manager.next_output_byte) - destination->job->output->data();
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
        case kStoppedMessage:
            return JpegStatus::Aborted;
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
    CoefficientMemory coefficients;
    cinfo.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = leaveThroughTrap;
    trap.manager.output_message = discardMessage;
    if (setjmp(trap.jump) != 0) {
        const JpegStatus status = statusOfLibraryError(trap.manager.msg_code);
        jpeg_destroy_compress(&cinfo);
        return status;
    }
    jpeg_create_compress(&cinfo);
    takeOverCoefficientMemory(reinterpret_cast<j_common_ptr>(&cinfo), &coefficients, job->onWhite != nullptr);

    destination.manager.init_destination = startDestination;
    destination.manager.empty_output_buffer = nextWindow;
    destination.manager.term_destination = finishDestination;
    destination.job = job;
    cinfo.dest = &destination.manager;

    cinfo.image_width = static_cast<JDIMENSION>(job->width);
    cinfo.image_height = static_cast<JDIMENSION>(job->height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    jpeg_set_quality(&cinfo, job->quality, TRUE);  // TRUE: baseline quantisation tables
    // Optimised Huffman tables make libjpeg keep the whole picture's DCT
    // coefficients between its two passes: at 4:2:0 that is as large as the
    // RGB picture itself, the price of files 10-15% smaller.
    cinfo.optimize_coding = TRUE;
    const int lumaSampling = job->fullChroma ? 1 : 2;  // 4:4:4 or 4:2:0
    cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = lumaSampling;
    cinfo.comp_info[1].h_samp_factor = cinfo.comp_info[1].v_samp_factor = 1;
    cinfo.comp_info[2].h_samp_factor = cinfo.comp_info[2].v_samp_factor = 1;
    // Progressive scans optimise each scan's tables in libjpeg's own
    // progressive entropy encoder; the statistics pass below takes over only
    // a single sequential scan and leaves these to libjpeg.
    if (job->progressive) jpeg_simple_progression(&cinfo);

    encodingsSoFar.fetch_add(1, std::memory_order_relaxed);
    jpeg_start_compress(&cinfo, TRUE);
    TakeOverHuffmanStatistics(&cinfo);  // the same tables, counted and built quicker
    JSAMPROW rows[16];
    while (cinfo.next_scanline < cinfo.image_height) {
        const int band = static_cast<int>(std::min<JDIMENSION>(cinfo.next_scanline + 16, cinfo.image_height));
        if (job->gate && !job->gate->waitFor(band)) {
            jpeg_destroy_compress(&cinfo);
            return JpegStatus::GenericError;
        }
        if (StopRequested(job->stop)) {
            jpeg_destroy_compress(&cinfo);
            return JpegStatus::Aborted;
        }
        JDIMENSION count = 0;
        while (count < 16 && cinfo.next_scanline + count < cinfo.image_height) {
            const int y = static_cast<int>(cinfo.next_scanline + count);
            const unsigned char* row = job->onWhite ? job->onWhite->row(y, job->scratch + count * job->bytesPerLine)
                                                    : job->pixels + y * job->bytesPerLine;
            rows[count++] = const_cast<JSAMPROW>(row);
        }
        jpeg_write_scanlines(&cinfo, rows, count);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return JpegStatus::Ok;
}

// A first guess at the JPEG's size for a picture on white: its inner
// picture's, and a few bits for each block of the white around it.
qint64 initialCapacityOnWhite(QSize screen, QSize inner) {
    const qint64 blocks = ((qint64(screen.width()) + 15) / 16) * ((qint64(screen.height()) + 15) / 16) * 6;
    return std::min<qint64>(qint64(inner.width()) * inner.height() / 4 + blocks / 2 + 16 * 1024, qint64(1) << 30);
}

// Compresses what job describes into fresh bytes; job.output (and, for a
// picture on white, job.scratch) are set here.
EncodedJpeg encode(CompressionJob job) {
    QByteArray bytes;
    std::unique_ptr<unsigned char[]> scratch;
    try {
        if (job.onWhite) {
            const QSize inner = job.onWhite->innerRect().size();
            bytes.resize(static_cast<qsizetype>(initialCapacityOnWhite(job.onWhite->size(), inner)));
            scratch = std::make_unique<unsigned char[]>(std::size_t(16 * job.bytesPerLine));
            job.scratch = scratch.get();
        } else {
            bytes.resize(static_cast<qsizetype>(initialCapacity(job.width, job.height)));
        }
    } catch (const std::bad_alloc&) {
        return {QByteArray(), JpegStatus::OutOfMemory};
    }
    job.output = &bytes;
    const JpegStatus status = compressToMemory(&job);
    if (status != JpegStatus::Ok) return {QByteArray(), status};
    bytes.truncate(job.used);
    bytes.squeeze();
    return {std::move(bytes), JpegStatus::Ok, JpegChoice{job.quality, job.fullChroma, job.progressive, 1}, 0};
}

// The highest quality up to job.quality whose file holds at most maxBytes:
// that quality first (most pictures fit it or are far from it), then a
// bisection of 1 to quality - 1, which keeps the highest quality found to
// fit; at most 1 + ceil(log2(100)) = kMaxSizeEncodes encodings.
EncodedJpeg encodeWithin(CompressionJob job, qint64 maxBytes) {
    EncodedJpeg first = encode(job);
    if (first.status != JpegStatus::Ok || first.bytes.size() <= maxBytes) return first;
    qint64 smallest = first.bytes.size();
    int encodes = 1;
    EncodedJpeg best;
    int low = 1, high = job.quality - 1;
    while (low <= high) {
        job.quality = (low + high) / 2;
        EncodedJpeg tried = encode(job);
        ++encodes;
        if (tried.status != JpegStatus::Ok) return tried;
        if (tried.bytes.size() <= maxBytes) {
            best = std::move(tried);
            low = job.quality + 1;
        } else {
            smallest = std::min<qint64>(smallest, tried.bytes.size());
            high = job.quality - 1;
        }
    }
    if (best.bytes.isEmpty()) return {QByteArray(), JpegStatus::InvalidParameter, {}, smallest};
    best.chosen.encodes = encodes;
    return best;
}

}  // namespace

qint64 JpegEncodingBytes(QSize size, bool fullChroma) {
    const qint64 width = std::max(0, size.width()), height = std::max(0, size.height());
    const qint64 mcuBlocks = fullChroma ? 1 : 2;
    const qint64 lumaBlocks = roundUp((width + 7) / 8, mcuBlocks) * roundUp((height + 7) / 8, mcuBlocks);
    const qint64 chromaBlocks = fullChroma ? lumaBlocks : ((width + 15) / 16) * ((height + 15) / 16);
    return (lumaBlocks + 2 * chromaBlocks) * qint64(sizeof(JBLOCK)) + initialCapacity(width, height);
}

qint64 JpegEncodingBytesOnWhite(QSize screen, QSize inner) {
    // Rows of blocks that differ from the row above: at most those the inner
    // picture crosses, and one after it and the first of each array, beside
    // one spare row per array; blocks rows of 16 pixels at most.
    const qint64 width = std::max(0, screen.width());
    const qint64 lumaRowBytes = roundUp((width + 7) / 8, 2) * qint64(sizeof(JBLOCK));
    const qint64 chromaRowBytes = ((width + 15) / 16) * qint64(sizeof(JBLOCK));
    const qint64 rows = (std::max(0, inner.height()) + 15) / 16 + 4;
    return rows * (2 * lumaRowBytes + 2 * chromaRowBytes) + initialCapacityOnWhite(screen, inner);
}

EncodedJpeg EncodeJpeg(const Picture& picture, int quality, const StopRequest* stop) {
    if (picture.isNull() || quality < 0 || quality > 100) return {QByteArray(), JpegStatus::InvalidParameter};

    JpegSettings settings;
    settings.quality = quality;
    return EncodeJpeg(picture, settings, stop);
}

EncodedJpeg EncodeJpeg(const Picture& picture, const JpegSettings& settings, const StopRequest* stop) {
    if (picture.isNull() || settings.quality < 0 || settings.quality > 100 || settings.maxBytes < 0)
        return {QByteArray(), JpegStatus::InvalidParameter};
    JpegForm form{settings.chroma == JpegChroma::Full, settings.scans == JpegScans::Progressive};
    if (settings.chroma == JpegChroma::Auto || settings.scans == JpegScans::Auto) {
        const JpegForm chosen = ChooseJpegForm(picture);
        if (settings.chroma == JpegChroma::Auto) form.fullChroma = chosen.fullChroma;
        if (settings.scans == JpegScans::Auto) form.progressive = chosen.progressive;
    }
    const CompressionJob job{picture.constBits(),
                             picture.bytesPerLine(),
                             picture.width(),
                             picture.height(),
                             settings.quality,
                             form.fullChroma,
                             form.progressive,
                             nullptr,
                             stop,
                             nullptr,
                             0,
                             picture.isOnWhite() ? &picture : nullptr,
                             nullptr};
    return settings.maxBytes > 0 ? encodeWithin(job, settings.maxBytes) : encode(job);
}

int JpegEncodingsSoFar() {
    return encodingsSoFar.load(std::memory_order_relaxed);
}

EncodedJpeg EncodeJpegAsRowsOpen(const PaintedRows& picture, int quality, const RowGate& gate,
                                 const StopRequest* stop) {
    JpegSettings settings;
    settings.quality = quality;
    return EncodeJpegAsRowsOpen(picture, settings, gate, stop);
}

bool EncodableAsRowsOpen(const JpegSettings& settings) {
    return settings.maxBytes == 0 && settings.chroma != JpegChroma::Auto && settings.scans != JpegScans::Auto;
}

EncodedJpeg EncodeJpegAsRowsOpen(const PaintedRows& picture, const JpegSettings& settings, const RowGate& gate,
                                 const StopRequest* stop) {
    if (!picture.bits || picture.width <= 0 || picture.height <= 0 || settings.quality < 0 || settings.quality > 100 ||
        !EncodableAsRowsOpen(settings))
        return {QByteArray(), JpegStatus::InvalidParameter};
    return encode({picture.bits, picture.bytesPerLine, picture.width, picture.height, settings.quality,
                   settings.chroma == JpegChroma::Full, settings.scans == JpegScans::Progressive, &gate, stop, nullptr,
                   0, nullptr, nullptr});
}

namespace {

SaveResult saveEncoded(const EncodedJpeg& encoded, const QString& fileName, const JpegBytesWriter& write) {
    if (fileName.isEmpty()) return SaveResult::failure(JpegStatus::InvalidParameter, SaveFault::Target, 0, kNoName);
    switch (encoded.status) {
        case JpegStatus::Ok:
            return write ? write(encoded.bytes) : WriteFileAtomically(fileName, encoded.bytes);
        case JpegStatus::OutOfMemory:
            return SaveResult::failure(encoded.status, SaveFault::Memory, ENOMEM);
        case JpegStatus::InvalidParameter:
            return SaveResult::failure(encoded.status, SaveFault::Picture, 0,
                                       encoded.smallestOverLimit > 0 ? kOverSizeLimit : kTooLarge);
        case JpegStatus::Aborted:
            return SaveResult::failure(encoded.status, SaveFault::System, 0, "The encoding was stopped");
        default:
            return SaveResult::failure(encoded.status, SaveFault::System, 0, "The JPEG encoder failed");
    }
}

}  // namespace

SaveResult WriteEncodedJpeg(const EncodedJpeg& encoded, const QString& fileName, const JpegBytesWriter& write) {
    return saveEncoded(encoded, fileName, write);
}

SaveResult WriteJpegFile(const Picture& picture, const QString& fileName, int quality, const StopRequest* stop) {
    return WriteJpegFile(picture, fileName, quality, stop, {});
}

SaveResult WriteJpegFile(const Picture& picture, const QString& fileName, int quality, const StopRequest* stop,
                         const JpegBytesWriter& write) {
    if (fileName.isEmpty()) return SaveResult::failure(JpegStatus::InvalidParameter, SaveFault::Target, 0, kNoName);
    if (picture.isNull()) return SaveResult::failure(JpegStatus::InvalidParameter, SaveFault::Picture, 0, kNoPicture);
    if (quality < 0 || quality > 100)
        return SaveResult::failure(JpegStatus::InvalidParameter, SaveFault::Picture, 0, kBadQuality);
    return saveEncoded(EncodeJpeg(picture, quality, stop), fileName, write);
}
