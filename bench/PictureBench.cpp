// Times the picture core against the bare work and against GraphicsMagick, and
// our GIF decoder against giflib's.
//
//   picture_bench [--decoders] CORPUS OUTPUT [set ...]
//
// CORPUS holds the folders small/, photos/ and large/ of bench/make-corpus.py.
// For every set (all three unless named) and every method, a child process
// converts every GIF of the set to JPEG at quality 75 into OUTPUT/<method>/<set>;
// the parent records each file's time, the output bytes and the child's peak
// memory (maximum resident set, from wait4). Methods:
//   core       TryDecodePictureFile + WriteJpegFile (what the conversion run does per row)
//   core-giflib  the same with giflib's decoder (the referee) in place of ours: the core before
//   floor      giflib frame-0 decode onto a white canvas + one plain libjpeg encode
//   floor-opt  the same with optimize_coding, the encode WriteJpegFile asks for
//   gm         gm mogrify -format jpg -quality 75 FILE[0], one process per file
//   gm-batch   the same, one process for the whole set (total time only)
// Then the decoders alone, in one child process per set, each file read into
// memory first and decoded by the three in turn (the order rotating):
//   ours         DecodeGifFirstFrame: our decoder, onto the RGB canvas
//   giflib-lines giflib's line API alone: the records, DGifGetLine for every row, no painting
//   giflib       the referee: giflib's line API painted onto the RGB canvas, the decoder before
// The child also checks that ours and the referee give the same picture for every file.
// --decoders leaves out the floors and gm, timing only the core before and after and the decoders.
#include "ChildProcess.h"
#include "GiflibReferee.h"
#include "picture/GifDecoder.h"
#include "picture/JpegEncoder.h"
#include "picture/PictureDecoder.h"
#include "picture/qt/LinkedReaders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <gif_lib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Times are CPU time (user + system) of the converting thread or process, so
// that other work on a busy machine does not count against any method.
std::int64_t cpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}
constexpr int kQuality = 75;

QStringList gifsOf(const QString& folder) {
    QStringList files = QDir(folder).entryList({QStringLiteral("*.gif")}, QDir::Files, QDir::Name);
    for (QString& file : files) file = folder + QLatin1Char('/') + file;
    return files;
}

QString jpegName(const QString& outFolder, const QString& gif) {
    return outFolder + QLatin1Char('/') + QFileInfo(gif).completeBaseName() + QStringLiteral(".jpg");
}

// The floor: the least a first-frame GIF to JPEG conversion must do, written
// plainly (no limits, no checks beyond giflib's own).
bool floorConvert(const QString& gifPath, const QString& jpegPath, bool optimise) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(QFile::encodeName(gifPath).constData(), &error);
    if (!gif) return false;
    GifRecordType record;
    int transparent = -1;
    bool ok = false;
    std::vector<unsigned char> canvas;
    int width = gif->SWidth, height = gif->SHeight;
    while (DGifGetRecordType(gif, &record) == GIF_OK && record != TERMINATE_RECORD_TYPE) {
        if (record == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType* block;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK) break;
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4 && (block[1] & 1)) transparent = block[4];
            while (block && DGifGetExtensionNext(gif, &block) == GIF_OK) {
            }
            continue;
        }
        if (DGifGetImageDesc(gif) != GIF_OK) break;
        const GifImageDesc& d = gif->Image;
        canvas.assign(std::size_t(width) * height * 3, 0xFF);
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        std::vector<GifPixelType> line(d.Width);
        const int offsets[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
        ok = true;
        for (int pass = 0; pass < (d.Interlace ? 4 : 1) && ok; ++pass) {
            for (int y = d.Interlace ? offsets[pass] : 0; y < d.Height; y += d.Interlace ? steps[pass] : 1) {
                if (DGifGetLine(gif, line.data(), d.Width) != GIF_OK) {
                    ok = false;
                    break;
                }
                const int cy = d.Top + y;
                if (cy >= height) continue;
                unsigned char* out = canvas.data() + std::size_t(cy) * width * 3;
                for (int x = 0; x < d.Width && d.Left + x < width; ++x) {
                    const int index = line[x];
                    if (index == transparent || !map || index >= map->ColorCount) continue;
                    const GifColorType& c = map->Colors[index];
                    unsigned char* p = out + (d.Left + x) * 3;
                    p[0] = c.Red;
                    p[1] = c.Green;
                    p[2] = c.Blue;
                }
            }
        }
        break;
    }
    DGifCloseFile(gif, &error);
    if (!ok) return false;

    FILE* file = std::fopen(QFile::encodeName(jpegPath).constData(), "wb");
    if (!file) return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kQuality, TRUE);
    cinfo.optimize_coding = optimise ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = canvas.data() + std::size_t(cinfo.next_scanline) * width * 3;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(file) == 0;
}

