#include "conversion/ProcessRunner.h"

#include "conversion/ProgressDisplay.h"
#include "platform/Platform.h"
#include "support/Events.h"
#include "support/Failure.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <array>
#include <cmath>
#include <csignal>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Rounds to the nearest whole number, halves to the even neighbour.
int wholeNumber(double value) {
    return static_cast<int>(std::nearbyint(value));
}

int startFailureCode(const QString& program) {
    const QFileInfo file(program);
    if (!file.exists()) return FailureCode::FileNotFound;
    if (file.isDir() || !file.isExecutable()) return FailureCode::PermissionDenied;
    return FailureCode::InvalidProcedureCall;
}

int finishedExitCode(const QProcess& process) {
    // After a crash QProcess gives the number of the signal that ended it.
    if (process.exitStatus() == QProcess::CrashExit) return kSignalExitBase + process.exitCode();
    return process.exitCode();
}

// The exit code as far as it can be read now: kStillActive while the process runs.
int readExitCode(QProcess& process) {
    if (process.state() != QProcess::NotRunning) process.waitForFinished(0);
    return process.state() == QProcess::NotRunning ? finishedExitCode(process) : kStillActive;
}

// Ends a process that is still running when the wait is left early, for
// example because the window was closed meanwhile.
class KillOnExit {
public:
    explicit KillOnExit(QProcess& process) : m_process(process) {}
    ~KillOnExit() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.kill();
        m_process.waitForFinished(-1);
    }
    KillOnExit(const KillOnExit&) = delete;
    KillOnExit& operator=(const KillOnExit&) = delete;

private:
    QProcess& m_process;
};

}  // namespace

int CreepingBarValue(int k, int barValue, int rowCount) {
    if (rowCount == 0) throw Failure(FailureCode::DivisionByZero, QStringLiteral("Division by zero"));
    const double share = 100.0 / rowCount;
    const int step = wholeNumber(share / 10);
    const int limit = wholeNumber(share + barValue - step);
    const double value = static_cast<double>(k - kPollsBeforeCounter) / kPollsPerBarStep * step + barValue;
    return value >= limit ? limit : wholeNumber(value);
}

int RunAndWait(Platform& platform, const ProcessCommand& command, std::optional<int> /*windowStyle*/,
               ProgressDisplay* bar, const QString& barText, int barValue, int rowCount) {
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // The process ends when the program ends, however it ends: the kernel sends
    // it SIGKILL, which no library in it can catch, when the thread that
    // started it is gone (its partial output is in the run's temporary folder,
    // which the next run clears). The parent may have died between the fork and
    // this call; then the child has a new parent and stops at once.
    const pid_t parent = ::getpid();
    const std::array<int, 3> given = {command.standardInput, command.standardOutput, command.standardError};
    process.setChildProcessModifier([parent, given] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(kChildSetUpFailed);
        // The descriptors given take the places 0 to 2. Each is first copied
        // above them, so that one given as 0, 1 or 2 is not closed by another's
        // dup2; the copies close at the exec.
        std::array<int, 3> moved = {-1, -1, -1};
        for (std::size_t i = 0; i < given.size(); ++i)
            if (given[i] >= 0 && (moved[i] = ::fcntl(given[i], F_DUPFD_CLOEXEC, 3)) < 0) ::_exit(kChildSetUpFailed);
        for (std::size_t i = 0; i < given.size(); ++i)
            if (moved[i] >= 0 && ::dup2(moved[i], static_cast<int>(i)) < 0) ::_exit(kChildSetUpFailed);
    });

    int startFailure = 0;
    ignoringFailures([&] {
        process.start();
        if (!process.waitForStarted(-1)) {
            startFailure = startFailureCode(command.program);
            throw Failure(startFailure, process.errorString());
        }
    });
    if (startFailure != 0) return startFailure + kStartFailureOffset;
    KillOnExit killer(process);

    QElapsedTimer clock;
    clock.start();
    int exitCode = 0;
    int k = 0;
    for (;;) {
        exitCode = readExitCode(process);
        Events::letEventsThrough();
        platform.sleepMilliseconds(kPollMilliseconds);
        if (bar) {
            Events::letEventsThrough();
            ++k;
            if (k >= kPollsBeforeCounter) {
                Events::letEventsThrough();
                bar->setCaption(barText + (barText.isEmpty() ? QString() : QStringLiteral(", ")) +
                                QStringLiteral("Please wait.. ") + QString::number(k - kPollsBeforeCounter));
                if ((k - kPollsBeforeCounter) % kPollsPerBarStep == 0) {
                    const int value = CreepingBarValue(k, barValue, rowCount);
                    // The bar shows 0 to 100; past its end it stays full.
                    bar->setValue(qBound(0, value, 100));
                }
                Events::letEventsThrough();
            }
            Events::letEventsThrough();
        }
        Events::letEventsThrough();
        if (exitCode != kStillActive) break;
        if (clock.elapsed() >= command.timeLimit.count()) {
            process.kill();
            process.waitForFinished(-1);
            exitCode = finishedExitCode(process);
            break;
        }
    }

    if (bar) bar->setCaption(barText.isEmpty() ? QStringLiteral("Progress Bar") : barText);
    return exitCode;
}
