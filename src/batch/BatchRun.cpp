#include "batch/BatchRun.h"

#include "conversion/ConversionEngine.h"
#include "conversion/FallbackConverter.h"
#include "conversion/OutputNaming.h"
#include "conversion/RowConversion.h"
#include "conversion/RunOutputs.h"
#include "picture/StopRequest.h"
#include "support/Events.h"
#include "support/Failure.h"
#include "support/PathHelpers.h"

#include <algorithm>

namespace {

// What the batch prints for a row that wrote nothing: the cause, after the
// output's name where the output is what failed.
QString reasonOf(const RowFailure& failure) {
    if (failure.fault == RowFault::Write)
        return QStringLiteral("cannot write %1: %2").arg(failure.path, DescribeRowFailure(failure));
    if (failure.aboutOutput() && failure.fault != RowFault::Flush)
        return failure.path + QStringLiteral(": ") + DescribeRowFailure(failure);
    return DescribeRowFailure(failure);
}

// Converts one job through the row's phases, with what the engine prepared
// for it; none is success. A stop request seen in a phase leaves with
// ApplicationClosing, having written nothing.
std::optional<RowFailure> converted(const BatchJob& job, PreparedRow prepared, int quality,
                                    const FallbackCall& fallback, RunOutputs& outputs, const StopRequest& stop) {
    RowPicture row = TakeOrLoad(std::move(prepared), job.source, &stop);
    if (stop.requested()) throw ApplicationClosing{};
    if (row.unrecognised) row = ConvertThroughFallback(fallback, job.source);
    if (row.failure) return row.failure;
    std::optional<RowFailure> failure = SaveRow(outputs, row, job.source, job.output, quality, &stop);
    if (failure && stop.requested()) throw ApplicationClosing{};
    return failure;
}

}  // namespace

QList<BatchJob> BatchJobsFor(const QStringList& sources, const QString& outputFolder) {
    QList<BatchJob> jobs;
    jobs.reserve(sources.size());
    for (const QString& source : sources)
        jobs.append({source, OutputPathOf(source, outputFolder.isEmpty() ? GetFolderOfPath(source) : outputFolder)});
    return jobs;
}

BatchSummary RunBatch(const QList<BatchJob>& jobs, int quality, int threads, const QString& converter,
                      Platform& platform, BatchReport& report) {
    BatchSummary summary;
    const int total = static_cast<int>(jobs.size());
    // Jobs given are threads: one job is this thread with no workers beside
    // it, and no worker encodes on a second thread of its own.
    EngineSettings settings;
    settings.stop = &Events::closeRequest();
    const StopRequest stop(settings.stop);
    if (threads > 0) {
        settings.threads = threads == 1 ? 0 : threads;
        settings.encodeAlongside = false;
    }
    ConversionEngine engine(settings);
    engine.setQuality(quality);
    // The sources do not change during the run: the plan moves on by one file a turn.
    const int ahead = std::min(total, kPlannedRows);
    QStringList firstRows;
    for (int i = 0; i < ahead; ++i) firstRows.append(jobs.at(i).source);
    engine.plan(firstRows);
    // Every source is known before anything is written, so that no result replaces one.
    RunOutputs outputs;
    for (const BatchJob& job : jobs) outputs.listSource(job.source);
    const FallbackCall fallback{platform, converter};

    for (int i = 0; i < total; ++i) {
        if (Events::closing()) {
            summary.stopped = true;
            summary.skipped = total - i;
            break;
        }
        const BatchJob& job = jobs.at(i);
        report.fileStarted(i, total, job);
        QString reason;
        try {
            if (const auto failure = converted(job, engine.take(job.source), quality, fallback, outputs, stop))
                reason = reasonOf(*failure);
            engine.endTurn();
            if (i + ahead < total) engine.planAlso(jobs.at(i + ahead).source);
        } catch (const ApplicationClosing&) {
            // Stopped while this file was at work: it was not written.
            summary.stopped = true;
            summary.skipped = total - i;
            break;
        } catch (const std::exception& error) {
            reason = QString::fromLocal8Bit(error.what());
        }
        if (reason.isEmpty()) {
            ++summary.converted;
            report.fileConverted(i, total, job);
        } else {
            ++summary.failed;
            report.fileFailed(i, total, job, reason);
        }
    }
    // The run's end means its results are on stable storage.
    for (const RowFailure& failure : outputs.flush()) {
        ++summary.failed;
        report.runFailed(failure.path + QStringLiteral(": ") + DescribeRowFailure(failure));
    }
    return summary;
}