bool coreConvert(const QString& gifPath, const QString& jpegPath, GifFrameDecoder decodeGif = DecodeGifFirstFrame) {
    const PictureResult decoded = TryDecodePictureFile(gifPath, decodeGif);
    return decoded.error == PictureError::None && WriteJpegFile(decoded.picture, jpegPath, kQuality).ok();
}

struct Memory {
    const QByteArray* bytes;
    qsizetype position = 0;
};

int readMemory(void* context, unsigned char* buffer, int length) {
    auto* memory = static_cast<Memory*>(context);
    const qsizetype count = std::min<qsizetype>(length, memory->bytes->size() - memory->position);
    if (count <= 0) return 0;
    std::memcpy(buffer, memory->bytes->constData() + memory->position, static_cast<std::size_t>(count));
    memory->position += count;
    return static_cast<int>(count);
}

int readGiflibMemory(GifFileType* gif, GifByteType* buffer, int length) {
    return readMemory(gif->UserData, buffer, length);
}

// giflib's line API alone: the records up to the first image and every row of
// it with DGifGetLine, nothing painted. Returns the sum of the indices, so that
// nothing is optimised away.
long giflibLines(const QByteArray& bytes) {
    Memory memory{&bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&memory, readGiflibMemory, &error);
    if (!gif) return -1;
    long sum = -1;
    GifRecordType record;
    while (DGifGetRecordType(gif, &record) == GIF_OK && record != TERMINATE_RECORD_TYPE) {
        if (record == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType* block;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK) break;
            while (block && DGifGetExtensionNext(gif, &block) == GIF_OK) {
            }
            continue;
        }
        if (DGifGetImageHeader(gif) != GIF_OK) break;
        std::vector<GifPixelType> line(static_cast<std::size_t>(gif->Image.Width));
        sum = 0;
        for (int y = 0; y < gif->Image.Height; ++y) {
            if (DGifGetLine(gif, line.data(), gif->Image.Width) != GIF_OK) {
                sum = -1;
                break;
            }
            sum += line[static_cast<std::size_t>(y) % line.size()];
        }
        break;
    }
    DGifCloseFile(gif, &error);
    return sum;
}

PictureResult decodeFromMemory(const QByteArray& bytes, GifFrameDecoder decodeGif) {
    Memory memory{&bytes};
    return decodeGif(GifByteSource{&memory, readMemory});
}

// A picture's size and pixels as one number, so that the pictures need not outlive their timing.
std::uint64_t fingerprint(const PictureResult& result) {
    std::uint64_t hash = 1469598103934665603ull ^ std::uint64_t(result.error);
    auto mix = [&hash](std::uint64_t value) { hash = (hash ^ value) * 1099511628211ull; };
    mix(std::uint64_t(result.picture.width()));
    mix(std::uint64_t(result.picture.height()));
    std::vector<uchar> scratch(std::size_t(Picture::rowBytes(result.picture.width())));
    for (int y = 0; y < result.picture.height(); ++y) {
        const uchar* row = result.picture.row(y, scratch.data());
        for (int x = 0; x < result.picture.width() * 3; ++x) mix(row[x]);
    }
    return hash;
}

