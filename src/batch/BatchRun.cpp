#include "batch/BatchRun.h"

#include "batch/ExitStatus.h"
#include "batch/ResultOwnership.h"
#include "conversion/ConversionEngine.h"
#include "conversion/FailureWords.h"
#include "conversion/FallbackConverter.h"
#include "conversion/OutputNaming.h"
#include "conversion/RowConversion.h"
#include "conversion/RowPlan.h"
#include "conversion/RunOutputs.h"
#include "files/NativePath.h"
#include "files/StopRequest.h"
#include "support/Events.h"
#include "support/Failure.h"
#include "support/PathHelpers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A source's status as --keep-times takes it: when the engine plans the
// source, before any read of this run can move its access time.
struct SourceTimes {
    int error = -1;  // -1: not looked at; 0: status holds them; else the errno
    struct stat status {};

    void take(const QString& path) { error = ::stat(NativePath(path).constData(), &status) == 0 ? 0 : errno; }
    // The times to give the result: those taken, unless the file changed since.
    bool resultTimes(const QString& path, timespec* times) {
        SourceTimes now;
        now.take(path);
        if (now.error != 0) {
            error = now.error;
            return false;
        }
        const bool same = error == 0 && status.st_ino == now.status.st_ino && status.st_dev == now.status.st_dev &&
                          status.st_mtim.tv_sec == now.status.st_mtim.tv_sec &&
                          status.st_mtim.tv_nsec == now.status.st_mtim.tv_nsec &&
                          status.st_ctim.tv_sec == now.status.st_ctim.tv_sec &&
                          status.st_ctim.tv_nsec == now.status.st_ctim.tv_nsec;
        const struct stat& kept = same ? status : now.status;
        times[0] = kept.st_atim;
        times[1] = kept.st_mtim;
        return true;
    }
};

// The batch's part in a row's conversion: the fallback converter without a
// display, and the output the job names, in the run's form. The folders a
// result needs are made by the writer, once its JPEG is there: a source that
// cannot be read leaves no folder behind.
class BatchRow final : public RowFrontEnd {
public:
    BatchRow(const BatchJob& job, const BatchRunSettings& run, SourceTimes* sourceTimes, const FallbackCall& fallback)
        : m_job(job), m_run(run), m_sourceTimes(sourceTimes), m_fallback(fallback) {}

    FallbackCall fallback() override { return m_fallback; }

    RowOutput output() override {
        RowOutput output;
        output.path = m_job.output;
        output.form.jpeg = m_run.jpeg;
        output.form.jpeg.quality = m_run.quality;
        if (m_sourceTimes) {
            if (!m_sourceTimes->resultTimes(m_job.source, m_times))
                output.failure = RowFailure{RowFault::Unreadable, m_job.source, m_sourceTimes->error, {}, {}, {}};
            output.form.times = m_times;
        }
        return output;
    }

private:
    const BatchJob& m_job;
    const BatchRunSettings& m_run;
    SourceTimes* const m_sourceTimes;
    const FallbackCall& m_fallback;
    timespec m_times[2] = {};
};

}  // namespace

BatchJob BatchJobFor(const QString& source, const QString& outputFolder, const QString& treeFolder) {
    // The source's folder, of any length (the window's helpers stop at 32,767 characters).
    if (outputFolder.isEmpty()) return {source, OutputPathOf(source, source.left(source.lastIndexOf(kSeparator) + 1))};
    if (treeFolder.isEmpty()) return {source, OutputPathOf(source, outputFolder)};
    return {source, OutputPathOf(source, outputFolder + kSeparator + treeFolder + kSeparator)};
}

bool IsUpToDate(const BatchJob& job, const ResultOwnership* ownership) {
    // The result itself, not what a link there leads to: a link counts as nothing written.
    struct stat output {};
    if (::lstat(NativePath(job.output).constData(), &output) != 0 || !S_ISREG(output.st_mode)) return false;
    struct stat source {};
    if (::stat(NativePath(job.source).constData(), &source) != 0) return false;
    const timespec& made = output.st_mtim;
    const timespec& changed = source.st_mtim;
    const bool notOlder =
        made.tv_sec != changed.tv_sec ? made.tv_sec > changed.tv_sec : made.tv_nsec >= changed.tv_nsec;
    return notOlder && (ownership == nullptr || ownership->isOwnCurrentResult(job.source, job.output));
}

EngineSettings BatchEngineSettings(const BatchRunSettings& run) {
    EngineSettings settings;
    settings.stop = &Events::closeRequest();
    settings.jpeg = run.jpeg;
    settings.background = run.background;
    // Jobs given are threads: one job is this thread with no workers beside
    // it, and no worker encodes on a second thread of its own.
    if (run.threads > 0) {
        settings.threads = run.threads == 1 ? 0 : run.threads;
        settings.encodeAlongside = false;
    }
    return settings;
}

