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
    TerminalReport(std::FILE* stream, bool isTerminal);

    void fileStarted(int index, int total, const BatchJob& job) override;
    void fileConverted(int index, int total, const BatchJob& job) override;
    void fileFailed(int index, int total, const BatchJob& job, const QString& reason) override;

    // The last line: converted, failed, skipped and the time taken.
    void summarise(const BatchSummary& summary);

    // "1:05", "12:00:03": elapsed and remaining times as the bar shows them.
    static QString clock(qint64 seconds);

private:
    void drawBar(int done, int total, const QString& current);
    void clearBar();

    std::FILE* m_stream;
    bool m_isTerminal;
    QElapsedTimer m_clock;
    qint64 m_lastDrawn = -1000;
    bool m_barShown = false;
};
