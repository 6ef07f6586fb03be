// A job of any size in bounded memory: the walk or the list hands its sources
// to a queue of bounded length from a thread of its own, and the run takes
// them in chunks, each a RunBatch of its own (its own plan, its own checks of
// outputs, its own flush). Within a chunk, no result replaces a source of the
// chunk; a source of a later chunk is kept by the results' marks (a result
// replaces no file that is not a result of its own source, but with --replace). Across chunks the run remembers, per
// result it wrote, two hashes (of the output's path and of its source's), so that a result is never replaced by another
// source's later in the run even where the output's marks do not tell (--replace, a file system without extended
// attributes).
#pragma once

#include "batch/BatchRun.h"

#include <QHash>
#include <QList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

class BatchJobQueue {
public:
    explicit BatchJobQueue(qsizetype capacity) : m_capacity(capacity) {}

    // Waits while the queue is full.
    void push(BatchJob job);
    // No job comes after.
    void close();
    // Up to most jobs, waiting for as many (or as the queue holds) unless it
    // is closed; none once it is closed and empty.
    QList<BatchJob> take(qsizetype most);
    // The jobs pushed so far.
    qint64 pushed() const { return m_pushed.load(); }
    bool closed() const;

private:
    const qsizetype m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_filled;  // the taker: its chunk is there, or the queue closed
    std::condition_variable m_room;    // pushers: the queue is no longer full
    std::deque<BatchJob> m_jobs;
    qsizetype m_wanted = 0;  // what the waiting taker waits for; 0: none waits
    int m_pushersWaiting = 0;
    bool m_closed = false;
    std::atomic<qint64> m_pushed{0};
};

// How many sources a chunk of the run takes at most.
inline constexpr qsizetype kChunkJobs = 16384;

// Runs every job of queue, chunk after chunk (of chunkJobs at most), until it
// is closed and empty. Every job gets its record, those after a stop or a
// failure of the whole output as skipped.
BatchSummary RunBatchStream(BatchJobQueue& queue, const BatchRunSettings& run, const QString& converter,
                            Platform& platform, BatchReport& report, qsizetype chunkJobs = kChunkJobs);
