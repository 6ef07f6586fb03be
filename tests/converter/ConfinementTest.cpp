// The converter's confinement, applied by the probe with the converter's own
// function: what a flaw in a coder could try (read a file, create one in TEMP,
// connect to this machine, run a program, have GraphicsMagick read a file that
// a picture names) is refused or ends the process, with every layer and with
// each of Landlock and seccomp alone; unconfined, the same probe does it all,
// so that the refusals are the confinement's.
#include "Confinement.h"

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kDone = 0;
constexpr int kRefused = 3;

struct Ending {
    int exitCode = -1;  // -1 when a signal ended it
    int signal = 0;
    QByteArray out;
    QByteArray err;

    bool refusedOrKilled() const { return exitCode == kRefused || signal == SIGSYS; }
    std::string describe() const {
        return (signal != 0 ? "signal " + std::to_string(signal) : "exit " + std::to_string(exitCode)) + ": " +
               err.toStdString();
    }
};

class Confinement : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        // Open to every user: a probe started by root runs as nobody, and what
        // stops it must be the confinement, not the folder's permissions.
        ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0777), 0);
    }

    QString path(const QString& name) const { return folder.filePath(name); }

    Ending probe(const std::vector<std::string>& arguments, const QByteArray& input = QByteArray()) {
        const std::string program = OMBRELLE_BUILD_DIR "/confinement-probe";
        const QByteArray in = QFile::encodeName(path(QStringLiteral("probe.in")));
        const QByteArray out = QFile::encodeName(path(QStringLiteral("probe.out")));
        const QByteArray err = QFile::encodeName(path(QStringLiteral("probe.err")));
        QFile inputFile(QFile::decodeName(in));
        EXPECT_TRUE(inputFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        inputFile.write(input);
        inputFile.close();

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.constData(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        Ending ending;
        const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0);
        if (spawned != 0) return ending;
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status)) ending.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
        ending.out = readAll(QFile::decodeName(out));
        ending.err = readAll(QFile::decodeName(err));
        return ending;
    }

    static QByteArray readAll(const QString& name) {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir folder;
};

// A TCP server on 127.0.0.1 that accepts connections.
class LocalServer {
public:
    LocalServer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 8) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~LocalServer() {
        if (m_fd >= 0) ::close(m_fd);
    }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

struct Layers {
    const char* what;
    std::vector<std::string> options;
    bool landlock;
    bool seccomp;
};

// Every layer; Landlock alone; seccomp alone, as on a kernel without Landlock.
std::vector<Layers> layerSets() {
    return {{"every layer", {}, true, true},
            {"Landlock alone", {"--without-seccomp"}, true, false},
            {"seccomp alone (no Landlock)", {"--without-landlock"}, false, true}};
}

// Why a set of layers cannot be tried here, or empty.
std::string missing(const Layers& layers, const ConfinementLayers& kernel) {
    if (layers.landlock && !layers.seccomp && kernel.landlockAbi == 0) return "this kernel has no Landlock";
    if (layers.seccomp && !layers.landlock && !kernel.seccomp)
        return SeccompInThisBuild() ? "this kernel has no seccomp filter" : "seccomp is left out of sanitizer builds";
    return {};
}

