// RunAndWait: starts a program as a new process and waits for it to end while
// the window stays responsive. While it waits it can animate the progress bar:
// after fifty polls a running "Please wait.. " counter joins the bar's text and
// the bar's value creeps towards the next row's share.
//
// The program is started directly with its argument list; no shell ever parses
// a path. A process that outlives its time limit is killed, and one that
// outlives the program gets SIGTERM from the kernel. RunAndWait is called on
// the thread that lives as long as the program (the window's): the kernel
// signals the process when the thread that started it ends.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class Platform;
class ProgressDisplay;

// The exit code that stands for "still running"; the poll goes on while it reads this.
inline constexpr int kStillActive = 259;
// Added to the start failure's code when the program cannot be started at all.
inline constexpr int kStartFailureOffset = -2147221504;
inline constexpr int kPollMilliseconds = 100;
// Polls before the counter and the creeping value start, and polls per step of the value.
inline constexpr int kPollsBeforeCounter = 50;
inline constexpr int kPollsPerBarStep = 150;
inline constexpr std::chrono::milliseconds kProcessTimeLimit = std::chrono::minutes(2);

struct ProcessCommand {
    QString program;
    QStringList arguments;
    std::chrono::milliseconds timeLimit = kProcessTimeLimit;
};

// The bar's value after poll k (k at least 50, k - 50 a multiple of 150): one
// step of a tenth of a row's share every 150 polls from barValue, never beyond
// one step short of the next row's value. Whole numbers round half to even.
// A rowCount of 0 raises the division failure (11).
int CreepingBarValue(int k, int barValue, int rowCount);

// Runs the program and returns its exit code (128 + the signal's number when a
// signal ended it; killed past the time limit, that is 137). When it cannot be
// started: its start failure's code (53 not found, 70 not executable, 5
// otherwise) plus kStartFailureOffset, at once, the bar untouched.
//
// windowStyle is how a desktop would show the process's window (0 hidden); the
// processes started here have no window, so it changes nothing.
//
// Every poll sleeps kPollMilliseconds through platform.sleepMilliseconds and
// lets the window handle its events, so that an event posted during one poll
// is handled before the next poll sleeps. With a bar, the counter text is
// barText, ", " when barText is not empty, "Please wait.. " and the counter;
// at the end the bar's text is barText again, or "Progress Bar" when it is empty.
int RunAndWait(Platform& platform, const ProcessCommand& command, std::optional<int> windowStyle = std::nullopt,
               ProgressDisplay* bar = nullptr, const QString& barText = QString(), int barValue = 0, int rowCount = 0);
