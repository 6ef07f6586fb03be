// The conversion engine: worker threads that prepare the coming rows of a run
// before their turn. A worker reads a row's file, decodes it with the picture
// core and encodes the JPEG into memory at the quality the run last read from
// the slider; it never writes a file and never shows anything. The run takes a
// row's work at the row's turn (take) and writes the file itself.
//
// What the work holds (decoded pictures, the encoder's buffers, JPEG bytes
// waiting for their turn, and the run's own row until endTurn) stays within a
// memory budget (MemoryLedger): a worker starts a row only when its share fits
// beside what is already held, or when nothing is held at all, so one row
// larger than the budget is prepared alone. Rows start in the order of the plan (a worker
// still opening one row's file holds back none behind it), and no more
// rows are under way than there are workers: the run waits for a worker to
// take its row rather than decode beside them. Once a file of the run came
// from the disk, a worker that takes a row opens the files of the rows behind
// it in the plan and asks the disk for them, once each (ReadAhead); their
// workers then read them from memory.
//
// The engine ends its work early when the stop request given in its settings
// is set: workers stop decoding or encoding at the next band of rows, start
// nothing more, and a run waiting for its row stops waiting.
//
// Every public function is called from the run's thread.
#pragma once

#include "conversion/EngineSettings.h"
#include "conversion/MemoryLedger.h"
#include "conversion/ReadAhead.h"
#include "conversion/RowWork.h"
#include "files/FileIdentity.h"
#include "files/StopRequest.h"
#include "picture/JpegEncoder.h"
#include "picture/MemoryReuse.h"
#include "picture/Picture.h"

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class PictureFile;

// The memory a row's preparation holds at its peak: the decoded picture, what
// the encoder holds beside it (JpegEncodingBytes) and, for formats other than
// GIF, the reader's own picture.
// fullChroma: the JPEG may be made at 4:4:4 (JpegEncodingBytes).
qint64 PreparationBytes(QSize size, bool gif, bool fullChroma = false);
// The same for a GIF whose first frame shows at `shown` on a screen of that
// size and is kept alone, on white (PictureHeader::onWhite).
qint64 PreparationBytesOnWhite(QSize screen, QRect shown);
// The same for a file, from its header (PictureFile::header; the file's own size
// when the header does not tell).
qint64 PreparationBytesOfFile(const QString& path, bool fullChroma = false, CanvasColour background = kWhiteCanvas);

// How often a run that waits for its row's worker calls its whileWaiting.
inline constexpr int kWaitSliceMs = 20;

// How far down its rows a run tells the engine about, and so how far ahead of
// the run the workers may get; the memory budget bounds it too. A lead of a
// dozen rows a worker smooths out rows that take longer than the others; on
// small files, where the workers outrun the run's thread, every row more is
// only a picture and a JPEG more in memory (128 rows held 20-40% more).
inline constexpr int kPlannedRows = 32;
// Rows that wait for a worker before an idle one is woken (see wakeForWaitingRows).
inline constexpr int kRowsPerWake = 8;

class ConversionEngine {
public:
    explicit ConversionEngine(const EngineSettings& settings);
    // Stops the workers: none starts anything more, each finishes at most the
    // step it is in, and everything prepared is dropped.
    ~ConversionEngine();
    ConversionEngine(const ConversionEngine&) = delete;
    ConversionEngine& operator=(const ConversionEngine&) = delete;

    int threads() const { return static_cast<int>(m_workers.size()); }

    // The quality for work that starts from now on. Rows prepared at another
    // quality and not yet taken are made again: encoded from their pictures,
    // or read again when they hold their JPEG alone.
    void setQuality(int quality);

    // The paths of the coming rows in list order, the current row's first.
    // Work for paths no longer named is dropped.
    void plan(const QStringList& paths);
    // plan() with one more path at the end.
    void planAlso(const QString& path);

    // The current row's work for path, waiting for a worker that is on it or
    // (when none waits for memory for another row) for the next free one.
    // Usable (use Used) only when the worker made a picture of the file that
    // path still names (same device, inode, size, modification and change
    // time), or found in that file's content why there is none: a damaged or
    // unrecognised file is read once. A row prepared ahead holds its JPEG
    // alone (its picture went once the JPEG was made), usable only at the
    // quality last set, which whileWaiting may set. Whatever is not used is
    // dropped. From here until endTurn() the row's memory counts against the
    // budget: its picture and JPEG, or, when the run does the work itself,
    // what that will take.
    //
    // While it waits, whileWaiting (when given) is called every kWaitSliceMs
    // on this thread; it may throw, which drops the row's work and leaves
    // take() with the exception. A stop request ends the wait at once, with
    // nothing for the row (use NotPrepared).
    RowWork take(const QString& path, const std::function<void()>& whileWaiting = {});
    void endTurn();

private:
    struct Job;
    using JobPointer = std::shared_ptr<Job>;

    void work();
    void prepare(const JobPointer& job, std::unique_lock<std::mutex>& lock);
    std::unique_ptr<PictureFile> openAndSize(const JobPointer& job, std::unique_lock<std::mutex>& lock);
    bool stopping() const { return m_stop.requested(); }
    void wakeIdleWorkers(bool all);
    void wakeForWaitingRows();
    void wakeStartingWorkers();
    bool mayStart(const Job& job) const;
    void giveWayTo(const Job& turn);
    void release(Job& job);
    void replan(Job& job);
    void dropJob(const JobPointer& job);
    void waitForTurn(const JobPointer& job, std::unique_lock<std::mutex>& lock,
                     const std::function<void()>& whileWaiting);

    // Set once, read by every thread without the lock.
    const MemoryReuse m_memoryReuse;
    const bool m_encodeAlongside;
    const JpegSettings m_jpeg;  // the form of every JPEG; its quality is the one setQuality gives
    const CanvasColour m_background;
    const bool m_fullChroma;  // some JPEGs may be made at 4:4:4
    EngineObserver* const m_observer;
    StopRequest m_stop;  // follows the settings' stop; the destructor sets it too

    // Everything below is guarded by m_mutex, and so is every field of every Job.
    mutable std::mutex m_mutex;
    std::condition_variable m_workToDo;  // idle workers: a row to prepare, or the end
    std::condition_variable m_mayStart;  // workers whose row is Starting: memory or its place
    std::condition_variable m_jobDone;   // the run, waiting for its row's worker
    int m_idleWorkers = 0;               // workers waiting on m_workToDo
    int m_startingWorkers = 0;           // workers waiting on m_mayStart
    bool m_runWaiting = false;           // the run waits on m_jobDone
    ReadAhead m_readAhead;               // which files of rows behind are opened ahead
    std::vector<JobPointer> m_jobs;      // planned order; taken and dropped jobs leave
    MemoryLedger m_ledger;               // bytes set aside, each job's and the run's row's
    JobPointer m_turnJob;                // the run waits for it: it starts first
    bool m_sizingTurn = false;           // the run looks at what its own work will hold
    int m_quality = -1;

    // Started last, joined by the destructor; only the constructor and the destructor touch the vector.
    std::vector<std::thread> m_workers;
};

// The run's row turn, ended (ConversionEngine::endTurn) when this leaves its
// scope, however the row ended: its picture and JPEG no longer count against
// the engine's memory.
class TurnEnd {
public:
    explicit TurnEnd(ConversionEngine& engine) : m_engine(engine) {}
    ~TurnEnd() { m_engine.endTurn(); }
    TurnEnd(const TurnEnd&) = delete;
    TurnEnd& operator=(const TurnEnd&) = delete;

private:
    ConversionEngine& m_engine;
};
