// ombrelle-convert: the fallback converter of Ombrelle. It reads one picture
// that the program's own loader refused and writes its first frame as an
// interlaced GIF of at most 256 dithered colours:
//
//     ombrelle-convert -out gif -i -dither -colors 256 -o - - <PICTURE >GIF
//     ombrelle-convert --confinement
//
// The picture comes on descriptor 0 and the GIF goes to descriptor 1, both
// opened by the program that starts it: the converter opens no file by a name
// it is given. On success it exits with 0 and has written the whole GIF; on
// any failure it exits with a non-zero code, says why on standard error, and
// what it wrote is not a result. --confinement says which layers of its
// confinement the running kernel grants, and exits.
//
// The input is outside data read by a large library, so the converter runs
// under limits (a pixel limit, 2 GiB of memory, two minutes of processor, a
// largest output), picks the decoder from the content among a fixed list of
// raster formats, and, once the library has started and before the first byte
// of the picture is read, confines itself (Confinement.h): no files, no
// network, no programs, no new processes, nothing but reading, decoding and
// writing on the descriptors it was given.
#include "Confinement.h"
#include "Conversion.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <string>

namespace {

constexpr unsigned kTimeLimitSeconds = 120;

enum ExitCode { kConverted = 0, kFailed = 1, kUsage = 2 };

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves terabytes of address space for its shadow memory;
// GraphicsMagick's own memory limit still holds in such a build.
constexpr bool kLimitAddressSpace = false;
#else
constexpr bool kLimitAddressSpace = true;
#endif

extern "C" void endOnTimeLimit(int) {
    static const char message[] = "ombrelle-convert: the time limit has passed\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(kFailed);
}

void applyProcessLimits() {
    const rlimit memory{static_cast<rlim_t>(converter::kMemoryLimitBytes),
                        static_cast<rlim_t>(converter::kMemoryLimitBytes)};
    if (kLimitAddressSpace) ::setrlimit(RLIMIT_AS, &memory);
    const rlimit cpu{kTimeLimitSeconds, kTimeLimitSeconds + 5};
    ::setrlimit(RLIMIT_CPU, &cpu);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const rlimit output{static_cast<rlim_t>(converter::kMaxOutputBytes),
                        static_cast<rlim_t>(converter::kMaxOutputBytes)};
    ::setrlimit(RLIMIT_FSIZE, &output);
    // Past that size a write fails and says so, rather than ending the process unexplained.
    ::signal(SIGXFSZ, SIG_IGN);

    struct sigaction action {};
    action.sa_handler = endOnTimeLimit;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGALRM, SIGXCPU}) ::sigaction(signal, &action, nullptr);
    ::alarm(kTimeLimitSeconds);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--confinement") {
        std::printf("%s\n", DescribeConfinement(AvailableConfinement()).c_str());
        return kConverted;
    }
    std::string error;
    const std::optional<converter::Options> options = converter::ParseArguments(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "ombrelle-convert: %s\n", error.c_str());
        return kUsage;
    }
    applyProcessLimits();
    int status = kFailed;
    try {
        Magick::InitializeMagick(argv[0]);
        converter::ApplyPictureLimits();
        Confine();
        const converter::Input input = converter::ReadInput(STDIN_FILENO);
        const Magick::Blob gif = converter::ConvertToGif(input, *options);
        converter::WriteAll(STDOUT_FILENO, gif);
        status = kConverted;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "ombrelle-convert: out of memory\n");
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "ombrelle-convert: %s\n", failure.what());
    }
    // Everything is written (the GIF and the messages unbuffered). Ending here
    // runs no library's clean-up inside the confinement, and in a sanitizer
    // build no leak check, which would need the /proc files it may not open.
    ::_exit(status);
}
