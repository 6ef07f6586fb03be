#include "batch/BatchRun.h"

#include "conversion/ConversionEngine.h"
#include "conversion/FallbackConverter.h"
#include "conversion/OutputNaming.h"
#include "picture/AtomicFile.h"
#include "picture/JpegEncoder.h"
#include "picture/PictureDecoder.h"
#include "picture/StopRequest.h"
#include "support/Events.h"
#include "support/Failure.h"
#include "support/PathHelpers.h"

#include <algorithm>

namespace {

// The picture of a source, or the reason there is none.
PictureResult decoded(const BatchJob& job, const QString& converter, Platform& platform, QString& reason,
                      const StopRequest& stop) {
    PictureResult picture = TryDecodePictureFile(job.source, &stop);
    if (picture.error == PictureError::None) return picture;
    if (picture.error == PictureError::Stopped) throw ApplicationClosing{};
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
// read it, is read here again, through the fallback converter if need be. A
// stop request leaves with ApplicationClosing before anything is written.
QString converted(const BatchJob& job, PreparedRow prepared, int quality, const QString& converter, Platform& platform,
                  const StopRequest& stop) {
    if (IsSameFile(job.source, job.output)) return QStringLiteral("the result would replace its own source");
    QByteArray bytes;
    if (prepared.use == PreparedUse::Used && prepared.hasJpegAt(quality)) {
        bytes = std::move(prepared.jpeg);
    } else {
        QImage picture = std::move(prepared.picture);
        if (prepared.use != PreparedUse::Used) {
            QString reason;
            PictureResult result = decoded(job, converter, platform, reason, stop);
            if (result.error != PictureError::None) return reason;
            picture = std::move(result.picture);
        }
        const EncodedJpeg jpeg = EncodeJpeg(picture, quality, &stop);
        if (jpeg.status == JpegStatus::Aborted) throw ApplicationClosing{};
        if (jpeg.status != JpegStatus::Ok)
            return QStringLiteral("cannot be encoded (status %1)").arg(static_cast<int>(jpeg.status));
        bytes = jpeg.bytes;
    }
    if (stop.requested()) throw ApplicationClosing{};
    const SaveResult saved = WriteFileAtomically(job.output, bytes);
    if (!saved.ok()) return QStringLiteral("cannot write %1: %2").arg(job.output, saved.reason());
    return QString();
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
            reason = converted(job, engine.take(job.source), quality, converter, platform, stop);
            engine.endTurn();
            if (i + ahead < total) engine.planAlso(jobs.at(i + ahead).source);
        } catch (const ApplicationClosing&) {
            // Stopped during the converter's wait: this file was not written.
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
    return summary;
}
