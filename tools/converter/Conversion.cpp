#include "Conversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace converter {

namespace {

// Enough of the file's start for every signature DecoderFor knows.
constexpr std::size_t kSignatureBytes = 32;

constexpr char kUsage[] = "usage: ombrelle-convert -out gif [-i] [-dither] [-colors N] -o - - <PICTURE >GIF";

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Reads up to count bytes into buffer; fewer only at the end of the file.
std::size_t readUpTo(int fd, unsigned char* buffer, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, buffer + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ConvertError(systemError("cannot read the picture"));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace

std::optional<Options> ParseArguments(int argc, char** argv, std::string& error) {
    if (argc < 2) {
        error = kUsage;
        return std::nullopt;
    }
    Options options;
    bool formatGiven = false;
    bool outputGiven = false;
    const int last = argc - 1;
    for (int i = 1; i < last; ++i) {
        const std::string_view argument = argv[i];
        const bool hasValue = i + 1 < last;
        if (argument == "-out" && hasValue) {
            const std::string_view format = argv[++i];
            if (format != "gif" && format != "GIF") {
                error = "only -out gif is written";
                return std::nullopt;
            }
            formatGiven = true;
        } else if (argument == "-i") {
            options.interlace = true;
        } else if (argument == "-dither") {
            options.dither = true;
        } else if (argument == "-colors" && hasValue) {
            const std::string value = argv[++i];
            char* end = nullptr;
            errno = 0;
            const long colors = std::strtol(value.c_str(), &end, 10);
            if (errno != 0 || end == value.c_str() || *end != '\0' || colors < 2 || colors > 256) {
                error = "-colors takes a number from 2 to 256";
                return std::nullopt;
            }
            options.colors = static_cast<unsigned>(colors);
        } else if (argument == "-o" && hasValue) {
            if (std::string_view(argv[++i]) != "-") {
                error = "the GIF goes to the standard output (-o -): the converter opens no file by its name";
                return std::nullopt;
            }
            outputGiven = true;
        } else {
            error = "unknown option " + std::string(argument);
            return std::nullopt;
        }
    }
    if (std::string_view(argv[last]) != "-") {
        error = "the picture comes on the standard input (-): the converter opens no file by its name";
        return std::nullopt;
    }
    if (!formatGiven || !outputGiven) {
        error = kUsage;
        return std::nullopt;
    }
    return options;
}

void ApplyPictureLimits() {
    MagickLib::SetMagickResourceLimit(MagickLib::PixelsResource, kMaxPixels);
    MagickLib::SetMagickResourceLimit(MagickLib::MemoryResource, kMemoryLimitBytes);
    MagickLib::SetMagickResourceLimit(MagickLib::MapResource, kMemoryLimitBytes);
    // The pixel cache stays in memory: a hostile picture never fills a disk.
    MagickLib::SetMagickResourceLimit(MagickLib::DiskResource, 0);
}

std::optional<std::string> DecoderFor(std::string_view bytes) {
    const auto startsWith = [&](std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; };
    using namespace std::string_view_literals;
    if (startsWith("GIF87a"sv) || startsWith("GIF89a"sv)) return "GIF";
    if (startsWith("\x89PNG\r\n\x1a\n"sv)) return "PNG";
    if (startsWith("\xff\xd8\xff"sv)) return "JPEG";
    if (startsWith("BM"sv) && bytes.size() >= 26) return "BMP";
    if (startsWith("II*\0"sv) || startsWith("MM\0*"sv)) return "TIFF";
    if (startsWith("RIFF"sv) && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP"sv) return "WEBP";
    if (bytes.size() >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7' &&
        std::strchr(" \t\r\n#", bytes[2]) != nullptr && bytes[2] != '\0')
        return "PNM";
    if (startsWith("\0\0\1\0"sv) && bytes.size() >= 6 && (bytes[4] != '\0' || bytes[5] != '\0')) return "ICO";
    return std::nullopt;
}

// Only a regular file is read, so nothing blocks on a FIFO or a device, and the
// file is looked at before it is read on: a file of no format the converter
// reads costs only its first bytes.
Input ReadInput(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw ConvertError(systemError("cannot read the picture"));
    if (!S_ISREG(info.st_mode)) throw ConvertError("the picture is not a regular file");
    if (info.st_size > kMaxInputBytes) throw ConvertError("the picture is too large a file");

    unsigned char head[kSignatureBytes];
    const std::size_t headLength = readUpTo(fd, head, sizeof head);
    const std::optional<std::string> decoder =
        DecoderFor(std::string_view(reinterpret_cast<const char*>(head), headLength));
    if (!decoder) throw ConvertError("not a picture format the converter reads");

    // The size the file had when it was opened, and one byte more to notice a
    // file that grew past the limit since.
    const std::size_t expected = static_cast<std::size_t>(std::max<off_t>(info.st_size, off_t(headLength)));
    const std::size_t capacity = std::min<std::size_t>(expected + 1, static_cast<std::size_t>(kMaxInputBytes) + 1);
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[capacity]);
    std::memcpy(bytes.get(), head, headLength);
    const std::size_t length = headLength + readUpTo(fd, bytes.get() + headLength, capacity - headLength);
    if (length > static_cast<std::size_t>(kMaxInputBytes)) throw ConvertError("the picture is too large a file");
    // A file that grew while it was read: the rest is not this picture's.
    if (length == capacity) throw ConvertError("the picture changed while it was read");
    Input input;
    input.blob.updateNoCopy(bytes.release(), length, Magick::Blob::NewAllocator);
    input.decoder = *decoder;
    return input;
}

Magick::Blob ConvertToGif(const Input& input, const Options& options) {
    Magick::Image picture;
    picture.subImage(0);  // the first frame only, never the rest of an animation
    picture.subRange(1);
    picture.magick(input.decoder);
    try {
        picture.read(input.blob);
    } catch (const Magick::WarningCorruptImage& warning) {
        // Part of the picture is missing or damaged: a partial picture is no result.
        throw ConvertError(std::string("corrupt picture: ") + warning.what());
    } catch (const Magick::Warning& warning) {
        // GraphicsMagick's JPEG reader turns libjpeg's errors into warnings once
        // part of the picture is read, and such a warning hides the corrupt-data
        // warnings before it; every libjpeg warning is about the data. In other
        // formats a warning (an odd profile, an unknown tag) leaves a whole picture.
        if (input.decoder == "JPEG") throw ConvertError(std::string("corrupt picture: ") + warning.what());
    }
    if (!picture.isValid() || picture.columns() == 0 || picture.rows() == 0)
        throw ConvertError("the picture could not be read");
    if (static_cast<std::int64_t>(picture.columns()) * picture.rows() > kMaxPixels)
        throw ConvertError("the picture has too many pixels");

    picture.quantizeColors(options.colors);
    picture.quantizeDither(options.dither);
    picture.quantize();
    picture.interlaceType(options.interlace ? Magick::LineInterlace : Magick::NoInterlace);
    picture.magick("GIF");
    Magick::Blob gif;
    picture.write(&gif);
    if (gif.length() == 0) throw ConvertError("the GIF could not be made");
    return gif;
}

void WriteAll(int fd, const Magick::Blob& gif) {
    const char* data = static_cast<const char*>(gif.data());
    std::size_t left = gif.length();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw ConvertError(systemError("cannot write the GIF"));
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace converter
