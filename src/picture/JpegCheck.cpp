#include "picture/JpegCheck.h"

#include <csetjmp>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

namespace {

struct CheckErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    bool endedEarly;
};

[[noreturn]] void onError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<CheckErrors*>(info->err)->jump, 1);
}

void onMessage(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<CheckErrors*>(info->err)->endedEarly = true;
}

// Decodes every scan line at an eighth of the size (every entropy-coded byte is
// still read) into one row that the library owns. The library's error jump stays
// inside this function, which owns no C++ object.
bool decodesToTheEnd(const unsigned char* data, unsigned long size) {
    jpeg_decompress_struct info;
    CheckErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = onError;
    errors.manager.emit_message = onMessage;
    errors.endedEarly = false;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    info.scale_denom = 8;
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&info);
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               info.output_width * static_cast<JDIMENSION>(info.output_components), 1);
    while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, row, 1);
    jpeg_finish_decompress(&info);
    const bool whole = !errors.endedEarly;
    jpeg_destroy_decompress(&info);
    return whole;
}

}  // namespace

bool JpegDataIsWhole(const QByteArray& data) {
    if (data.isEmpty()) return false;
    return decodesToTheEnd(reinterpret_cast<const unsigned char*>(data.constData()),
                           static_cast<unsigned long>(data.size()));
}
