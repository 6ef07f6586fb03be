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
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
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

// The whole input file; only a regular file is read, and nothing blocks on a
// FIFO or a device named as input.
std::string readInput(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw ConvertError(systemError("cannot open", path));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw ConvertError("not a regular file: " + path);
    }
    if (info.st_size > kMaxInputBytes) {
        ::close(fd);
        throw ConvertError("input too large: " + path);
    }
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const std::string message = systemError("cannot read", path);
            ::close(fd);
            throw ConvertError(message);
        }
        if (got == 0) break;
        if (static_cast<off_t>(bytes.size()) + got > kMaxInputBytes) {
            ::close(fd);
            throw ConvertError("input too large: " + path);
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

Magick::Blob convertToGif(const std::string& bytes, const Options& options) {
    const std::optional<std::string> decoder = decoderFor(bytes);
    if (!decoder) throw ConvertError("not a picture format the converter reads");

    Magick::Image picture;
    picture.subImage(0);  // the first frame only, never the rest of an animation
    picture.subRange(1);
    picture.magick(*decoder);
    try {
        picture.read(Magick::Blob(bytes.data(), bytes.size()));
    } catch (const Magick::WarningCorruptImage& warning) {
        // Part of the picture is missing: a partial picture is no result.
        throw ConvertError(std::string("corrupt picture: ") + warning.what());
    } catch (const Magick::Warning&) {
        // Any other warning (an odd profile, an unknown tag) leaves a whole picture.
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
        const std::string bytes = readInput(options->input);
        const Magick::Blob gif = convertToGif(bytes, *options);
        writeAtomically(options->output, gif);
        return kConverted;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "ombrelle-convert: out of memory\n");
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "ombrelle-convert: %s\n", failure.what());
    }
    return kFailed;
}