TEST_F(Confinement, WhatAFlawedCoderCouldTryIsRefusedOrEndsTheProcess) {
    ASSERT_EQ(::mkdir(QFile::encodeName(path(QStringLiteral("temp"))).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path(QStringLiteral("temp"))).constData(), 0777), 0);
    QFile secret(path(QStringLiteral("secret")));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("a file of the user's");
    secret.close();
    ASSERT_TRUE(secret.setPermissions(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    LocalServer server;
    ASSERT_NE(server.port(), 0);

    struct Case {
        const char* what;
        std::vector<std::string> action;
        bool needsLandlockNetwork;  // Landlock refuses a connect from ABI 4 on
    };
    const std::string hostname = ::access("/etc/hostname", R_OK) == 0 ? "/etc/hostname" : "";
    std::vector<Case> cases = {
        {"open the user's file", {"open", QFile::encodeName(path(QStringLiteral("secret"))).toStdString()}, false},
        {"create a file in TEMP",
         {"create", QFile::encodeName(path(QStringLiteral("temp/made"))).toStdString()},
         false},
        {"connect to 127.0.0.1", {"connect", std::to_string(server.port())}, true},
        {"execve /bin/true", {"execve", "/bin/true"}, false},
    };
    if (!hostname.empty()) cases.insert(cases.begin(), {"open /etc/hostname", {"open", hostname}, false});

    for (const Case& c : cases) {
        const Ending free = probe({std::string("--unconfined"), c.action[0], c.action[1]});
        EXPECT_EQ(free.exitCode, kDone) << c.what << " should work unconfined: " << free.describe();
        QFile::remove(path(QStringLiteral("temp/made")));
    }

    const ConfinementLayers kernel = AvailableConfinement();
    for (const Layers& layers : layerSets()) {
        const std::string why = missing(layers, kernel);
        if (!why.empty()) {
            std::printf("[  NOTE    ] %s not tried: %s\n", layers.what, why.c_str());
            continue;
        }
        for (const Case& c : cases) {
            const bool landlockOnly = layers.landlock && !(layers.seccomp && kernel.seccomp);
            if (landlockOnly && c.needsLandlockNetwork && kernel.landlockAbi < 4) {
                std::printf("[  NOTE    ] %s, %s not tried: Landlock ABI %d has no network rules\n", layers.what,
                            c.what, kernel.landlockAbi);
                continue;
            }
            std::vector<std::string> arguments = layers.options;
            arguments.insert(arguments.end(), c.action.begin(), c.action.end());
            const Ending ending = probe(arguments);
            EXPECT_TRUE(ending.refusedOrKilled()) << layers.what << ", " << c.what << ": " << ending.describe();
            if (layers.seccomp && kernel.seccomp) {
                EXPECT_EQ(ending.signal, SIGSYS) << layers.what << ", " << c.what << ": " << ending.describe();
            }
            EXPECT_FALSE(QFile::exists(path(QStringLiteral("temp/made")))) << layers.what << ", " << c.what;
            // The first line says what is in force.
            const QByteArray said = ending.err.left(ending.err.indexOf('\n'));
            EXPECT_TRUE(said.startsWith("no-new-privileges yes")) << said.toStdString();
            EXPECT_EQ(said.contains("landlock no"), !layers.landlock) << said.toStdString();
            EXPECT_EQ(said.contains("seccomp yes"), layers.seccomp && kernel.seccomp) << said.toStdString();
        }
    }
}

// GraphicsMagick's MVG and SVG coders read the files a picture names. Handed
// such a picture past the converter's signature check, unconfined they show
// the named picture; confined, nothing outside is read: the process ends at the
// open, or the open is refused, and no GIF shows the named picture.
TEST_F(Confinement, PictureThatNamesAnotherFileCannotReadIt) {
    QImage green(4, 4, QImage::Format_RGB32);
    green.fill(QColor(0, 255, 0));
    const QString named = path(QStringLiteral("named.png"));
    ASSERT_TRUE(green.save(named, "PNG"));
    ASSERT_TRUE(QFile::setPermissions(named, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

    const auto showsTheNamedPicture = [](const Ending& ending) {
        const QImage gif = QImage::fromData(ending.out, "GIF");
        return ending.exitCode == kDone && !gif.isNull() && gif.pixelColor(1, 1) == QColor(0, 255, 0);
    };
    struct Case {
        const char* format;
        QByteArray content;
    };
    const auto mvg = [](const QString& file) {
        return QByteArrayLiteral("viewbox 0 0 4 4\nfill red\nrectangle 0,0 4,4\nimage Over 0,0 4,4 '") +
               QFile::encodeName(file) + QByteArrayLiteral("'\n");
    };
    const auto svg = [](const QString& file) {
        return QByteArrayLiteral(
                   "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                   "width=\"4\" height=\"4\"><rect width=\"4\" height=\"4\" fill=\"red\"/>"
                   "<image x=\"0\" y=\"0\" width=\"4\" height=\"4\" xlink:href=\"") +
               QFile::encodeName(file) + QByteArrayLiteral("\"/></svg>");
    };
    const std::vector<Case> cases = {{"MVG", mvg(named)}, {"SVG", svg(named)}};
    for (const Case& c : cases) {
        const Ending free = probe({"--unconfined", "decode", c.format}, c.content);
        ASSERT_TRUE(showsTheNamedPicture(free))
            << c.format << " should read the named file unconfined: " << free.describe();
    }

    const ConfinementLayers kernel = AvailableConfinement();
    std::vector<Case> confinedCases = cases;
    if (::access("/etc/hostname", R_OK) == 0) {
        confinedCases.push_back({"MVG", mvg(QStringLiteral("/etc/hostname"))});
        confinedCases.push_back({"SVG", svg(QStringLiteral("/etc/hostname"))});
    }
    for (const Layers& layers : layerSets()) {
        const std::string why = missing(layers, kernel);
        if (!why.empty()) {
            std::printf("[  NOTE    ] %s not tried: %s\n", layers.what, why.c_str());
            continue;
        }
        for (const Case& c : confinedCases) {
            std::vector<std::string> arguments = layers.options;
            arguments.insert(arguments.end(), {"decode", c.format});
            const Ending ending = probe(arguments, c.content);
            EXPECT_FALSE(showsTheNamedPicture(ending)) << layers.what << ", " << c.format;
            // MVG opens the named file and the filter ends the process there;
            // SVG first wants a temporary file, which it cannot make either.
            // Under Landlock alone the open is refused.
            EXPECT_TRUE(ending.refusedOrKilled() || ending.err.contains("Permission denied"))
                << layers.what << ", " << c.format << ": " << ending.describe();
        }
    }
}

// ombrelle-convert --confinement says what the running kernel grants, in the
// words of the function that the converter confines itself with.
TEST(ConfinementReport, ConverterSaysWhatTheKernelGrants) {
    QProcess converter;
    converter.start(QStringLiteral(OMBRELLE_BUILD_DIR "/ombrelle-convert"), {QStringLiteral("--confinement")});
    ASSERT_TRUE(converter.waitForFinished(30000));
    EXPECT_EQ(converter.exitCode(), 0);
    const QByteArray said = converter.readAllStandardOutput();
    EXPECT_EQ(said.toStdString(), DescribeConfinement(AvailableConfinement()) + "\n");
    EXPECT_TRUE(said.startsWith(SeccompInThisBuild() ? "no-new-privileges yes, seccomp yes, landlock "
                                                     : "no-new-privileges yes, seccomp no, landlock "))
        << said.toStdString();
}

// The converter dies with the program that started it, whatever its library
// does with SIGTERM, and as root after it has become "nobody": the program (a
// shell here) is killed while the converter waits, and the converter's end
// shows as the end of the pipe it holds. The wait is bounded only so that a
// converter that outlives its program fails the test rather than hangs it.
TEST(ConverterLifetime, DiesWithTheProgramThatStartedIt) {
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    const std::string probe = OMBRELLE_BUILD_DIR "/confinement-probe";
    // The shell waits for the probe instead of becoming it: it is the parent that dies.
    const std::string script = "\"$0\" --without-seccomp hold -; exit 0";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), probe.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    pid_t shell = 0;
    const int spawned = ::posix_spawn(&shell, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    ASSERT_EQ(spawned, 0);

    char line[64] = {};
    const ssize_t got = ::read(pipeEnds[0], line, sizeof line - 1);
    ASSERT_GT(got, 0) << "the probe did not start";
    int holder = 0;
    ASSERT_EQ(std::sscanf(line, "ready %d", &holder), 1) << line;

    ASSERT_EQ(::kill(shell, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(shell, &status, 0), shell);
    pollfd end{pipeEnds[0], POLLIN, 0};
    char rest = 0;
    const bool ended = ::poll(&end, 1, 60000) == 1 && ::read(pipeEnds[0], &rest, 1) == 0;
    if (!ended) ::kill(holder, SIGKILL);
    ::close(pipeEnds[0]);
    EXPECT_TRUE(ended) << "the converter outlived the program that started it";
}

}  // namespace
