#include "batch/TerminalReport.h"

#include "support/PathHelpers.h"

namespace {

inline constexpr int kBarWidth = 24;
// A terminal is redrawn at most this often; more would cost more than the work.
inline constexpr qint64 kRedrawMilliseconds = 100;

}  // namespace

TerminalReport::TerminalReport(std::FILE* stream, bool isTerminal) : m_stream(stream), m_isTerminal(isTerminal) {
    m_clock.start();
}

QString TerminalReport::clock(qint64 seconds) {
    const qint64 hours = seconds / 3600;
    const QString minutesAndSeconds =
        QStringLiteral("%1:%2").arg(seconds / 60 % 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (hours == 0) return minutesAndSeconds;
    return QStringLiteral("%1:%2").arg(hours).arg(minutesAndSeconds.rightJustified(5, QLatin1Char('0')));
}

void TerminalReport::drawBar(int done, int total, const QString& current) {
    if (!m_isTerminal) return;
    const qint64 now = m_clock.elapsed();
    if (done < total && now - m_lastDrawn < kRedrawMilliseconds) return;
    m_lastDrawn = now;
    const int filled = total > 0 ? done * kBarWidth / total : kBarWidth;
    const qint64 elapsed = now / 1000;
    QString line = QStringLiteral("[%1%2] %3/%4  %5 elapsed")
                       .arg(QString(filled, QLatin1Char('#')), QString(kBarWidth - filled, QLatin1Char('.')))
                       .arg(done)
                       .arg(total)
                       .arg(clock(elapsed));
    if (done > 0 && done < total) line += QStringLiteral(", %1 left").arg(clock(now * (total - done) / done / 1000));
    if (!current.isEmpty()) line += QStringLiteral("  ") + current;
    std::fprintf(m_stream, "\r\033[K%s", qPrintable(line));
    std::fflush(m_stream);
    m_barShown = true;
}

void TerminalReport::clearBar() {
    if (!m_barShown) return;
    std::fprintf(m_stream, "\r\033[K");
    m_barShown = false;
}

void TerminalReport::fileStarted(int index, int total, const BatchJob& job) {
    drawBar(index, total, GetFileNameOfPath(job.source));
}

void TerminalReport::fileConverted(int index, int total, const BatchJob&) {
    drawBar(index + 1, total, QString());
}

void TerminalReport::fileFailed(int index, int total, const BatchJob& job, const QString& reason) {
    clearBar();
    std::fprintf(m_stream, "%s: %s\n", qPrintable(job.source), qPrintable(reason));
    drawBar(index + 1, total, QString());
}

void TerminalReport::summarise(const BatchSummary& summary) {
    clearBar();
    const double seconds = static_cast<double>(m_clock.elapsed()) / 1000.0;
    std::fprintf(m_stream, "%s%d converted, %d failed, %d skipped in %.1f s\n", summary.stopped ? "stopped: " : "",
                 summary.converted, summary.failed, summary.skipped, seconds);
    std::fflush(m_stream);
}
