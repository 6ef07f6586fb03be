#include "batch/BatchRun.h"

#include "batch/ExitStatus.h"
#include "batch/ResultOwnership.h"
#include "conversion/ConversionEngine.h"
#include "conversion/FallbackConverter.h"
#include "conversion/OutputNaming.h"
#include "conversion/RowConversion.h"
#include "conversion/RunOutputs.h"
#include "files/FileDescriptor.h"
#include "files/NativePath.h"
#include "files/StopRequest.h"
#include "support/Events.h"
#include "support/Failure.h"
#include "support/PathHelpers.h"

#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
// The folders a result needs are made only once its picture is there: a
// source that cannot be read leaves no folder behind.
template <typename MakeFolders>
std::optional<RowFailure> converted(const BatchJob& job, PreparedRow prepared, int quality,
                                    const FallbackCall& fallback, RunOutputs& outputs, const StopRequest& stop,
                                    const MakeFolders& makeFolders) {
    RowPicture row = TakeOrLoad(std::move(prepared), job.source, &stop);
    if (stop.requested()) throw ApplicationClosing{};
    if (row.unrecognised) row = ConvertThroughFallback(fallback, job.source);
    if (row.failure) return row.failure;
    if (auto failure = makeFolders()) return failure;
    std::optional<RowFailure> failure = SaveRow(outputs, row, job.source, job.output, quality, &stop);
    if (failure && stop.requested()) throw ApplicationClosing{};
    return failure;
}

// The folders below the output folder that results need, made as mkdir -p
// makes them, one name after the other from the output folder down; a name
// that is a link (or anything but a folder) is not gone through, so no result
// lands outside the output folder.
class OutputTree {
public:
    explicit OutputTree(const QString& root) : m_root(root) {}

    // Why the folder of output is not there to write into: a reason, and the
    // errno where the system gave one (0 for a link or a file in the way).
    struct Refusal {
        QString reason;
        int error = 0;
    };
    std::optional<Refusal> prepare(const QString& output) {
        if (m_root.isEmpty()) return std::nullopt;
        const QString folder = GetFolderOfPath(output);
        if (folder.size() <= m_root.size() + 1 || m_made.contains(folder)) return std::nullopt;
        const QString below = folder.mid(m_root.size() + 1).chopped(1);
        FileDescriptor at(::open(NativePath(m_root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (at.get() < 0) return failed(QStringLiteral("cannot open the output folder %1: %2"), m_root, errno);
        QString reached = m_root;
        for (const QString& name : below.split(kSeparator)) {
            reached += kSeparator + name;
            const QByteArray native = NativePath(name);
            if (::mkdirat(at.get(), native.constData(), 0777) != 0 && errno != EEXIST)
                return failed(QStringLiteral("cannot make the folder %1: %2"), reached, errno);
            FileDescriptor next(
                ::openat(at.get(), native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next.get() < 0) {
                if (errno == ELOOP || errno == ENOTDIR)
                    return Refusal{QStringLiteral("%1 is not a folder of the output folder (a link or a file); "
                                                  "nothing is written through it")
                                       .arg(ShownPath(reached)),
                                   0};
                return failed(QStringLiteral("cannot open the folder %1: %2"), reached, errno);
            }
            at.reset(next.release());
        }
        m_made.insert(folder);
        return std::nullopt;
    }

private:
    static QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }
    static Refusal failed(const QString& pattern, const QString& path, int error) {
        return Refusal{pattern.arg(ShownPath(path), errorText(error)), error};
    }

    QString m_root;
    QSet<QString> m_made;
};

}  // namespace

BatchJob BatchJobFor(const QString& source, const QString& outputFolder, const QString& treeFolder) {
    if (outputFolder.isEmpty()) return {source, OutputPathOf(source, GetFolderOfPath(source))};
    if (treeFolder.isEmpty()) return {source, OutputPathOf(source, outputFolder)};
    return {source, OutputPathOf(source, outputFolder + kSeparator + treeFolder + kSeparator)};
}

QList<BatchJob> BatchJobsFor(const QStringList& sources, const QString& outputFolder) {
    QList<BatchJob> jobs;
    jobs.reserve(sources.size());
    for (const QString& source : sources) jobs.append(BatchJobFor(source, outputFolder));
    return jobs;
}

bool IsUpToDate(const BatchJob& job, const ResultOwnership* ownership) {
    struct stat output {};
    if (::stat(NativePath(job.output).constData(), &output) != 0 || !S_ISREG(output.st_mode)) return false;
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
    OutputTree tree(run.outputRoot);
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
    const int ahead = std::min(toConvert, kPlannedRows);
    QStringList firstRows;
    for (int t = 0; t < ahead; ++t) firstRows.append(jobs.at(todo.at(t)).source);
    engine.plan(firstRows);
    // Every source is known before anything is written, so that no result replaces one.
    RunOutputs outputs;
    outputs.shareOutputs(run.ownership);
    for (const BatchJob& job : jobs) outputs.listSource(job.source);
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
        const auto makeFolders = [&]() -> std::optional<RowFailure> {
            const auto refused = tree.prepare(job.output);
            if (!refused) return std::nullopt;
            reason = refused->reason;
            transient = refused->error != 0 && IsTransientError(refused->error);
            if (IsWholeOutputError(refused->error)) outputError = refused->error;
            // Told by its reason already; the row's own failure stays empty.
            return RowFailure{RowFault::Write, job.output, refused->error, {}, {}, {}};
        };
        try {
            if (const auto failure =
                    converted(job, engine.take(job.source), quality, fallback, outputs, stop, makeFolders)) {
                if (reason.isEmpty()) {
                    reason = reasonOf(*failure);
                    transient = IsTransient(*failure);
                    if (failure->fault == RowFault::Write && IsWholeOutputError(failure->systemError))
                        outputError = failure->systemError;
                }
            }
            engine.endTurn();
            if (turn + ahead < toConvert) engine.planAlso(jobs.at(todo.at(turn + ahead)).source);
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
        report.runFailed(failure.path + QStringLiteral(": ") + DescribeRowFailure(failure));
    }
    return summary;
}
