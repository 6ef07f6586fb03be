// The record of a run for a pipeline or an auditor (--report): JSON Lines, one
// object per source as it ends, written and flushed at once, and a summary
// object last.
//
//   {"source":"/in/a/x.gif","output":"/out/a/x.jpg","status":"converted","reason":null,"bytes":5120,"milliseconds":12,
//    "quality":75,"subsampling":"4:2:0","progressive":false}
//   {"summary":{"converted":1,"failed":0,"skipped":0,"up-to-date":0,"left-out":0,"stopped":false,"milliseconds":40,
//               "transient":0,"shard":"1/4","shard-from":"SLURM_ARRAY_TASK_ID"}}
//
// status is one of "converted", "failed", "skipped" (not started: the run was
// stopped) and "up-to-date" (--update); reason is null but for "failed";
// bytes is the size of the result on disk (0 when there is none); quality,
// subsampling ("4:2:0" or "4:4:4") and progressive say what a converted
// file's JPEG was made as, and are null for every other status. In the
// summary, transient counts the failures a rerun may get past; shard is
// null for a run that is not a shard, and shard-from names the variable --shard
// N took K from (null when K was given). Strings are
// UTF-8; a byte of a path that is not valid UTF-8 is written as the escape
// \udcNN (NN its value, 80 to ff), the rule of Python's "surrogateescape":
// os.fsencode(json.loads(line)["source"]) gives back the very bytes.
#pragma once

#include "batch/BatchRun.h"

#include <QElapsedTimer>

#include <cstdio>
#include <optional>

// A string as a JSON string, quotes included.
QByteArray JsonString(const QString& text);

class JsonReport final : public BatchReport {
public:
    explicit JsonReport(std::FILE* stream);

    void fileStarted(int index, int total, const BatchJob& job) override;
    void fileMadeAs(int index, int total, const BatchJob& job, const JpegChoice& chosen) override;
    void fileConverted(int index, int total, const BatchJob& job) override;
    void fileFailed(int index, int total, const BatchJob& job, const QString& reason) override;
    void fileUpToDate(int index, int total, const BatchJob& job) override;
    void fileSkipped(int index, int total, const BatchJob& job) override;
    // A failure of the run itself (what it wrote could not be flushed): a
    // "failed" record whose source and output are null.
    void runFailed(const QString& reason) override;

    // A source that failed before any job was made of it (a missing path, a folder that cannot be read).
    void sourceFailed(const QString& source, const QString& reason);
    // The shard this run is, for the summary; from: the variable K came from, or empty.
    void setShard(int index, int count, const QString& from);
    void summarise(const BatchSummary& summary);

    // False once a write failed.
    bool ok() const { return m_ok; }

private:
    void record(const QString& source, const QString& output, const char* status, const QString* reason, qint64 bytes,
                qint64 milliseconds, const JpegChoice* made = nullptr);

    std::FILE* m_stream;
    QElapsedTimer m_run;
    QElapsedTimer m_file;
    bool m_ok = true;
    QByteArray m_shard = "null";
    QByteArray m_shardFrom = "null";
    std::optional<JpegChoice> m_made;  // told by fileMadeAs for the next fileConverted
};

// Tells each event to both reports.
class BothReports final : public BatchReport {
public:
    BothReports(BatchReport& first, BatchReport& second) : m_first(first), m_second(second) {}
    void fileStarted(int index, int total, const BatchJob& job) override {
        m_first.fileStarted(index, total, job);
        m_second.fileStarted(index, total, job);
    }
    void fileMadeAs(int index, int total, const BatchJob& job, const JpegChoice& chosen) override {
        m_first.fileMadeAs(index, total, job, chosen);
        m_second.fileMadeAs(index, total, job, chosen);
    }
    void fileConverted(int index, int total, const BatchJob& job) override {
        m_first.fileConverted(index, total, job);
        m_second.fileConverted(index, total, job);
    }
    void fileFailed(int index, int total, const BatchJob& job, const QString& reason) override {
        m_first.fileFailed(index, total, job, reason);
        m_second.fileFailed(index, total, job, reason);
    }
    void fileUpToDate(int index, int total, const BatchJob& job) override {
        m_first.fileUpToDate(index, total, job);
        m_second.fileUpToDate(index, total, job);
    }
    void fileSkipped(int index, int total, const BatchJob& job) override {
        m_first.fileSkipped(index, total, job);
        m_second.fileSkipped(index, total, job);
    }
    void runFailed(const QString& reason) override {
        m_first.runFailed(reason);
        m_second.runFailed(reason);
    }

private:
    BatchReport& m_first;
    BatchReport& m_second;
};
