#include "batch/BatchRun.h"

#include "conversion/ConversionEngine.h"
#include "conversion/FallbackConverter.h"
#include "conversion/OutputNaming.h"
#include "picture/AtomicFile.h"
#include "picture/FileDescriptor.h"
#include "picture/JpegEncoder.h"
#include "picture/NativePath.h"
#include "picture/PictureDecoder.h"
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

// The picture of a source, or the reason there is none.
PictureResult decoded(const BatchJob& job, const QString& converter, Platform& platform, QString& reason) {
    PictureResult picture = TryDecodePictureFile(job.source);
    if (picture.error == PictureError::None) return picture;
    const PictureError direct = picture.error;
    if (direct == PictureError::Unreadable) {
        reason = QStringLiteral("cannot be read");
        return picture;
    }
    try {
        picture = DecodeThroughConverter(platform, converter, job.source);
    } catch (const Failure& failure) {
        reason = failure.description();
        return picture;
    }
    if (picture.error != PictureError::None)
        reason = QStringLiteral("%1, and the fallback converter cannot read it either")
                     .arg(QLatin1String(PictureErrorName(direct)));
    return picture;
}

// Converts one job with what the engine prepared for it; an empty answer is
// success. A picture the workers could not make, or a file changed since they
// read it, is read here again, through the fallback converter if need be.
QString converted(const BatchJob& job, PreparedRow prepared, int quality, const QString& converter,
                  Platform& platform) {
    if (IsSameFile(job.source, job.output)) return QStringLiteral("the result would replace its own source");
    QByteArray bytes;
    if (prepared.use == PreparedUse::Used && prepared.hasJpegAt(quality)) {
        bytes = std::move(prepared.jpeg);
    } else {
        QImage picture = std::move(prepared.picture);
        if (prepared.use != PreparedUse::Used) {
            QString reason;
            PictureResult result = decoded(job, converter, platform, reason);
            if (result.error != PictureError::None) return reason;
            picture = std::move(result.picture);
        }
        const EncodedJpeg jpeg = EncodeJpeg(picture, quality);
        if (jpeg.status != JpegStatus::Ok)
            return QStringLiteral("cannot be encoded (status %1)").arg(static_cast<int>(jpeg.status));
        bytes = jpeg.bytes;
    }
    const SaveResult saved = WriteFileAtomically(job.output, bytes);
    if (!saved.ok()) return QStringLiteral("cannot write %1: %2").arg(job.output, saved.reason());
    return QString();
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
        try {
            reason = tree.prepare(job.output);
            if (reason.isEmpty())
                reason = converted(job, engine.take(job.source), quality, converter, platform);
            else
                engine.take(job.source);
            engine.endTurn();
            if (turn + ahead < toConvert) engine.planAlso(jobs.at(todo.at(turn + ahead)).source);
            ++turn;
        } catch (const ApplicationClosing&) {
            // Stopped during the converter's wait: this file was not written.
            skipFrom(i);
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
    return summary;
}
