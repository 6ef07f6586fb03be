/*
 * Reports a batch run's progress on a stream. On a terminal it redraws one bar line in place, at
 * most every 100 ms, though the final file always redraws it. Off a terminal, once logProgress
 * sets an interval, it prints progress lines at that interval and at the end. Failure lines first
 * erase the bar and then print on a row of their own. The elapsed clock starts at construction, so
 * every rate and estimate counts from then.
 */
#include "batch/TerminalReport.h"

#include "conversion/FailureWords.h"
#include "files/NativePath.h"
#include "support/PathHelpers.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

inline constexpr int kBarWidth = 24;
// A terminal is redrawn at most this often; more would cost more than the work.
inline constexpr qint64 kRedrawMilliseconds = 100;
inline constexpr int kUsualColumns = 80;

int columnsOf(std::FILE* stream) {
    winsize size{};
    // The ioctl fails when the stream is not a terminal, and ws_col is 0 when the width is
    // unknown; both fall back to 80.
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kUsualColumns;
}

}  // namespace

TerminalReport::TerminalReport(std::FILE* stream, bool isTerminal, int columns)
    : m_stream(stream), m_isTerminal(isTerminal), m_columns(columns > 0 || !isTerminal ? columns : columnsOf(stream)) {
    m_clock.start();
}

QString TerminalReport::clock(qint64 seconds) {
    const qint64 hours = seconds / 3600;
    const QString minutesAndSeconds =
        QStringLiteral("%1:%2").arg(seconds / 60 % 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (hours == 0) return minutesAndSeconds;
    // For 3725 seconds: hours 1, "2:05" padded to "02:05", giving "1:02:05".
    return QStringLiteral("%1:%2").arg(hours).arg(minutesAndSeconds.rightJustified(5, QLatin1Char('0')));
}

void TerminalReport::logProgress(qint64 interval, std::function<qint64()> clock) {
    if (m_isTerminal) return;  // the bar says it there
    m_logInterval = interval;
    m_logClock = std::move(clock);
    m_lastLogged = now();
}

qint64 TerminalReport::now() const {
    return m_logClock ? m_logClock() : m_clock.elapsed();
}

void TerminalReport::logLine(int done, int total, bool atEnd) {
    m_done = done;
    m_total = total;
    if (m_logInterval <= 0) return;
    const qint64 at = now();
    // The closing line skips the interval test, so the final count is always printed.
    if (!atEnd && at - m_lastLogged < m_logInterval) return;
    m_lastLogged = at;
    const double seconds = static_cast<double>(at) / 1000.0;
    // For example, 150 files done at 30000 ms gives 5.0 files/s.
    const double rate = seconds > 0 ? done / seconds : 0.0;
    QString line = QStringLiteral("progress: %1/%2 done, %3 failed, %4 files/s")
                       .arg(done)
                       .arg(total)
                       .arg(m_failed)
                       .arg(rate, 0, 'f', 1);
    if (!atEnd && done > 0 && done < total)
        line += QStringLiteral(", %1 left").arg(clock(at * (total - done) / done / 1000));
    std::fprintf(m_stream, "%s\n", line.toUtf8().constData());
    std::fflush(m_stream);
}

void TerminalReport::drawBar(int done, int total) {
    if (!m_isTerminal) return;
    const qint64 now = m_clock.elapsed();
    // The initial m_lastDrawn of -1000 lets the first draw through at once.
    if (done < total && now - m_lastDrawn < kRedrawMilliseconds) return;
    m_lastDrawn = now;
    // With total 0 the bar is full. Otherwise, 10 of 40 done fills 10*24/40 = 6 cells.
    const int filled = total > 0 ? done * kBarWidth / total : kBarWidth;
    const qint64 elapsed = now / 1000;
    QString line = QStringLiteral("[%1%2] %3/%4  %5 elapsed")
                       .arg(QString(filled, QLatin1Char('#')), QString(kBarWidth - filled, QLatin1Char('.')))
                       .arg(done)
                       .arg(total)
                       .arg(clock(elapsed));
    if (done > 0 && done < total) line += QStringLiteral(", %1 left").arg(clock(now * (total - done) / done / 1000));
    // The line must never wrap: "\r" goes back to the start of the last row only.
    // A name too long for the rest keeps its end, where names differ.
    const qsizetype room = m_columns - 1 - line.size() - 2;
    if (done < total && !m_current.isEmpty() && room >= 4) {
        const QString name = m_current.size() <= room ? m_current : QStringLiteral("...") + m_current.right(room - 3);
        line += QStringLiteral("  ") + name;
    }
    // This cut still holds the line to the width when the counts and times alone overflow it.
    line.truncate(m_columns - 1);
    std::fprintf(m_stream, "\r\033[K%s", line.toUtf8().constData());
    std::fflush(m_stream);
    m_barShown = true;
}

void TerminalReport::clearBar() {
    if (!m_barShown) return;
    // The row is wiped but no newline is written, so the next text printed starts at the same row.
    std::fprintf(m_stream, "\r\033[K");
    m_barShown = false;
}

void TerminalReport::fileStarted(int index, int total, const BatchJob& job) {
    if (!m_isTerminal) return;  // no bar to show the name on
    // The bar is drawn with index as the count done: the files before this one.
    m_current = ShownPath(GetFileNameOfPath(job.source));
    drawBar(index, total);
}

void TerminalReport::fileConverted(int index, int total, const BatchJob&) {
    drawBar(index + 1, total);
    logLine(index + 1, total, false);
}

void TerminalReport::fileFailed(int index, int total, const BatchJob& job, const QString& reason) {
    ++m_failed;
    sourceFailed(job.source, reason);
    drawBar(index + 1, total);
    logLine(index + 1, total, false);
}

void TerminalReport::fileUpToDate(int index, int total, const BatchJob&) {
    drawBar(index + 1, total);
    logLine(index + 1, total, false);
}

void TerminalReport::fileSkipped(int, int total, const BatchJob&) {
    // A skipped file does not advance the done count.
    m_total = total;  // not done: the end's line says so
}

void TerminalReport::sourceFailed(const QString& source, const QString& reason) {
    clearBar();
    std::fprintf(m_stream, "%s\n", SourceFailureLine(source, reason).toUtf8().constData());
}

void TerminalReport::runFailed(const QString& reason) {
    clearBar();
    std::fprintf(m_stream, "%s\n", ShownPath(reason).toUtf8().constData());
}

void TerminalReport::summarise(const BatchSummary& summary) {
    clearBar();
    if (m_logInterval > 0) {
        // The summary's failed count replaces the report's own count, since it also holds the
        // sources that failed before the run.
        m_failed = summary.failed;
        logLine(m_done, m_total, true);
    }
    const double seconds = static_cast<double>(m_clock.elapsed()) / 1000.0;
    std::fprintf(m_stream, "%s%d converted, %d failed, %d skipped, %d up to date, %lld left out in %.1f s\n",
                 summary.stopped ? "stopped: " : "", summary.converted, summary.failed, summary.skipped,
                 summary.upToDate, static_cast<long long>(summary.leftOut), seconds);
    std::fflush(m_stream);
}
