// The figures behind the JPEG form's rule (picture/JpegForm.h): for every GIF
// given, its traits and, for each form (4:2:0 or 4:4:4, sequential or
// progressive) at the quality, the file's bytes, the CPU time of the encoding
// and how close libjpeg's decoding of it is to the GIF (PSNR over R, G and B;
// SSIM over 8x8 windows every 4 pixels, of Y, Cb and Cr weighed 6:1:1). The
// 4:2:0 sequential file is also made at qualities around the one asked for, so
// that the bytes 4:2:0 needs for the SSIM of another form can be read off.
//
//   jpeg_form_bench [-q QUALITY] PATH...     (folders: their .gif files, below too)
//
// One CSV line per picture on standard output; bench/jpeg-form-figures.py sums
// them up by set and for the rule.
#include "picture/JpegEncoder.h"
#include "picture/JpegForm.h"
#include "picture/PictureDecoder.h"
#include "picture/qt/LinkedReaders.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QStringList>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

#include <jpeglib.h>

namespace {

std::int64_t cpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct Trap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void leave(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<Trap*>(cinfo->err)->jump, 1);
}

// libjpeg's decoding of bytes, tightly packed RGB; empty when it fails.
std::vector<std::uint8_t> decodeJpeg(const QByteArray& bytes, int width, int height) {
    std::vector<std::uint8_t> pixels;
    jpeg_decompress_struct cinfo;
    Trap trap;
    cinfo.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = leave;
    if (setjmp(trap.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return {};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    if (int(cinfo.output_width) == width && int(cinfo.output_height) == height) {
        pixels.resize(std::size_t(width) * height * 3);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = pixels.data() + std::size_t(cinfo.output_scanline) * width * 3;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return pixels;
}

struct Closeness {
    double psnr = 0;
    double ssim = 0;
};

// JFIF's Y, Cb or Cr (c = 0, 1, 2) of an RGB pixel.
double ycc(const std::uint8_t* rgb, int c) {
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    if (c == 0) return 0.299 * r + 0.587 * g + 0.114 * b;
    if (c == 1) return 128 - 0.168736 * r - 0.331264 * g + 0.5 * b;
    return 128 + 0.5 * r - 0.418688 * g - 0.081312 * b;
}

Closeness closeness(const Picture& original, const std::vector<std::uint8_t>& decoded) {
    const int width = original.width(), height = original.height();
    const auto at = [&](int x, int y, int c) { return double(original.constScanLine(y)[x * 3 + c]); };
    const auto got = [&](int x, int y, int c) { return double(decoded[(std::size_t(y) * width + x) * 3 + c]); };
    const auto atYcc = [&](int x, int y, int c) { return ycc(original.constScanLine(y) + x * 3, c); };
    const auto gotYcc = [&](int x, int y, int c) { return ycc(decoded.data() + (std::size_t(y) * width + x) * 3, c); };
    // SSIM weighs Y, Cb and Cr 6:1:1, as video codecs' comparisons do: the
    // eye sees brightness far more sharply than colour.
    constexpr double kWeight[3] = {6.0 / 8, 1.0 / 8, 1.0 / 8};
    double squared = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) squared += (at(x, y, c) - got(x, y, c)) * (at(x, y, c) - got(x, y, c));
    const double mse = squared / (double(width) * height * 3);
    Closeness result;
    result.psnr = mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
    constexpr double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    constexpr int kWindow = 8, kStep = 4;
    double sum = 0;
    long windows = 0;
    for (int top = 0; top + kWindow <= std::max(height, kWindow); top += kStep) {
        for (int left = 0; left + kWindow <= std::max(width, kWindow); left += kStep) {
            const int w = std::min(kWindow, width - left), h = std::min(kWindow, height - top);
            for (int c = 0; c < 3; ++c) {
                double ma = 0, mb = 0, va = 0, vb = 0, cov = 0;
                const double n = double(w) * h;
                for (int y = top; y < top + h; ++y)
                    for (int x = left; x < left + w; ++x) {
                        ma += atYcc(x, y, c);
                        mb += gotYcc(x, y, c);
                    }
                ma /= n;
                mb /= n;
                for (int y = top; y < top + h; ++y)
                    for (int x = left; x < left + w; ++x) {
                        const double a = atYcc(x, y, c) - ma, b = gotYcc(x, y, c) - mb;
                        va += a * a;
                        vb += b * b;
                        cov += a * b;
                    }
                va /= n;
                vb /= n;
                cov /= n;
                sum += kWeight[c] * ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            }
            ++windows;
            if (left + kWindow >= width) break;
        }
        if (top + kWindow >= height) break;
    }
    result.ssim = windows ? sum / double(windows) : 1.0;
    return result;
}

struct Made {
    qint64 bytes = 0;
    double ms = 0;
    Closeness close;
};

Made make(const Picture& picture, const JpegSettings& settings) {
    const std::int64_t start = cpuNanoseconds();
    const EncodedJpeg jpeg = EncodeJpeg(picture, settings);
    Made made;
    made.ms = double(cpuNanoseconds() - start) / 1e6;
    made.bytes = jpeg.bytes.size();
    made.close = closeness(picture, decodeJpeg(jpeg.bytes, picture.width(), picture.height()));
    return made;
}

QStringList gifsUnder(const QStringList& paths) {
    QStringList files;
    for (const QString& path : paths) {
        if (!QFileInfo(path).isDir()) {
            files.append(path);
            continue;
        }
        QDirIterator walk(path, {QStringLiteral("*.gif")}, QDir::Files, QDirIterator::Subdirectories);
        QStringList found;
        while (walk.hasNext()) found.append(walk.next());
        found.sort();
        files += found;
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    UseLinkedImageReaders();
    int quality = 75;
    QStringList paths;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("-q") && i + 1 < argc)
            quality = std::atoi(argv[++i]);
        else
            paths.append(argument);
    }
    std::printf("path,pixels,equal_pairs,chroma_change,luma_change,rule444,ruleprog,trait_ms");
    const char* forms[] = {"s420", "p420", "s444", "p444"};
    for (const char* form : forms) std::printf(",%s_bytes,%s_ms,%s_psnr,%s_ssim", form, form, form, form);
    std::printf(",curve420\n");
    for (const QString& path : gifsUnder(paths)) {
        const PictureResult decoded = TryDecodePictureFile(path);
        if (decoded.picture.isNull()) continue;
        const Picture& picture = decoded.picture;
        const std::int64_t start = cpuNanoseconds();
        const PictureTraits traits = MeasurePictureTraits(picture);
        const JpegForm rule = ChooseJpegForm(traits);
        const double traitMs = double(cpuNanoseconds() - start) / 1e6;
        QByteArray quoted = path.toLocal8Bit();
        quoted.replace('"', "\"\"");
        std::printf("\"%s\",%lld,%.4f,%.3f,%.3f,%d,%d,%.3f", quoted.constData(), static_cast<long long>(traits.pixels),
                    traits.equalPairs, traits.chromaChange, traits.lumaChange, int(rule.fullChroma),
                    int(rule.progressive), traitMs);
        for (int f = 0; f < 4; ++f) {
            JpegSettings settings;
            settings.quality = quality;
            settings.chroma = f >= 2 ? JpegChroma::Full : JpegChroma::Subsampled;
            settings.scans = f % 2 ? JpegScans::Progressive : JpegScans::Sequential;
            const Made made = make(picture, settings);
            std::printf(",%lld,%.3f,%.3f,%.5f", static_cast<long long>(made.bytes), made.ms, made.close.psnr,
                        made.close.ssim);
        }
        // 4:2:0 sequential at other qualities: quality:bytes:ssim:psnr, separated by ';'.
        std::printf(",");
        for (int q = std::max(5, quality - 40); q <= std::min(100, quality + 24); q += q < quality ? 5 : 3) {
            if (q == quality) continue;
            JpegSettings settings;
            settings.quality = q;
            const Made made = make(picture, settings);
            std::printf("%d:%lld:%.5f:%.3f;", q, static_cast<long long>(made.bytes), made.close.ssim, made.close.psnr);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
