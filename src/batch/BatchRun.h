// The command line's conversion: every source, in the order given, decoded by
// the picture core (or through the fallback converter), encoded at the
// quality, and written atomically to its output, never over a source of the
// run nor over a result it already wrote from another source.
// A failure is told and the run goes on; a stop request ends it between files
// (or during the converter's wait), leaving nothing partial behind.
#pragma once

#include "batch/BatchOptions.h"

#include <QString>
#include <QStringList>

class Platform;

struct BatchJob {
    QString source;
    QString output;
};

// Where each source's result goes: the output folder, or the source's own folder.
QList<BatchJob> BatchJobsFor(const QStringList& sources, const QString& outputFolder);

struct BatchSummary {
    int converted = 0;
    int failed = 0;
    int skipped = 0;  // not started because the run was stopped
    bool stopped = false;
};

// What the run tells as it goes.
class BatchReport {
public:
    virtual ~BatchReport() = default;
    virtual void fileStarted(int index, int total, const BatchJob& job) = 0;
    virtual void fileConverted(int index, int total, const BatchJob& job) = 0;
    virtual void fileFailed(int index, int total, const BatchJob& job, const QString& reason) = 0;
    // A failure of the run rather than of one file: what it wrote could not be flushed.
    virtual void runFailed(const QString& reason) = 0;
};

// A stop request (Events::closing) is looked at between files and by the
// converter's wait. Before it returns, everything written is on stable storage.
BatchSummary RunBatch(const QList<BatchJob>& jobs, int quality, int threads, const QString& converter,
                      Platform& platform, BatchReport& report);