BatchSummary RunBatch(const QList<BatchJob>& jobs, const BatchRunSettings& run, const QString& converter,
                      Platform& platform, BatchReport& report, ConversionEngine* shared) {
    BatchSummary summary;
    const int total = static_cast<int>(jobs.size());
    const int quality = run.quality;
    // The jobs to convert, in order: with --update, those not up to date. The
    // engine plans these only, so a finished tree is decided by stat alone.
    QList<int> todo;
    QList<bool> upToDate(run.update ? total : 0, false);
    todo.reserve(total);
    for (int i = 0; i < total; ++i) {
        if (run.update && IsUpToDate(jobs.at(i), run.ownership))
            upToDate[i] = true;
        else
            todo.append(i);
    }
    const int toConvert = static_cast<int>(todo.size());
    const StopRequest stop(&Events::closeRequest());
    std::optional<ConversionEngine> ownEngine;
    if (!shared) ownEngine.emplace(BatchEngineSettings(run));
    ConversionEngine& engine = shared ? *shared : *ownEngine;
    engine.setQuality(quality);
    RowPlan plan(engine);
    // --keep-times: each source's times, taken as it comes into the plan.
    std::vector<SourceTimes> times(run.keepTimes ? static_cast<std::size_t>(total) : 0);
    int planned = 0;  // the positions in todo that came into the plan so far
    // The plan at turn t: the sources of todo from t on.
    const auto planFrom = [&](int t) {
        const int end = std::min(toConvert, t + RowPlan::lead());
        QStringList rows;
        rows.reserve(end - t);
        for (int k = t; k < end; ++k) rows.append(jobs.at(todo.at(k)).source);
        for (; planned < end; ++planned)
            if (run.keepTimes) times[static_cast<std::size_t>(todo.at(planned))].take(jobs.at(todo.at(planned)).source);
        plan.plan(std::move(rows));
    };
    planFrom(0);
    // Every source is known before anything is written, so that no result replaces one.
    RunOutputs outputs(run.outputRoot);
    outputs.shareOutputs(run.ownership);
    for (const BatchJob& job : jobs) outputs.listSource(job.source);
    if (!run.report.isEmpty()) outputs.listSource(run.report);
    const FallbackCall fallback{platform, converter};

    const auto skipFrom = [&](int first, bool stopped = true) {
        summary.stopped = stopped;
        for (int k = first; k < total; ++k) {
            if (run.update && upToDate.at(k)) {  // decided already: every source has its record
                ++summary.upToDate;
                report.fileUpToDate(k, total, jobs.at(k));
                continue;
            }
            ++summary.skipped;
            report.fileSkipped(k, total, jobs.at(k));
        }
    };
    int turn = 0;  // the position in todo of the next job to convert
    for (int i = 0; i < total; ++i) {
        if (Events::closing()) {
            skipFrom(i);
            break;
        }
        const BatchJob& job = jobs.at(i);
        if (run.update && upToDate.at(i)) {
            ++summary.upToDate;
            report.fileUpToDate(i, total, job);
            continue;
        }
        report.fileStarted(i, total, job);
        QString reason;
        bool transient = false;
        int outputError = 0;  // the errno of a failure of the output's file system
        JpegChoice chosen;
        // The row's turn ends however the row does, and the plan moves on past it.
        planFrom(turn++);
        const TurnEnd turnEnd(engine);
        try {
            RowWork taken = plan.take(job.source);
            // A stop while the row was awaited: the row is not started on this thread now.
            if (Events::closing()) throw ApplicationClosing{};
            BatchRow row(job, run, run.keepTimes ? &times[static_cast<std::size_t>(i)] : nullptr, fallback);
            const RowOutcome outcome = ConvertRow(std::move(taken), job.source, outputs, row, &stop, run.background);
            if (const std::optional<RowFailure>& failure = outcome.failure) {
                reason = BatchFailureReason(*failure);
                transient = IsTransient(*failure);
                if (failure->fault == RowFault::Write && IsWholeOutputError(failure->systemError))
                    outputError = failure->systemError;
            }
            chosen = outcome.chosen;
        } catch (const ApplicationClosing&) {
            // Stopped while this file was at work: it was not written.
            skipFrom(i);
            break;
        } catch (const std::exception& error) {
            reason = QString::fromLocal8Bit(error.what());
            transient = true;  // memory, mostly
        }
        if (reason.isEmpty()) {
            ++summary.converted;
            report.fileMadeAs(i, total, job, chosen);
            report.fileConverted(i, total, job);
        } else {
            ++summary.failed;
            if (transient) ++summary.transient;
            report.fileFailed(i, total, job, reason);
        }
        if (outputError != 0) {
            // Every later result would meet it: what is written stays, flushed.
            summary.outputFailure =
                QStringLiteral("the output %1 cannot be written: %2; no more sources are taken")
                    .arg(ShownPath(run.outputRoot.isEmpty() ? GetFolderOfPath(job.output) : run.outputRoot),
                         QString::fromLocal8Bit(std::strerror(outputError)));
            report.runFailed(summary.outputFailure);
            skipFrom(i + 1, false);
            break;
        }
    }
    // The run's end means its results are on stable storage.
    for (const RowFailure& failure : outputs.flush()) {
        ++summary.failed;
        ++summary.transient;
        report.runFailed(SourceFailureLine(failure.path, DescribeRowFailure(failure)));
    }
    return summary;
}
