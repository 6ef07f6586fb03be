// confinement-probe: confines itself as ombrelle-convert does, with the same
// function, and then tries one thing. The confinement tests run it once per
// case and look at how it ended.
//
//     confinement-probe [--unconfined] [--without-landlock] [--without-seccomp] ACTION ARGUMENT
//
//     open FILE        reads the file
//     create FILE      creates the file
//     connect PORT     connects a TCP socket to 127.0.0.1:PORT
//     execve PROGRAM   runs the program
//     decode FORMAT    hands the bytes on standard input to GraphicsMagick's
//                      FORMAT coder, past the signature check of the converter,
//                      and writes the GIF it makes to standard output
//     hold -           writes "ready PID" to standard output and waits, with
//                      SIGTERM ignored as a library that catches it would,
//                      until something ends it
//
// The first line on standard error names the layers in force. Exit status: 0
// when the thing was done, 3 when it was refused (the reason on standard
// error), 2 for a wrong command line; a seccomp filter ends it with SIGSYS.
#include "Confinement.h"
#include "Conversion.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kDone = 0;
constexpr int kUsage = 2;
constexpr int kRefused = 3;

int refused(const char* what) {
    std::fprintf(stderr, "refused: %s: %s\n", what, std::strerror(errno));
    return kRefused;
}

int openFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return refused("open");
    char buffer[64];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return got < 0 ? refused("read") : kDone;
}

int createFile(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return refused("create");
    ::close(fd);
    return kDone;
}

int connectTo(const char* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return refused("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::close(fd);
    errno = error;
    return connected != 0 ? refused("connect") : kDone;
}

int runProgram(const char* program) {
    char* const arguments[] = {const_cast<char*>(program), nullptr};
    char* const environment[] = {nullptr};
    ::execve(program, arguments, environment);
    return refused("execve");
}

// The converter's own read and conversion, with the decoder named instead of
// taken from the signature: the way a flaw in the signature check would go.
int decodeAs(const char* format) {
    std::vector<unsigned char> bytes;
    unsigned char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0) return refused("read");
        if (got == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    converter::Input input;
    input.blob.update(bytes.data(), bytes.size());
    input.decoder = format;
    try {
        converter::WriteAll(STDOUT_FILENO, converter::ConvertToGif(input, converter::Options{}));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "refused: %s\n", failure.what());
        return kRefused;
    }
    return kDone;
}

// Stands for a converter at long work whose library keeps it from ending on SIGTERM.
int hold() {
    ::signal(SIGTERM, SIG_IGN);
    std::printf("ready %d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    ConfinementOptions options;
    bool confined = true;
    int i = 1;
    for (; i < argc && std::string_view(argv[i]).substr(0, 2) == "--"; ++i) {
        const std::string_view option = argv[i];
        if (option == "--unconfined") {
            confined = false;
        } else if (option == "--without-landlock") {
            options.landlock = false;
        } else if (option == "--without-seccomp") {
            options.seccomp = false;
        } else {
            return kUsage;
        }
    }
    if (argc - i != 2) return kUsage;
    const std::string_view action = argv[i];
    const char* argument = argv[i + 1];

    Magick::InitializeMagick(argv[0]);
    converter::ApplyPictureLimits();
    if (confined) {
        try {
            std::fprintf(stderr, "%s\n", DescribeConfinement(Confine(options)).c_str());
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "%s\n", failure.what());
            return kUsage;
        }
    } else {
        std::fprintf(stderr, "unconfined\n");
    }
    int status = kUsage;
    if (action == "open") status = openFile(argument);
    if (action == "create") status = createFile(argument);
    if (action == "connect") status = connectTo(argument);
    if (action == "execve") status = runProgram(argument);
    if (action == "decode") status = decodeAs(argument);
    if (action == "hold") status = hold();
    // As the converter ends: no clean-up or leak check inside the confinement.
    ::_exit(status);
}
