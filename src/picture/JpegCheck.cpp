#include "picture/JpegCheck.h"

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

namespace {

constexpr int kBufferSize = 64 * 1024;

// Everything libjpeg's callbacks need. Plain data only: libjpeg's error jump
// must not skip any C++ object's destructor.
struct CheckState {
    jpeg_error_mgr errors;
    std::jmp_buf jump;
    jpeg_source_mgr source;
    QIODevice* device;
    JOCTET* buffer;
    bool inHeader;   // reading the markers before the first scan
    bool endOfData;  // the device ran out; libjpeg was handed an end marker of ours
    bool readFailed;
    JpegVerdict verdict;  // the reason for the jump
};

CheckState* stateOf(j_decompress_ptr info) {
    return reinterpret_cast<CheckState*>(info->client_data);
}

[[noreturn]] void leave(CheckState* state, JpegVerdict verdict) {
    state->verdict = verdict;
    std::longjmp(state->jump, 1);
}

void startSource(j_decompress_ptr) {}

boolean fillBuffer(j_decompress_ptr info) {
    CheckState* state = stateOf(info);
    qint64 got = -1;
    try {
        got = state->device->read(reinterpret_cast<char*>(state->buffer), kBufferSize);
    } catch (...) {
    }
    if (got < 0) state->readFailed = true;
    if (got <= 0) {
        // As libjpeg's own sources do: an end marker in place of the missing
        // data, so the decoder stops. Whether anything was missing is judged
        // from what it says next.
        state->endOfData = true;
        state->buffer[0] = 0xFF;
        state->buffer[1] = JPEG_EOI;
        got = 2;
    }
    state->source.next_input_byte = state->buffer;
    state->source.bytes_in_buffer = static_cast<std::size_t>(got);
    return TRUE;
}

void skipData(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    jpeg_source_mgr& source = *info->src;
    while (count > static_cast<long>(source.bytes_in_buffer)) {
        count -= static_cast<long>(source.bytes_in_buffer);
        fillBuffer(info);
    }
    source.next_input_byte += count;
    source.bytes_in_buffer -= static_cast<std::size_t>(count);
}

void endSource(j_decompress_ptr) {}

[[noreturn]] void onError(j_common_ptr common) {
    CheckState* state = stateOf(reinterpret_cast<j_decompress_ptr>(common));
    if (state->readFailed) leave(state, JpegVerdict::Unreadable);
    if (common->err->msg_code == JERR_OUT_OF_MEMORY) leave(state, JpegVerdict::OutOfMemory);
    leave(state, state->endOfData ? JpegVerdict::Truncated : JpegVerdict::Corrupt);
}

// Warnings that leave the picture whole.
bool harmless(const CheckState& state, int code) {
    switch (code) {
        case JWRN_JFIF_MAJOR:
        case JWRN_ADOBE_XFORM:
        case JWRN_BOGUS_ICC:
            return true;
        case JWRN_EXTRANEOUS_DATA:
            // Between the header's markers stray bytes are only untidy; after
            // a scan they are entropy-coded data the decoder did not use.
            return state.inHeader;
        default:
            return false;
    }
}

void onMessage(j_common_ptr common, int level) {
    if (level >= 0) return;  // trace messages
    CheckState* state = stateOf(reinterpret_cast<j_decompress_ptr>(common));
    const int code = common->err->msg_code;
    if (harmless(*state, code)) return;
    if (state->readFailed) leave(state, JpegVerdict::Unreadable);
    // The decoder needed data past the end, or past a marker in the middle of
    // the entropy-coded data.
    if (code == JWRN_HIT_MARKER || code == JWRN_JPEG_EOF)
        leave(state, state->endOfData ? JpegVerdict::Truncated : JpegVerdict::Corrupt);
    leave(state, JpegVerdict::Corrupt);
}

// The data ended without its end marker, and nothing that was decoded was
// found missing. A progressive picture is whole when every coefficient of
// every component has had its last refinement; a sequential one when its one
// scan held every component. (The arithmetic decoder pads missing data
// without a warning, so it cannot tell.)
bool endedComplete(const jpeg_decompress_struct& info) {
    if (info.arith_code) return false;
    if (!info.progressive_mode) return info.input_scan_number == 1 && info.comps_in_scan == info.num_components;
    for (int component = 0; component < info.num_components; ++component)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (info.coef_bits[component][k] != 0) return false;
    return true;
}

// Decodes every scan line at an eighth of the size (every entropy-coded byte is
// still read) into one row that the library owns. The library's error jump
// stays inside this function, which owns no C++ object.
JpegVerdict decodeToTheEnd(CheckState* state, qint64 maxPixels) {
    jpeg_decompress_struct info;
    info.client_data = state;  // kept by jpeg_create_decompress
    info.err = jpeg_std_error(&state->errors);
    state->errors.error_exit = onError;
    state->errors.emit_message = onMessage;
    if (setjmp(state->jump)) {
        jpeg_destroy_decompress(&info);
        return state->verdict;
    }
    jpeg_create_decompress(&info);
    state->source.init_source = startSource;
    state->source.fill_input_buffer = fillBuffer;
    state->source.skip_input_data = skipData;
    state->source.resync_to_restart = jpeg_resync_to_restart;
    state->source.term_source = endSource;
    state->source.next_input_byte = nullptr;
    state->source.bytes_in_buffer = 0;
    info.src = &state->source;

    state->inHeader = true;
    jpeg_read_header(&info, TRUE);
    state->inHeader = false;
    if (static_cast<qint64>(info.image_width) * info.image_height > maxPixels) leave(state, JpegVerdict::TooLarge);
    info.scale_num = 1;
    info.scale_denom = 8;
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&info);
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               info.output_width * static_cast<JDIMENSION>(info.output_components), 1);
    while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, row, 1);
    // Judged before the library frees what it knows of the scans; a missing
    // end marker shows only while the end is read.
    const bool complete = endedComplete(info);
    jpeg_finish_decompress(&info);
    const bool whole = !state->endOfData || complete;
    jpeg_destroy_decompress(&info);
    return whole ? JpegVerdict::Whole : JpegVerdict::Truncated;
}

}  // namespace

JpegVerdict CheckJpegData(QIODevice& device, qint64 maxPixels) {
    const std::unique_ptr<JOCTET[]> buffer(new (std::nothrow) JOCTET[kBufferSize]);
    if (!buffer) return JpegVerdict::OutOfMemory;
    CheckState state{};
    state.device = &device;
    state.buffer = buffer.get();
    state.verdict = JpegVerdict::Corrupt;
    return decodeToTheEnd(&state, maxPixels);
}
