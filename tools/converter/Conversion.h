// The converter's work, apart from its process: the command line, the input
// read from a descriptor and checked by its signature, the GIF made by
// GraphicsMagick, and the GIF written to a descriptor. ombrelle-convert runs
// these in order around its confinement; the tests' probe runs them too.
#pragma once

#include <Magick++.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace converter {

// The threshold at which Pillow refuses a decompression bomb.
inline constexpr std::int64_t kMaxPixels = 178'956'970;
inline constexpr std::int64_t kMemoryLimitBytes = std::int64_t{2} << 30;
// No supported picture within the pixel limit comes near this; a bigger input
// is refused before it is read.
inline constexpr std::int64_t kMaxInputBytes = std::int64_t{1} << 30;
// The largest file the converter may write: a GIF of kMaxPixels pixels takes
// less, so only a converter gone wrong reaches it.
inline constexpr std::int64_t kMaxOutputBytes = std::int64_t{1} << 30;

struct ConvertError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    unsigned colors = 256;
    bool interlace = false;
    bool dither = false;
};

// Parses "-out gif [-i] [-dither] [-colors N] -o - -". The picture comes on
// descriptor 0 and the GIF goes to descriptor 1: "-" is the only name taken
// for either, so that no name from a list is ever opened here.
std::optional<Options> ParseArguments(int argc, char** argv, std::string& error);

// GraphicsMagick's limits: pixels, memory, no disk for its pixel cache.
void ApplyPictureLimits();

// The input's bytes and the decoder their signature asks for.
struct Input {
    Magick::Blob blob;
    std::string decoder;
};

// Reads the regular file open at fd: its first bytes pick the decoder among
// the raster formats the converter accepts (nothing else is handed to
// GraphicsMagick), then the rest is read, never more than kMaxInputBytes.
Input ReadInput(int fd);

// The decoder for the bytes by their signature, or none.
std::optional<std::string> DecoderFor(std::string_view bytes);

// The first frame of the input as a GIF of at most options.colors colours.
Magick::Blob ConvertToGif(const Input& input, const Options& options);

// Writes all of the bytes to fd.
void WriteAll(int fd, const Magick::Blob& gif);

}  // namespace converter
