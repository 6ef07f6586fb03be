// libjpeg-turbo through its plain C interface, for the tests that hold the
// program's JPEG files against the library: an error manager that jumps back
// instead of ending the process, and what the library reads in a header.
#pragma once

#include <QByteArray>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

// The error manager to hand to a compress or decompress struct: a fatal error
// jumps back to the setjmp on `jump` instead of calling exit(). Between that
// setjmp and the jump, only plain C data may change.
struct LibjpegTrap {
    jpeg_error_mgr manager;  // first: the library's pointer to it is a pointer to the trap
    std::jmp_buf jump;

    jpeg_error_mgr* errors() {
        jpeg_std_error(&manager);
        manager.error_exit = [](j_common_ptr cinfo) {
            std::longjmp(reinterpret_cast<LibjpegTrap*>(cinfo->err)->jump, 1);
        };
        return &manager;
    }
};

// What libjpeg-turbo's decoder reads in a JPEG's header.
struct JpegHeader {
    bool ok = false;  // false: the library refused the header
    int width = 0;
    int height = 0;
    int lumaH = 0, lumaV = 0;      // the luma's sampling factors
    int chromaH = 0, chromaV = 0;  // the first chroma component's
    bool progressive = false;
};

inline void ReadJpegHeaderInto(const QByteArray& jpeg, JpegHeader* out) {
    jpeg_decompress_struct cinfo;
    LibjpegTrap trap;
    cinfo.err = trap.errors();
    if (setjmp(trap.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                 static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    out->width = static_cast<int>(cinfo.image_width);
    out->height = static_cast<int>(cinfo.image_height);
    out->lumaH = cinfo.comp_info[0].h_samp_factor;
    out->lumaV = cinfo.comp_info[0].v_samp_factor;
    if (cinfo.num_components > 1) {
        out->chromaH = cinfo.comp_info[1].h_samp_factor;
        out->chromaV = cinfo.comp_info[1].v_samp_factor;
    }
    out->progressive = cinfo.progressive_mode != 0;
    jpeg_destroy_decompress(&cinfo);
    out->ok = true;
}

inline JpegHeader ReadJpegHeader(const QByteArray& jpeg) {
    JpegHeader header;
    ReadJpegHeaderInto(jpeg, &header);
    return header;
}
