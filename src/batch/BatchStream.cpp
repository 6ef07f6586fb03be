#include "batch/BatchStream.h"

#include "conversion/ConversionEngine.h"
#include "files/NativePath.h"
#include "files/ResultMark.h"
#include "support/Events.h"
#include "support/PathHelpers.h"

#include <algorithm>
#include <chrono>

void BatchJobQueue::push(BatchJob job) {
    std::unique_lock lock(m_mutex);
    const auto hasRoom = [&] { return static_cast<qsizetype>(m_jobs.size()) < m_capacity; };
    if (!hasRoom()) {
        ++m_pushersWaiting;
        m_room.wait(lock, hasRoom);
        --m_pushersWaiting;
    }
    m_jobs.push_back(std::move(job));
    m_pushed.fetch_add(1);
    // The taker is woken once what it waits for is there, not at every job:
    // each wake-up would cost both threads a switch.
    if (m_wanted > 0 && static_cast<qsizetype>(m_jobs.size()) >= m_wanted) m_filled.notify_one();
}

void BatchJobQueue::close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_filled.notify_all();
}

bool BatchJobQueue::closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

QList<BatchJob> BatchJobQueue::take(qsizetype most) {
    std::unique_lock lock(m_mutex);
    // A whole chunk, so that a job smaller than one is known whole before
    // anything is written (no result of it replaces a source given later).
    // A stop is a signal's flag, which wakes no one: it is looked at every 20 ms.
    const qsizetype wanted = std::min(most, m_capacity);
    const auto ready = [&] { return static_cast<qsizetype>(m_jobs.size()) >= wanted || m_closed; };
    while (!ready() && !Events::closing()) {
        m_wanted = wanted;
        m_filled.wait_for(lock, std::chrono::milliseconds(20));
    }
    m_wanted = 0;
    QList<BatchJob> jobs;
    jobs.reserve(std::min<qsizetype>(most, static_cast<qsizetype>(m_jobs.size())));
    while (!m_jobs.empty() && jobs.size() < most) {
        jobs.append(std::move(m_jobs.front()));
        m_jobs.pop_front();
    }
    if (m_pushersWaiting > 0) m_room.notify_all();
    return jobs;
}

namespace {

// The chunk's report, told to the run's: indexes counted over the whole run,
// the total the jobs found so far; each result written is remembered.
class ChunkReport final : public BatchReport {
public:
    ChunkReport(BatchReport& report, const BatchJobQueue& queue, QHash<quint64, quint64>& written)
        : m_report(report), m_queue(queue), m_written(written) {}

    void startChunk(int first) { m_first = first; }

    void fileStarted(int index, int, const BatchJob& job) override {
        m_report.fileStarted(m_first + index, total(), job);
    }
    void fileMadeAs(int index, int, const BatchJob& job, const JpegChoice& chosen) override {
        m_report.fileMadeAs(m_first + index, total(), job, chosen);
    }
    void fileConverted(int index, int, const BatchJob& job) override {
        m_written.insert(ResultSourceHash(job.output), ResultSourceHash(job.source));
        m_report.fileConverted(m_first + index, total(), job);
    }
    void fileFailed(int index, int, const BatchJob& job, const QString& reason) override {
        m_report.fileFailed(m_first + index, total(), job, reason);
    }
    void fileUpToDate(int index, int, const BatchJob& job) override {
        m_report.fileUpToDate(m_first + index, total(), job);
    }
    void fileSkipped(int index, int, const BatchJob& job) override {
        m_report.fileSkipped(m_first + index, total(), job);
    }
    void runFailed(const QString& reason) override { m_report.runFailed(reason); }

    int total() const { return static_cast<int>(m_queue.pushed()); }

private:
    BatchReport& m_report;
    const BatchJobQueue& m_queue;
    QHash<quint64, quint64>& m_written;
    int m_first = 0;
};

void add(BatchSummary& sum, const BatchSummary& part) {
    sum.converted += part.converted;
    sum.failed += part.failed;
    sum.skipped += part.skipped;
    sum.upToDate += part.upToDate;
    sum.transient += part.transient;
    sum.stopped = sum.stopped || part.stopped;
    if (sum.outputFailure.isEmpty()) sum.outputFailure = part.outputFailure;
}

}  // namespace

BatchSummary RunBatchStream(BatchJobQueue& queue, const BatchRunSettings& run, const QString& converter,
                            Platform& platform, BatchReport& report, qsizetype chunkJobs) {
    BatchSummary summary;
    QHash<quint64, quint64> written;  // output's hash -> source's hash
    ChunkReport chunkReport(report, queue, written);
    int done = 0;
    // One engine for the whole run: its workers and what they keep go on from chunk to chunk.
    ConversionEngine engine(BatchEngineSettings(run));
    for (;;) {
        // A stop ends the run at once: the sources still to come are not waited for.
        if (summary.stopped || Events::closing()) {
            summary.stopped = true;
            break;
        }
        QList<BatchJob> chunk = queue.take(chunkJobs);
        if (chunk.isEmpty()) break;
        if (!summary.outputFailure.isEmpty()) {
            for (const BatchJob& job : std::as_const(chunk)) {
                ++summary.skipped;
                report.fileSkipped(done++, chunkReport.total(), job);
            }
            continue;
        }
        // A result of an earlier chunk from another source is not replaced.
        QList<BatchJob> toRun;
        toRun.reserve(chunk.size());
        for (BatchJob& job : chunk) {
            const auto earlier = written.constFind(ResultSourceHash(job.output));
            if (earlier == written.cend() || earlier.value() == ResultSourceHash(job.source)) {
                toRun.append(std::move(job));
                continue;
            }
            const ResultMark mark = ReadResultMark(job.output);
            const QString other =
                mark.state == ResultMark::State::Marked ? ShownPath(mark.source) : QStringLiteral("another source");
            ++summary.failed;
            report.fileStarted(done, chunkReport.total(), job);
            report.fileFailed(done++, chunkReport.total(), job,
                              ShownPath(job.output) + QStringLiteral(": ") +
                                  QStringLiteral("%1 was already written in this run from %2")
                                      .arg(GetFileNameOfPath(job.output), other));
        }
        chunk.clear();
        chunkReport.startChunk(done);
        add(summary, RunBatch(toRun, run, converter, platform, chunkReport, &engine));
        done += static_cast<int>(toRun.size());
    }
    return summary;
}
