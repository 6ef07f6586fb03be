// RunAndWait: exit codes, start failures, the counter text and the creeping bar
// value, the window's events handled during the wait, the time limit and closing
// the window during a wait. The polls sleep through the fake platform, so a test
// runs as fast as its process; a process that must outlast a given number of
// polls waits for a trigger file that the fake's sleep hook creates.
#include "conversion/ProcessRunner.h"
#include "main/ChildProcesses.h"

#include "fakes/FakeConversionSurface.h"
#include "fakes/FakePlatform.h"
#include "support/Events.h"
#include "support/Failure.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <vector>

namespace {

const QString kShell = QStringLiteral("/bin/sh");

ProcessCommand shell(const QString& script, const QStringList& arguments = {}) {
    return {kShell, QStringList{QStringLiteral("-c"), script, QStringLiteral("sh")} + arguments};
}

// A process that lasts until the trigger file exists.
ProcessCommand waitForFile(const QString& trigger) {
    return shell(QStringLiteral("while [ ! -e \"$1\" ]; do sleep 0.005; done; exit 4"), {trigger});
}

void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// Stands for the window: notes which of the events posted to it it has handled.
class EventReceiver : public QObject {
public:
    int posted = 0;
    int handled = 0;

    void post() {
        ++posted;
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User) return QObject::event(event);
        ++handled;
        return true;
    }
};

struct BarSnapshot {
    QString caption;
    int value;
};

class ProcessRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WHERE_CHILDREN_CONFUSE_TSAN();
        ASSERT_TRUE(folder.isValid());
    }
    QString trigger() const { return folder.filePath(QStringLiteral("go")); }

    FakePlatform platform;
    QTemporaryDir folder;
    FakeProgressDisplay bar;
};

TEST(CreepingBarValueTest, StepsOfATenthOfARowUpToOneStepShortOfTheNextRow) {
    struct Case {
        int k, barValue, rowCount, expected;
    };
    const std::vector<Case> cases = {
        {50, 30, 10, 30},             // the first step sets the starting value
        {200, 30, 10, 31},            // step 1 of 10 rows
        {50 + 150 * 9, 30, 10, 39},   // exactly at the limit 30 + 10 - 1
        {50 + 150 * 20, 30, 10, 39},  // held at the limit
        {200, 25, 4, 27},             // 100 / 4 / 10 = 2.5 rounds to 2
        {50 + 150 * 6, 5, 20, 5},     // 0.5 rounds to 0: the value stays put
        {50 + 150 * 3, 12, 8, 15},    // step 1.25 -> 1
        {50 + 150 * 20, 12, 8, 24},   // limit 23.5 rounds to the even 24
        {50 + 150 * 20, 25, 8, 36},   // limit 36.5 rounds to the even 36
        {50 + 150 * 2, 33, 3, 39},    // step 3.33 -> 3, limit 63
        {50 + 150 * 20, 33, 3, 63},
        {200, 100, 1, 110},  // one row: step 10, limit 190
    };
    for (const Case& c : cases)
        EXPECT_EQ(CreepingBarValue(c.k, c.barValue, c.rowCount), c.expected)
            << "k " << c.k << " value " << c.barValue << " rows " << c.rowCount;
}

TEST(CreepingBarValueTest, NoRowsIsADivisionFailure) {
    try {
        CreepingBarValue(50, 0, 0);
        FAIL() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.code(), FailureCode::DivisionByZero);
    }
}

TEST_F(ProcessRunnerTest, ReturnsTheExitCodeOfAQuickProcess) {
    struct Case {
        const char* script;
        int expected;
    };
    const std::vector<Case> cases = {{"exit 0", 0},
                                     {"exit 3", 3},
                                     {"exit 255", 255},
                                     {"kill -KILL $$", 128 + SIGKILL},
                                     {"kill -TERM $$", 128 + SIGTERM}};
    for (const Case& c : cases) {
        FakePlatform quiet;
        EXPECT_EQ(RunAndWait(quiet, shell(QLatin1String(c.script))), c.expected) << c.script;
        EXPECT_GE(quiet.sleptMilliseconds, kPollMilliseconds) << "every wait polls at least once";
        EXPECT_EQ(quiet.sleptMilliseconds % kPollMilliseconds, 0);
    }
}