// Child mode "decoders": every file decoded from memory by the three decoders
// in turn, each picture released before the next decoder runs (as the
// conversion run releases each picture once it is written), then a canvas of
// the picture's size allocated and whitened alone (index 3). Prints per file
// and decoder: decoder index, nanoseconds; and a last line "check FILES MISMATCHES".
int runDecoders(const QString& inFolder) {
    int mismatches = 0;
    const QStringList gifs = gifsOf(inFolder);
    for (qsizetype i = 0; i < gifs.size(); ++i) {
        QFile file(gifs[i]);
        if (!file.open(QIODevice::ReadOnly)) return 1;
        const QByteArray bytes = file.readAll();
        std::uint64_t ours = 0;
        std::uint64_t theirs = 0;
        QSize size;
        bool failed = false;
        for (int k = 0; k < 3; ++k) {
            const int decoder = static_cast<int>((i + k) % 3);
            PictureResult result;
            const std::int64_t start = cpuNanoseconds();
            if (decoder == 0) result = decodeFromMemory(bytes, DecodeGifFirstFrame);
            if (decoder == 1 && giflibLines(bytes) < 0) failed = true;
            if (decoder == 2) result = decodeFromMemory(bytes, DecodeGifFirstFrameWithGiflib);
            const std::int64_t ns = cpuNanoseconds() - start;
            std::printf("%d %lld\n", decoder, static_cast<long long>(ns));
            if (decoder == 0) {
                ours = fingerprint(result);
                size = result.picture.size();
                failed = failed || result.error != PictureError::None;
            }
            if (decoder == 2) theirs = fingerprint(result);
        }
        // The canvas alone: allocated and whitened, at the size ours gave.
        {
            const std::int64_t start = cpuNanoseconds();
            QImage canvas(size, QImage::Format_RGB888);
            canvas.fill(Qt::white);
            const std::int64_t ns = cpuNanoseconds() - start;
            std::printf("3 %lld\n", static_cast<long long>(ns));
        }
        if (failed || ours != theirs) {
            ++mismatches;
            std::fprintf(stderr, "%s: failed or differs from giflib's\n", qPrintable(gifs[i]));
        }
    }
    std::printf("check %lld %d\n", static_cast<long long>(gifs.size()), mismatches);
    return 0;
}

// Child mode: converts one set with one in-process method, printing one line
// per file: nanoseconds and 1 or 0.
int runChild(const QString& method, const QString& inFolder, const QString& outFolder) {
    QDir().mkpath(outFolder);
    for (const QString& gif : gifsOf(inFolder)) {
        const QString jpeg = jpegName(outFolder, gif);
        const std::int64_t start = cpuNanoseconds();
        const bool ok = method == QLatin1String("core")          ? coreConvert(gif, jpeg)
                        : method == QLatin1String("core-giflib") ? coreConvert(gif, jpeg, DecodeGifFirstFrameWithGiflib)
                        : method == QLatin1String("floor")       ? floorConvert(gif, jpeg, false)
                                                                 : floorConvert(gif, jpeg, true);
        const std::int64_t ns = cpuNanoseconds() - start;
        std::printf("%lld %d\n", static_cast<long long>(ns), ok ? 1 : 0);
    }
    return 0;
}

struct Figures {
    std::vector<double> seconds;  // per file
    double total = 0;
    long long bytes = 0;
    long peakKb = 0;
    int failed = 0;
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

long long folderBytes(const QString& folder) {
    long long bytes = 0;
    for (const QFileInfo& info : QDir(folder).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files)) {
        bytes += info.size();
    }
    return bytes;
}

Figures measureInProcess(const std::string& self, const QString& method, const QString& in, const QString& out) {
    QDir(out).removeRecursively();
    const Spawned child = SpawnAndWait({self, "--child", method.toStdString(), in.toStdString(), out.toStdString()});
    Figures figures;
    const QStringList lines = QString::fromStdString(child.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList parts = line.split(QLatin1Char(' '));
        figures.seconds.push_back(parts[0].toDouble() / 1e9);
        if (parts.value(1) != QLatin1String("1")) ++figures.failed;
    }
    figures.total = std::accumulate(figures.seconds.begin(), figures.seconds.end(), 0.0);
    figures.bytes = folderBytes(out);
    figures.peakKb = child.peakKb;
    return figures;
}

