// The command line's conversion: every source, in the order given, decoded by
// the picture core (or through the fallback converter), encoded at the
// quality, and written atomically to its output, never over a source of the
// run nor over a result it already wrote from another source.
// A failure is told and the run goes on; a stop request ends it between files
// (or during the converter's wait), leaving nothing partial behind.
#pragma once

#include "batch/BatchOptions.h"
#include "conversion/EngineSettings.h"
#include "picture/JpegEncoder.h"
#include "picture/PictureDecoder.h"

#include <QString>
#include <QStringList>

class ConversionEngine;
class Platform;
class ResultOwnership;

struct BatchJob {
    QString source;
    QString output;
};

// Where a source's result goes: the output folder (below it, in treeFolder when
// that is not empty), or the source's own folder.
BatchJob BatchJobFor(const QString& source, const QString& outputFolder, const QString& treeFolder = QString());

// The rule of cp -u: the result exists, is a regular file reached without
// following a link at its name, and is not older than its source. Two looks at
// the file system, no reading. With ownership, also: the result is that
// source's, made with the same options.
bool IsUpToDate(const BatchJob& job, const ResultOwnership* ownership = nullptr);

struct BatchSummary {
    int converted = 0;
    int failed = 0;
    int skipped = 0;     // not started because the run was stopped
    int upToDate = 0;    // passed over by --update
    qint64 leftOut = 0;  // found in folders and left out (hidden, "~" names, not GIF)
    bool stopped = false;
    int transient = 0;      // of the failed, those a rerun may get past (ExitStatus.h)
    QString outputFailure;  // why the output as a whole failed, which ended the run early
};

// What the run tells as it goes.
class BatchReport {
public:
    virtual ~BatchReport() = default;
    virtual void fileStarted(int index, int total, const BatchJob& job) = 0;
    virtual void fileConverted(int index, int total, const BatchJob& job) = 0;
    virtual void fileFailed(int index, int total, const BatchJob& job, const QString& reason) = 0;
    virtual void fileUpToDate(int /*index*/, int /*total*/, const BatchJob& /*job*/) {}
    // Converted: what its JPEG was made as; told just before fileConverted.
    virtual void fileMadeAs(int /*index*/, int /*total*/, const BatchJob& /*job*/, const JpegChoice& /*chosen*/) {}
    // Not started: the run was stopped before its turn.
    virtual void fileSkipped(int /*index*/, int /*total*/, const BatchJob& /*job*/) {}
    // A failure of the run rather than of one file: what it wrote could not be flushed.
    virtual void runFailed(const QString& reason) = 0;
};

struct BatchRunSettings {
    int quality = 75;
    int threads = 0;      // 0: every core
    bool update = false;  // pass over the jobs IsUpToDate accepts
    QString outputRoot;   // when set: the folders below it are made and written into, never through a link
    // When set, results are marked and replace only what it allows; --update asks it too.
    const ResultOwnership* ownership = nullptr;
    QString report;     // the report's file: no result takes its name
    JpegSettings jpeg;  // the JPEGs' form and size limit; quality above is theirs
    CanvasColour background;
    bool keepTimes = false;  // each result takes its source's access and modification times
};

// The engine of a run: its workers, as many as the run's jobs, and what they make.
EngineSettings BatchEngineSettings(const BatchRunSettings& run);

// A stop request (Events::closing) is looked at between files and by the
// converter's wait. A failure of the whole output (no space, read-only, an I/O
// error) ends the run too: it is told once (runFailed), and the sources after
// it are skipped. Before it returns, everything written is on stable storage.
// engine: one the caller keeps from chunk to chunk of a run (made with
// BatchEngineSettings); none: the run's own.
BatchSummary RunBatch(const QList<BatchJob>& jobs, const BatchRunSettings& run, const QString& converter,
                      Platform& platform, BatchReport& report, ConversionEngine* engine = nullptr);