TEST_F(ProcessRunnerTest, QuickProcessLeavesTheValueAndRestoresTheText) {
    struct Case {
        QString barText;
        QString shownAfterwards;
    };
    const std::vector<Case> cases = {{QStringLiteral("Processing: x.gif"), QStringLiteral("Processing: x.gif")},
                                     {QString(), QStringLiteral("Progress Bar")}};
    platform.realSleep = true;  // the process ends within the first polls
    for (const Case& c : cases) {
        bar.setValue(40);
        bar.setCaption(QStringLiteral("something else"));
        EXPECT_EQ(RunAndWait(platform, shell(QStringLiteral("exit 0")), 0, &bar, c.barText, 40, 5), 0);
        EXPECT_EQ(bar.value(), 40);
        EXPECT_EQ(bar.caption(), c.shownAfterwards);
    }
}

TEST_F(ProcessRunnerTest, ProgramThatCannotStartReturnsTheNegativeCodeAtOnce) {
    const QString notExecutable = folder.filePath(QStringLiteral("plain.txt"));
    touch(notExecutable);
    struct Case {
        QString program;
        int code;
    };
    const std::vector<Case> cases = {{folder.filePath(QStringLiteral("missing-program")), FailureCode::FileNotFound},
                                     {notExecutable, FailureCode::PermissionDenied},
                                     {folder.path(), FailureCode::PermissionDenied}};
    for (const Case& c : cases) {
        FakePlatform quiet;
        bar.setValue(20);
        bar.setCaption(QStringLiteral("Processing: y.gif"));
        const int result = RunAndWait(quiet, {c.program, {}}, 0, &bar, QString(), 20, 5);
        EXPECT_EQ(result, c.code + kStartFailureOffset) << c.program.toStdString();
        EXPECT_LT(result, 0);
        EXPECT_EQ(quiet.sleptMilliseconds, 0) << "no poll after a failed start";
        EXPECT_EQ(bar.caption(), QStringLiteral("Processing: y.gif"));
        EXPECT_EQ(bar.value(), 20);
    }
}

TEST_F(ProcessRunnerTest, CounterTextAndCreepingValueWhileTheProcessRuns) {
    struct Case {
        QString barText;
        QString counterPrefix;
        QString shownAfterwards;
        int rowCount;
        int barValue;
        int polls;                                       // the process ends once this many polls have slept
        std::vector<std::pair<int, int>> valueFromPoll;  // value the bar holds from poll k on
    };
    const std::vector<Case> cases = {
        {QStringLiteral("Processing: x.gif"),
         QStringLiteral("Processing: x.gif, Please wait.. "),
         QStringLiteral("Processing: x.gif"),
         10,
         30,
         1500,
         {{50, 30},
          {200, 31},
          {350, 32},
          {500, 33},
          {650, 34},
          {800, 35},
          {950, 36},
          {1100, 37},
          {1250, 38},
          {1400, 39}}},
        {QString(),
         QStringLiteral("Please wait.. "),
         QStringLiteral("Progress Bar"),
         4,
         25,
         400,
         {{50, 25}, {200, 27}, {350, 29}}},
    };
    for (const Case& c : cases) {
        QFile::remove(trigger());
        bar.setValue(c.barValue);
        bar.setCaption(c.barText);
        std::vector<BarSnapshot> seen;  // seen[j]: the bar when poll j + 1 sleeps
        platform.onSleep = [&] {
            seen.push_back({bar.caption(), bar.value()});
            if (static_cast<int>(seen.size()) == c.polls) touch(trigger());
        };
        EXPECT_EQ(RunAndWait(platform, waitForFile(trigger()), 0, &bar, c.barText, c.barValue, c.rowCount), 4);
        platform.onSleep = nullptr;

        ASSERT_GE(static_cast<int>(seen.size()), c.polls);
        int expectedValue = c.barValue;
        for (int j = 0; j < static_cast<int>(seen.size()); ++j) {
            const int k = j;  // polls counted before this one slept
            const QString expectedCaption = k >= 50 ? c.counterPrefix + QString::number(k - 50) : c.barText;
            ASSERT_EQ(seen[j].caption, expectedCaption) << "poll " << j + 1;
            for (const auto& [from, value] : c.valueFromPoll)
                if (k >= from) expectedValue = value;
            if (k <= c.valueFromPoll.back().first + 149) {
                ASSERT_EQ(seen[j].value, expectedValue) << "poll " << j + 1;
            }
            ASSERT_LE(seen[j].value, c.barValue + 100 / c.rowCount) << "never past the next row";
        }
        EXPECT_EQ(bar.caption(), c.shownAfterwards);
    }
}