// gm mogrify puts each output under -output-directory plus the input's own
// path, so it runs inside the set's folder on bare file names.
Figures measureGm(const QString& in, const QString& out, bool batch) {
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    Figures figures;
    const std::string folder = QFileInfo(in).absoluteFilePath().toStdString();
    const std::vector<std::string> head = {
        "gm",      "mogrify", "-output-directory", QFileInfo(out).absoluteFilePath().toStdString(),
        "-format", "jpg",     "-quality",          std::to_string(kQuality)};
    const QStringList gifs = gifsOf(in);
    if (batch) {
        std::vector<std::string> args = head;
        for (const QString& gif : gifs) args.push_back(QFileInfo(gif).fileName().toStdString() + "[0]");
        const Spawned run = SpawnAndWait(args, {}, folder);
        figures.total = run.cpuSeconds;
        figures.peakKb = run.peakKb;
        if (run.status != 0) figures.failed = 1;
    } else {
        for (const QString& gif : gifs) {
            std::vector<std::string> args = head;
            args.push_back(QFileInfo(gif).fileName().toStdString() + "[0]");
            const Spawned run = SpawnAndWait(args, {}, folder);
            figures.seconds.push_back(run.cpuSeconds);
            figures.peakKb = std::max(figures.peakKb, run.peakKb);
            if (run.status != 0) ++figures.failed;
        }
        figures.total = std::accumulate(figures.seconds.begin(), figures.seconds.end(), 0.0);
    }
    figures.bytes = folderBytes(out);
    return figures;
}

// gm's own start-up, measured on a 1x1 GIF, so per-file figures can be shown without it.
double gmStartup(const QString& scratch) {
    QDir().mkpath(scratch);
    const QString tiny = scratch + QStringLiteral("/tiny.gif");
    QFile file(tiny);
    file.open(QIODevice::WriteOnly);
    file.write(
        QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff,\x00\x00\x00\x00\x01\x00\x01\x00"
                   "\x00\x02\x02\x44\x01\x00;",
                   35));
    file.close();
    std::vector<double> times;
    for (int i = 0; i < 15; ++i) {
        times.push_back(
            SpawnAndWait({"gm", "mogrify", "-output-directory", QFileInfo(scratch).absoluteFilePath().toStdString(),
                          "-format", "jpg", "-quality", "75", "tiny.gif[0]"},
                         {}, QFileInfo(scratch).absoluteFilePath().toStdString())
                .cpuSeconds);
    }
    return median(times);
}

// Child mode "interleaved": every file with all three in-process methods in
// turn (the order rotating from file to file), so that a change in the
// machine's load touches them alike. Prints: method index, nanoseconds.
// Child mode "before-after": every file converted by the core with giflib's
// decoder and with ours, in turn. Prints: 0 (giflib) or 1 (ours), nanoseconds.
int runBeforeAfter(const QString& inFolder, const QString& outFolder) {
    for (const char* method : {"core-giflib", "core"}) QDir().mkpath(outFolder + QLatin1Char('/') + method);
    const QStringList gifs = gifsOf(inFolder);
    for (qsizetype i = 0; i < gifs.size(); ++i) {
        for (int k = 0; k < 2; ++k) {
            const int method = static_cast<int>((i + k) % 2);
            const QString folder = outFolder + QLatin1Char('/') + QLatin1String(method == 0 ? "core-giflib" : "core");
            const std::int64_t start = cpuNanoseconds();
            coreConvert(gifs[i], jpegName(folder, gifs[i]),
                        method == 0 ? DecodeGifFirstFrameWithGiflib : DecodeGifFirstFrame);
            const std::int64_t ns = cpuNanoseconds() - start;
            std::printf("%d %lld\n", method, static_cast<long long>(ns));
        }
    }
    return 0;
}

