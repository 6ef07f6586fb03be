// ombrelle-convert: the fallback converter of Ombrelle. It reads one picture
// that the program's own loader refused and writes its first frame as an
// interlaced GIF of at most 256 dithered colours:
//
//     ombrelle-convert -out gif -i -dither -colors 256 -o OUTPUT INPUT
//
// On success it exits with 0 and OUTPUT holds the whole GIF. On any failure it
// exits with a non-zero code and writes nothing: the GIF goes to a temporary
// name beside OUTPUT and is renamed over it only once it is complete.
//
// The input is outside data, so the converter runs under limits of its own (a
// pixel limit, 2 GiB of memory, two minutes) and never lets GraphicsMagick
// interpret the names it is given: it reads the input's bytes itself, picks the
// decoder from the content among a fixed list of raster formats (no delegates,
// no vector or script formats, no "|command" or "format:" names), and writes
// the GIF's bytes itself.
#include <Magick++.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// The threshold at which Pillow refuses a decompression bomb.
constexpr std::int64_t kMaxPixels = 178'956'970;
constexpr std::int64_t kMemoryLimitBytes = std::int64_t{2} << 30;
constexpr unsigned kTimeLimitSeconds = 120;
// No supported picture within the pixel limit comes near this; a bigger input
// is refused before it is read.
constexpr off_t kMaxInputBytes = off_t{1} << 30;
// Enough of the file's start for every signature decoderFor knows.
constexpr std::size_t kSignatureBytes = 32;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves terabytes of address space for its shadow memory;
// GraphicsMagick's own memory limit still holds in such a build.
constexpr bool kLimitAddressSpace = false;
#else
constexpr bool kLimitAddressSpace = true;
#endif

enum ExitCode { kConverted = 0, kFailed = 1, kUsage = 2 };

struct ConvertError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::string output;
    std::string input;
    unsigned colors = 256;
    bool interlace = false;
    bool dither = false;
};

// Parses "-out gif -i -dither -colors N -o OUTPUT INPUT". The input is always
// the last argument, taken as a name whatever it begins with.
std::optional<Options> parseArguments(int argc, char** argv, std::string& error) {
    if (argc < 2) {
        error = "no input";
        return std::nullopt;
    }
    Options options;
    bool formatGiven = false;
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
            options.output = argv[++i];
        } else {
            error = "unknown option " + std::string(argument);
            return std::nullopt;
        }
    }
    options.input = argv[last];
    if (!formatGiven || options.output.empty() || options.input.empty()) {
        error = "usage: ombrelle-convert -out gif [-i] [-dither] [-colors N] -o OUTPUT INPUT";
        return std::nullopt;
    }
    return options;
}

// The temporary output while it is being written, so that a timeout or a
// termination signal can remove it. Only async-signal-safe calls touch it there.
char g_partialOutput[PATH_MAX + 16] = {};

extern "C" void removePartialOutputAndExit(int) {
    if (g_partialOutput[0] != '\0') ::unlink(g_partialOutput);
    ::_exit(kFailed);
}

void applyProcessLimits() {
    const rlimit memory{static_cast<rlim_t>(kMemoryLimitBytes), static_cast<rlim_t>(kMemoryLimitBytes)};
    if (kLimitAddressSpace) ::setrlimit(RLIMIT_AS, &memory);
    const rlimit cpu{kTimeLimitSeconds, kTimeLimitSeconds + 5};
    ::setrlimit(RLIMIT_CPU, &cpu);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);

    struct sigaction action {};
    action.sa_handler = removePartialOutputAndExit;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGALRM, SIGTERM, SIGINT, SIGHUP, SIGXCPU}) ::sigaction(signal, &action, nullptr);
    ::alarm(kTimeLimitSeconds);
}

void applyPictureLimits() {
    MagickLib::SetMagickResourceLimit(MagickLib::PixelsResource, kMaxPixels);
    MagickLib::SetMagickResourceLimit(MagickLib::MemoryResource, kMemoryLimitBytes);
    MagickLib::SetMagickResourceLimit(MagickLib::MapResource, kMemoryLimitBytes);
    // The pixel cache stays in memory: a hostile picture never fills a disk.
    MagickLib::SetMagickResourceLimit(MagickLib::DiskResource, 0);
}