// The window stays responsive while the converter runs: an event that arrives
// during one poll (a click, a repaint) is handled before the next poll sleeps,
// with the bar or without, before and after the counter appears.
TEST_F(ProcessRunnerTest, WindowHandlesItsEventsAtEveryPoll) {
    constexpr int kPolls = kPollsBeforeCounter + 30;
    for (ProgressDisplay* shownOn : {static_cast<ProgressDisplay*>(nullptr), static_cast<ProgressDisplay*>(&bar)}) {
        SCOPED_TRACE(shownOn ? "with the bar" : "without a bar");
        QFile::remove(trigger());
        EventReceiver window;
        int polls = 0;
        platform.onSleep = [&] {
            if (++polls > 1) {
                ASSERT_EQ(window.handled, window.posted) << "poll " << polls;
            }
            window.post();
            if (polls == kPolls) touch(trigger());
        };
        EXPECT_EQ(RunAndWait(platform, waitForFile(trigger()), 0, shownOn, QString(), 0, 1), 4);
        platform.onSleep = nullptr;
        EXPECT_GE(polls, kPolls);
        EXPECT_EQ(window.handled, window.posted) << "after the wait";
    }
}

TEST_F(ProcessRunnerTest, ProcessPastTheTimeLimitIsKilled) {
    ProcessCommand endless = shell(QStringLiteral("exec sleep 60"));
    endless.timeLimit = std::chrono::milliseconds(300);
    bar.setCaption(QStringLiteral("Processing: z.gif"));
    EXPECT_EQ(RunAndWait(platform, endless, 0, &bar, QStringLiteral("Processing: z.gif"), 0, 1), 128 + SIGKILL);
    EXPECT_EQ(bar.caption(), QStringLiteral("Processing: z.gif"));
}

TEST_F(ProcessRunnerTest, ClosingTheWindowDuringTheWaitEndsTheProcessToo) {
    // The process id arrives whole: written beside the file, then renamed onto it.
    const QString pidFile = folder.filePath(QStringLiteral("pid"));
    platform.onSleep = [&] {
        if (QFile::exists(pidFile)) Events::requestClose();
    };
    bool unwound = false;
    try {
        RunAndWait(platform,
                   shell(QStringLiteral("echo $$ > \"$1.part\" && mv \"$1.part\" \"$1\"; exec sleep 60"), {pidFile}), 0,
                   &bar, QString(), 0, 1);
    } catch (const ApplicationClosing&) {
        unwound = true;
    }
    Events::resetClosing();
    EXPECT_TRUE(unwound);
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the process never ran";
    const pid_t pid = file.readAll().trimmed().toInt();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), -1) << "the process still runs";
    EXPECT_EQ(errno, ESRCH);
}

// True when the process no longer runs: gone, or a zombie nobody has reaped.
bool processEnded(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.readAll();
    const qsizetype afterName = line.lastIndexOf(')');
    if (afterName < 0 || afterName + 2 >= line.size()) return true;
    const char state = line[afterName + 2];
    return state == 'Z' || state == 'X';
}

// The child half of the test below: a program that waits for its process.
TEST(ProcessRunnerChild, WaitsForItsProcessUntilKilled) {
    const QString pidFile = QString::fromLocal8Bit(qgetenv("OMBRELLE_RUNNER_CHILD_PIDFILE"));
    if (pidFile.isEmpty()) GTEST_SKIP() << "runs only as the child of ProcessEndsWhenTheProgramIsKilled";
    FakePlatform platform;
    platform.realSleep = true;
    RunAndWait(platform,
               shell(QStringLiteral("echo $$ > \"$1.part\" && mv \"$1.part\" \"$1\"; exec sleep 60"), {pidFile}));
}

// A program killed while it waits (SIGKILL: no clean-up of its own runs)
// takes its process with it.
TEST_F(ProcessRunnerTest, ProcessEndsWhenTheProgramIsKilled) {
    const QString pidFile = folder.filePath(QStringLiteral("pid"));
    QTemporaryDir childHome;  // the killed program's own temporary folders go with it
    ASSERT_TRUE(childHome.isValid());
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OMBRELLE_RUNNER_CHILD_PIDFILE"), pidFile);
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(childHome.path());
    program.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=ProcessRunnerChild.WaitsForItsProcessUntilKilled")});
    ASSERT_TRUE(program.waitForStarted());

    QDeadlineTimer started(60'000);
    while (!QFile::exists(pidFile) && !started.hasExpired()) QThread::msleep(10);
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the process never ran";
    const pid_t pid = file.readAll().trimmed().toInt();
    ASSERT_GT(pid, 0);
    ASSERT_FALSE(processEnded(pid)) << "the process ended before the program was killed";

    program.kill();
    ASSERT_TRUE(program.waitForFinished(60'000));
    QDeadlineTimer ended(30'000);  // far less than the process's own 60 seconds
    while (!processEnded(pid) && !ended.hasExpired()) QThread::msleep(10);
    EXPECT_TRUE(processEnded(pid)) << "the process outlived the program";
    if (!processEnded(pid)) ::kill(pid, SIGKILL);
}

}  // namespace