int runInterleaved(const QString& inFolder, const QString& outFolder) {
    for (const char* method : {"floor", "floor-opt", "core"}) QDir().mkpath(outFolder + QLatin1Char('/') + method);
    const QStringList gifs = gifsOf(inFolder);
    for (qsizetype i = 0; i < gifs.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            const int method = static_cast<int>((i + k) % 3);
            const QString jpeg = jpegName(outFolder + QLatin1Char('/') +
                                              QLatin1String(method == 0   ? "floor"
                                                            : method == 1 ? "floor-opt"
                                                                          : "core"),
                                          gifs[i]);
            const std::int64_t start = cpuNanoseconds();
            if (method == 0) floorConvert(gifs[i], jpeg, false);
            if (method == 1) floorConvert(gifs[i], jpeg, true);
            if (method == 2) coreConvert(gifs[i], jpeg);
            const std::int64_t ns = cpuNanoseconds() - start;
            std::printf("%d %lld\n", method, static_cast<long long>(ns));
        }
    }
    return 0;
}

void printInterleaved(const std::string& self, const QString& in, const QString& out) {
    QDir(out).removeRecursively();
    const Spawned child = SpawnAndWait({self, "--child", "interleaved", in.toStdString(), out.toStdString()});
    std::vector<double> seconds[3];
    for (const QString& line : QString::fromStdString(child.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(QLatin1Char(' '));
        seconds[parts[0].toInt()].push_back(parts[1].toDouble() / 1e9);
    }
    double totals[3];
    for (int m = 0; m < 3; ++m) totals[m] = std::accumulate(seconds[m].begin(), seconds[m].end(), 0.0);
    const double medians[3] = {median(seconds[0]), median(seconds[1]), median(seconds[2])};
    std::printf(
        "  interleaved in one process: median floor %.3f ms, floor-opt %.3f ms, core %.3f ms; "
        "core/floor-opt median %.3f total %.3f; core/floor median %.3f total %.3f\n",
        medians[0] * 1e3, medians[1] * 1e3, medians[2] * 1e3, medians[2] / medians[1], totals[2] / totals[1],
        medians[2] / medians[0], totals[2] / totals[0]);
}

// The core before (giflib's decoder) and after (ours), each in a child of its own and interleaved in one.
void printBeforeAfter(const std::string& self, const Figures& before, const Figures& after, const QString& in,
                      const QString& out) {
    std::printf(
        "  core-giflib median %9.3f ms  total %9.3f s  peak %8.1f MiB  failed %d\n"
        "  core        median %9.3f ms  total %9.3f s  peak %8.1f MiB  failed %d\n"
        "  core / core-giflib: median %.3f, total %.3f, peak %.3f\n",
        median(before.seconds) * 1e3, before.total, before.peakKb / 1024.0, before.failed, median(after.seconds) * 1e3,
        after.total, after.peakKb / 1024.0, after.failed, median(after.seconds) / median(before.seconds),
        after.total / before.total, double(after.peakKb) / double(before.peakKb));
    QDir(out).removeRecursively();
    const Spawned child = SpawnAndWait({self, "--child", "before-after", in.toStdString(), out.toStdString()});
    std::vector<double> seconds[2];
    for (const QString& line : QString::fromStdString(child.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(QLatin1Char(' '));
        seconds[parts[0].toInt()].push_back(parts[1].toDouble() / 1e9);
    }
    const double totals[2] = {std::accumulate(seconds[0].begin(), seconds[0].end(), 0.0),
                              std::accumulate(seconds[1].begin(), seconds[1].end(), 0.0)};
    std::printf(
        "  interleaved in one process: median core-giflib %.3f ms, core %.3f ms; core / core-giflib median %.3f, "
        "total %.3f\n",
        median(seconds[0]) * 1e3, median(seconds[1]) * 1e3, median(seconds[1]) / median(seconds[0]),
        totals[1] / totals[0]);
}

// A JPEG file's pixel size, from its frame header.
QSize jpegSize(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QSize();
    const QByteArray d = file.read(1 << 16);
    auto at = [&](qsizetype i) { return i < d.size() ? int(uchar(d[i])) : 0; };
    for (qsizetype i = 2; i + 9 < d.size() && at(i) == 0xFF;) {
        const int marker = at(i + 1);
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            return QSize((at(i + 7) << 8) | at(i + 8), (at(i + 5) << 8) | at(i + 6));
        }
        i += 2 + ((at(i + 2) << 8) | at(i + 3));
    }
    return QSize();
}

// Bytes of the files where both wrote a picture of the same size (gm writes
// only the first frame's rectangle when it does not cover the screen).
void printComparableBytes(const QString& coreFolder, const QString& gmFolder) {
    long long coreBytes = 0, gmBytes = 0;
    int files = 0, other = 0;
    for (const QFileInfo& info : QDir(coreFolder).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files)) {
        const QString theirs = gmFolder + QLatin1Char('/') + info.fileName();
        if (!QFileInfo::exists(theirs)) continue;
        if (jpegSize(info.filePath()) != jpegSize(theirs)) {
            ++other;
            continue;
        }
        ++files;
        coreBytes += info.size();
        gmBytes += QFileInfo(theirs).size();
    }
    std::printf("  same picture size in %d files (%d differ): core %lld bytes, gm %lld bytes, ratio %.4f\n", files,
                other, coreBytes, gmBytes, double(coreBytes) / double(std::max(1LL, gmBytes)));
}

