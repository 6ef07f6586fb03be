// What ombrelle-batch tells on standard error. On a terminal: one line that
// redraws itself (files done of total, the current file, elapsed and
// estimated time) with each failure printed above it. Otherwise: one plain
// line per failure, and (for a log: a Slurm task's, a pod's) a progress line
// every 30 seconds and at the end. The summary comes last either way.
#pragma once

#include "batch/BatchRun.h"

#include <QElapsedTimer>

#include <cstdio>
#include <functional>

class TerminalReport final : public BatchReport {
public:
    // columns: the terminal's width; 0 asks the terminal (80 when it cannot tell).
    TerminalReport(std::FILE* stream, bool isTerminal, int columns = 0);

    // Off a terminal: a line "progress: D/T done, F failed, R files/s, H left"
    // every interval and at the end. clock gives milliseconds since the run
    // began (a test's own clock; the report's elapsed time by default).
    static constexpr qint64 kLogInterval = 30000;
    void logProgress(qint64 interval = kLogInterval, std::function<qint64()> clock = {});

    void fileStarted(int index, int total, const BatchJob& job) override;
    void fileConverted(int index, int total, const BatchJob& job) override;
    void fileFailed(int index, int total, const BatchJob& job, const QString& reason) override;
    void fileUpToDate(int index, int total, const BatchJob& job) override;
    void fileSkipped(int index, int total, const BatchJob& job) override;
    void runFailed(const QString& reason) override;

    // A line for a source that failed before the run (a missing path, a folder that cannot be read).
    void sourceFailed(const QString& source, const QString& reason);

    // The last line: converted, failed, skipped, up to date, left out and the time taken.
    void summarise(const BatchSummary& summary);

    // "1:05", "12:00:03": elapsed and remaining times as the bar shows them.
    static QString clock(qint64 seconds);

private:
    void drawBar(int done, int total);
    void logLine(int done, int total, bool atEnd);
    qint64 now() const;
    void clearBar();

    std::FILE* m_stream;
    bool m_isTerminal;
    int m_columns;
    QString m_current;  // the file at work, shown at the bar's end
    QElapsedTimer m_clock;
    qint64 m_lastDrawn = -1000;
    bool m_barShown = false;
    qint64 m_logInterval = 0;  // 0: no progress lines
    std::function<qint64()> m_logClock;
    qint64 m_lastLogged = 0;
    int m_done = 0;
    int m_total = 0;
    int m_failed = 0;
};
