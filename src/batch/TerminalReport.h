// What ombrelle-batch tells on standard error. On a terminal: one line that
// redraws itself (files done of total, the current file, elapsed and
// estimated time) with each failure printed above it. Otherwise: one plain
// line per failure. The summary comes last either way.
#pragma once

#include "batch/BatchRun.h"

#include <QElapsedTimer>

#include <cstdio>

class TerminalReport final : public BatchReport {
public:
    // columns: the terminal's width; 0 asks the terminal (80 when it cannot tell).
    TerminalReport(std::FILE* stream, bool isTerminal, int columns = 0);

    void fileStarted(int index, int total, const BatchJob& job) override;
    void fileConverted(int index, int total, const BatchJob& job) override;
    void fileFailed(int index, int total, const BatchJob& job, const QString& reason) override;
    void runFailed(const QString& reason) override;

    // The last line: converted, failed, skipped and the time taken.
    void summarise(const BatchSummary& summary);

    // "1:05", "12:00:03": elapsed and remaining times as the bar shows them.
    static QString clock(qint64 seconds);

private:
    void drawBar(int done, int total);
    void clearBar();

    std::FILE* m_stream;
    bool m_isTerminal;
    int m_columns;
    QString m_current;  // the file at work, shown at the bar's end
    QElapsedTimer m_clock;
    qint64 m_lastDrawn = -1000;
    bool m_barShown = false;
};