// The decoders' figures for one set.
void printDecoders(const std::string& self, const QString& in) {
    const Spawned child = SpawnAndWait({self, "--child", "decoders", in.toStdString(), "-"});
    std::vector<double> seconds[4];
    QString check;
    for (const QString& line : QString::fromStdString(child.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts[0] == QLatin1String("check")) {
            check = QStringLiteral("%1 files, %2 failed or differ between ours and giflib").arg(parts[1], parts[2]);
            continue;
        }
        seconds[parts[0].toInt()].push_back(parts[1].toDouble() / 1e9);
    }
    double totals[4];
    double medians[4];
    for (int d = 0; d < 4; ++d) {
        totals[d] = std::accumulate(seconds[d].begin(), seconds[d].end(), 0.0);
        medians[d] = median(seconds[d]);
    }
    // Ours with the cost of its canvas's memory taken out, file by file.
    std::vector<double> withoutCanvas;
    for (std::size_t i = 0; i < seconds[0].size() && i < seconds[3].size(); ++i) {
        withoutCanvas.push_back(std::max(0.0, seconds[0][i] - seconds[3][i]));
    }
    const double bareTotal = std::accumulate(withoutCanvas.begin(), withoutCanvas.end(), 0.0);
    std::printf(
        "  decoders alone (from memory, interleaved): median ours %.3f ms, giflib-lines %.3f ms, giflib %.3f ms, "
        "canvas alone %.3f ms; totals %.3f s, %.3f s, %.3f s, %.3f s\n",
        medians[0] * 1e3, medians[1] * 1e3, medians[2] * 1e3, medians[3] * 1e3, totals[0], totals[1], totals[2],
        totals[3]);
    std::printf(
        "  giflib-lines / ours: median %.2fx, total %.2fx; giflib / ours: median %.2fx, total %.2fx; "
        "giflib-lines / (ours - canvas alone): median %.2fx, total %.2fx\n  check: %s\n",
        medians[1] / medians[0], totals[1] / totals[0], medians[2] / medians[0], totals[2] / totals[0],
        medians[1] / median(withoutCanvas), totals[1] / bareTotal, qPrintable(check));
}

void printRow(const char* method, const Figures& f, const Figures& floor, const Figures& floorOpt) {
    const double med = median(f.seconds);
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf(
        "  %-10s median %9.3f ms  total %9.3f s  x floor %5.2f (total %5.2f)  x floor-opt %5.2f (total %5.2f)"
        "  bytes %11lld  peak %8.1f MiB  failed %d\n",
        method, med * 1e3, f.total, ratio(med, median(floor.seconds)), ratio(f.total, floor.total),
        ratio(med, median(floorOpt.seconds)), ratio(f.total, floorOpt.total), f.bytes, f.peakKb / 1024.0, f.failed);
}

}  // namespace

