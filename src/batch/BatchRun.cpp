#include "batch/BatchRun.h"

#include "batch/ExitStatus.h"
#include "batch/ResultOwnership.h"
#include "conversion/ConversionEngine.h"
#include "conversion/FailureWords.h"
#include "conversion/FallbackConverter.h"
#include "conversion/OutputNaming.h"
#include "conversion/RowConversion.h"
#include "conversion/RunOutputs.h"
#include "files/NativePath.h"
#include "files/StopRequest.h"
#include "support/Events.h"
#include "support/Failure.h"
#include "support/PathHelpers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// Converts one job through the row's phases, with what the engine prepared
// for it; none is success. A stop request seen in a phase leaves with
// ApplicationClosing, having written nothing.
// The folders a result needs are made by the writer, once its JPEG is there:
// a source that cannot be read leaves no folder behind.
std::optional<RowFailure> converted(const BatchJob& job, PreparedRow prepared, const BatchRunSettings& run,
                                    SourceTimes* sourceTimes, const FallbackCall& fallback, RunOutputs& outputs,
                                    const StopRequest& stop, JpegChoice& chosen) {
    RowPicture row = TakeOrLoad(std::move(prepared), job.source, &stop, run.background);
    if (stop.requested()) throw ApplicationClosing{};
    if (row.unrecognised) row = ConvertThroughFallback(fallback, job.source);
    if (row.failure) return row.failure;
    timespec times[2] = {};
    if (sourceTimes && !sourceTimes->resultTimes(job.source, times))
        return RowFailure{RowFault::Unreadable, job.source, sourceTimes->error, {}, {}, {}};
    SaveForm form{run.jpeg, sourceTimes ? times : nullptr};
    form.jpeg.quality = run.quality;
    std::optional<RowFailure> failure = SaveRow(outputs, row, job.source, job.output, form, &stop, &chosen);
    if (failure && stop.requested()) throw ApplicationClosing{};
    return failure;
}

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

BatchSummary RunBatch(const QList<BatchJob>& jobs, const BatchRunSettings& run, const QString& converter,
                      Platform& platform, BatchReport& report) {
    BatchSummary summary;
    const int total = static_cast<int>(jobs.size());
    const int quality = run.quality;
    const int threads = run.threads;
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
    // Jobs given are threads: one job is this thread with no workers beside
    // it, and no worker encodes on a second thread of its own.
    EngineSettings settings;
    settings.stop = &Events::closeRequest();
    settings.jpeg = run.jpeg;
    settings.background = run.background;
    const StopRequest stop(settings.stop);
    if (threads > 0) {
        settings.threads = threads == 1 ? 0 : threads;
        settings.encodeAlongside = false;
    }
    ConversionEngine engine(settings);
    engine.setQuality(quality);
    // The sources do not change during the run: the plan moves on by one file a turn.
    const int ahead = std::min(toConvert, kPlannedRows);
    // --keep-times: each source's times, taken as it is planned.
    std::vector<SourceTimes> times(run.keepTimes ? static_cast<std::size_t>(total) : 0);
    const auto planned = [&](int t) {
        const QString& source = jobs.at(todo.at(t)).source;
        if (run.keepTimes) times[static_cast<std::size_t>(todo.at(t))].take(source);
        return source;
    };
    QStringList firstRows;
    for (int t = 0; t < ahead; ++t) firstRows.append(planned(t));
    engine.plan(firstRows);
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
        try {
            PreparedRow prepared = engine.take(job.source);
            // A stop while the row was awaited: the row is not started on this thread now.
            if (Events::closing()) throw ApplicationClosing{};
            if (const auto failure = converted(job, std::move(prepared), run,
                                               run.keepTimes ? &times[static_cast<std::size_t>(i)] : nullptr, fallback,
                                               outputs, stop, chosen)) {
                reason = BatchFailureReason(*failure);
                transient = IsTransient(*failure);
                if (failure->fault == RowFault::Write && IsWholeOutputError(failure->systemError))
                    outputError = failure->systemError;
            }
            engine.endTurn();
            if (turn + ahead < toConvert) engine.planAlso(planned(turn + ahead));
            ++turn;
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