// The decoder for the bytes, chosen by their signature among the raster
// formats the converter accepts; nothing else is handed to GraphicsMagick.
std::optional<std::string> decoderFor(std::string_view bytes) {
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

std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Reads up to count bytes into buffer; fewer only at the end of the file.
std::size_t readUpTo(int fd, unsigned char* buffer, std::size_t count, const std::string& path) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, buffer + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ConvertError(systemError("cannot read", path));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
};

// The input's bytes, held by the blob without a copy, and the decoder its first
// bytes ask for. Only a regular file is read, nothing blocks on a FIFO or a
// device named as input, and the file is looked at before it is read on: a
// file of no format the converter reads costs only its first bytes, and no
// more than the largest input accepted is ever read.
struct Input {
    Magick::Blob blob;
    std::string decoder;
};

Input readInput(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw ConvertError(systemError("cannot open", path));
    const FileCloser closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) throw ConvertError("not a regular file: " + path);
    if (info.st_size > kMaxInputBytes) throw ConvertError("input too large: " + path);

    unsigned char head[kSignatureBytes];
    const std::size_t headLength = readUpTo(fd, head, sizeof head, path);
    const std::optional<std::string> decoder =
        decoderFor(std::string_view(reinterpret_cast<const char*>(head), headLength));
    if (!decoder) throw ConvertError("not a picture format the converter reads");

    // The size the file had when it was opened, and one byte more to notice a
    // file that grew past the limit since.
    const std::size_t expected = static_cast<std::size_t>(std::max<off_t>(info.st_size, off_t(headLength)));
    const std::size_t capacity = std::min<std::size_t>(expected + 1, static_cast<std::size_t>(kMaxInputBytes) + 1);
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[capacity]);
    std::memcpy(bytes.get(), head, headLength);
    std::size_t length = headLength + readUpTo(fd, bytes.get() + headLength, capacity - headLength, path);
    if (length > static_cast<std::size_t>(kMaxInputBytes)) throw ConvertError("input too large: " + path);
    if (length == capacity) {
        // The file grew while it was read: the rest is not this picture's.
        throw ConvertError("the input changed while it was read: " + path);
    }
    Input input;
    input.blob.updateNoCopy(bytes.release(), length, Magick::Blob::NewAllocator);
    input.decoder = *decoder;
    return input;
}

Magick::Blob convertToGif(const Input& input, const Options& options) {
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
    if (gif.length() == 0) throw ConvertError("the GIF could not be written");
    return gif;
}

// Writes the bytes beside the output under a temporary name and renames them
// over it, so the output either is the whole GIF or is not touched at all.
void writeAtomically(const std::string& output, const Magick::Blob& gif) {
    const std::string pattern = output + ".partial-XXXXXX";
    if (pattern.size() >= sizeof g_partialOutput) throw ConvertError("output name too long: " + output);
    std::memcpy(g_partialOutput, pattern.c_str(), pattern.size() + 1);
    const int fd = ::mkstemp(g_partialOutput);
    if (fd < 0) {
        g_partialOutput[0] = '\0';
        throw ConvertError(systemError("cannot create a file beside", output));
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);

    const auto fail = [&](const std::string& message) {
        ::close(fd);
        ::unlink(g_partialOutput);
        g_partialOutput[0] = '\0';
        throw ConvertError(message);
    };
    const char* data = static_cast<const char*>(gif.data());
    std::size_t left = gif.length();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) fail(systemError("cannot write", output));
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (::close(fd) != 0) {
        const std::string message = systemError("cannot write", output);
        ::unlink(g_partialOutput);
        g_partialOutput[0] = '\0';
        throw ConvertError(message);
    }
    if (::rename(g_partialOutput, output.c_str()) != 0) {
        const std::string message = systemError("cannot write", output);
        ::unlink(g_partialOutput);
        g_partialOutput[0] = '\0';
        throw ConvertError(message);
    }
    g_partialOutput[0] = '\0';
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const std::optional<Options> options = parseArguments(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "ombrelle-convert: %s\n", error.c_str());
        return kUsage;
    }
    applyProcessLimits();
    try {
        Magick::InitializeMagick(argv[0]);
        applyPictureLimits();
        const Input input = readInput(options->input);
        const Magick::Blob gif = convertToGif(input, *options);
        writeAtomically(options->output, gif);
        return kConverted;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "ombrelle-convert: out of memory\n");
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "ombrelle-convert: %s\n", failure.what());
    }
    return kFailed;
}
