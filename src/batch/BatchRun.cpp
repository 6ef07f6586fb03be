#include "batch/BatchRun.h"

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
#include <vector>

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

// The folders below the output folder that results need, made as mkdir -p
// makes them, one name after the other from the output folder down; a name
// that is a link (or anything but a folder) is not gone through, so no result
// lands outside the output folder.
class OutputTree {
public:
    explicit OutputTree(const QString& root) : m_root(root) {}

    // An empty answer when the folder of output is there to write into.
    QString prepare(const QString& output) {
        if (m_root.isEmpty()) return QString();
        const QString folder = GetFolderOfPath(output);
        if (folder.size() <= m_root.size() + 1 || m_made.contains(folder)) return QString();
        const QString below = folder.mid(m_root.size() + 1).chopped(1);
        FileDescriptor at(::open(NativePath(m_root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (at.get() < 0)
            return QStringLiteral("cannot open the output folder %1: %2").arg(ShownPath(m_root), errorText(errno));
        QString reached = m_root;
        for (const QString& name : below.split(kSeparator)) {
            reached += kSeparator + name;
            const QByteArray native = NativePath(name);
            if (::mkdirat(at.get(), native.constData(), 0777) != 0 && errno != EEXIST)
                return QStringLiteral("cannot make the folder %1: %2").arg(ShownPath(reached), errorText(errno));
            FileDescriptor next(
                ::openat(at.get(), native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next.get() < 0) {
                if (errno == ELOOP || errno == ENOTDIR)
                    return QStringLiteral(
                               "%1 is not a folder of the output folder (a link or a file); nothing is "
                               "written through it")
                        .arg(ShownPath(reached));
                return QStringLiteral("cannot open the folder %1: %2").arg(ShownPath(reached), errorText(errno));
            }
            at.reset(next.release());
        }
        m_made.insert(folder);
        return QString();
    }

private:
    static QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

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

bool IsUpToDate(const BatchJob& job) {
    struct stat output {};
    if (::stat(NativePath(job.output).constData(), &output) != 0 || !S_ISREG(output.st_mode)) return false;
    struct stat source {};
    if (::stat(NativePath(job.source).constData(), &source) != 0) return false;
    const timespec& made = output.st_mtim;
    const timespec& changed = source.st_mtim;
    return made.tv_sec != changed.tv_sec ? made.tv_sec > changed.tv_sec : made.tv_nsec >= changed.tv_nsec;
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
        if (run.update && IsUpToDate(jobs.at(i)))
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
    RunOutputs outputs;
    for (const BatchJob& job : jobs) outputs.listSource(job.source);
    const FallbackCall fallback{platform, converter};

    const auto skipFrom = [&](int first) {
        summary.stopped = true;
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
        JpegChoice chosen;
        try {
            reason = tree.prepare(job.output);
            if (!reason.isEmpty())
                engine.take(job.source);
            else if (const auto failure = converted(job, engine.take(job.source), run,
                                                    run.keepTimes ? &times[static_cast<std::size_t>(i)] : nullptr,
                                                    fallback, outputs, stop, chosen))
                reason = reasonOf(*failure);
            engine.endTurn();
            if (turn + ahead < toConvert) engine.planAlso(planned(turn + ahead));
            ++turn;
        } catch (const ApplicationClosing&) {
            // Stopped while this file was at work: it was not written.
            skipFrom(i);
            break;
        } catch (const std::exception& error) {
            reason = QString::fromLocal8Bit(error.what());
        }
        if (reason.isEmpty()) {
            ++summary.converted;
            report.fileMadeAs(i, total, job, chosen);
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