int main(int argc, char* argv[]) {
    UseLinkedImageReaders();
    if (argc >= 5 && std::strcmp(argv[1], "--child") == 0 && std::strcmp(argv[2], "decoders") == 0) {
        return runDecoders(QString::fromLocal8Bit(argv[3]));
    }
    if (argc >= 5 && std::strcmp(argv[1], "--child") == 0 && std::strcmp(argv[2], "before-after") == 0) {
        return runBeforeAfter(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    }
    if (argc >= 5 && std::strcmp(argv[1], "--child") == 0 && std::strcmp(argv[2], "interleaved") == 0) {
        return runInterleaved(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    }
    if (argc >= 5 && std::strcmp(argv[1], "--child") == 0) {
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                        QString::fromLocal8Bit(argv[4]));
    }
    const bool decodersOnly = argc >= 2 && std::strcmp(argv[1], "--decoders") == 0;
    if (decodersOnly) {
        --argc;
        ++argv;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s [--decoders] CORPUS OUTPUT [small|photos|large ...]\n", argv[0]);
        return 2;
    }
    const std::string self = "/proc/self/exe";
    char selfPath[4096];
    const ssize_t length = readlink(self.c_str(), selfPath, sizeof selfPath - 1);
    if (length <= 0) return 2;
    selfPath[length] = '\0';
    const QString corpus = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    QStringList sets;
    for (int i = 3; i < argc; ++i) sets << QString::fromLocal8Bit(argv[i]);
    if (sets.isEmpty()) sets = {QStringLiteral("small"), QStringLiteral("photos"), QStringLiteral("large")};

    const double startup = decodersOnly ? 0.0 : gmStartup(output + QStringLiteral("/gm-startup"));
    std::printf("quality %d; times are CPU time (user + system)", kQuality);
    if (!decodersOnly)
        std::printf("; gm start-up on a 1x1 GIF: %.3f ms (included in gm's per-file times)", startup * 1e3);
    std::printf("\n");
    for (const QString& set : sets) {
        const QString in = corpus + QLatin1Char('/') + set;
        const int count = static_cast<int>(gifsOf(in).size());
        // Read every file once so that no method pays for the first read from disk.
        for (const QString& gif : gifsOf(in)) {
            QFile f(gif);
            if (f.open(QIODevice::ReadOnly)) f.readAll();
        }
        const Figures coreGiflib =
            measureInProcess(selfPath, QStringLiteral("core-giflib"), in, output + "/core-giflib/" + set);
        const Figures core = measureInProcess(selfPath, QStringLiteral("core"), in, output + "/core/" + set);
        std::printf("\nset %s: %d files\n", qPrintable(set), count);
        printBeforeAfter(selfPath, coreGiflib, core, in, output + "/before-after/" + set);
        printDecoders(selfPath, in);
        std::fflush(stdout);
        if (decodersOnly) continue;

        const Figures floor = measureInProcess(selfPath, QStringLiteral("floor"), in, output + "/floor/" + set);
        const Figures floorOpt =
            measureInProcess(selfPath, QStringLiteral("floor-opt"), in, output + "/floor-opt/" + set);
        const Figures gm = measureGm(in, output + "/gm/" + set, false);
        const Figures gmBatch = measureGm(in, output + "/gm-batch/" + set, true);

        printRow("floor", floor, floor, floorOpt);
        printRow("floor-opt", floorOpt, floor, floorOpt);
        printRow("core", core, floor, floorOpt);
        printRow("gm", gm, floor, floorOpt);
        printRow("gm-batch", gmBatch, floor, floorOpt);
        printInterleaved(selfPath, in, output + "/interleaved/" + set);
        printComparableBytes(output + "/core/" + set, output + "/gm/" + set);
        std::printf("  gm per file without its start-up: median %.3f ms\n", (median(gm.seconds) - startup) * 1e3);
        std::printf(
            "  core / floor-opt: median %.3f, total %.3f; core bytes / gm bytes %.3f; "
            "core peak / floor peak %.3f, / floor-opt peak %.3f\n",
            median(core.seconds) / median(floorOpt.seconds), core.total / floorOpt.total,
            double(core.bytes) / double(std::max(1LL, gm.bytes)), double(core.peakKb) / floor.peakKb,
            double(core.peakKb) / floorOpt.peakKb);
        std::fflush(stdout);
    }
    return 0;
}
