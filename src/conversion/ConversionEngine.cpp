#include "conversion/ConversionEngine.h"

#include "conversion/EngineObserver.h"
#include "picture/JpegEncoder.h"
#include "picture/PictureConversion.h"
#include "picture/PictureDecoder.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace {

qint64 heldBytes(const Picture& picture, const QByteArray& jpeg) {
    return static_cast<qint64>(picture.sizeInBytes()) + jpeg.size();
}

// onWhite: a GIF whose small frame the decoder keeps alone, on white, is
// counted as such (not with another background, which is painted whole).
qint64 preparationBytesOf(PictureFile& file, bool fullChroma, bool onWhite, const StopRequest* stop = nullptr) {
    const PictureHeader header = file.header(stop);
    if (onWhite && header.size && header.onWhite) return PreparationBytesOnWhite(*header.size, *header.onWhite);
    if (header.size && header.size->width() > 0 && header.size->height() > 0)
        return PreparationBytes(*header.size, header.gif, fullChroma);
    // Nothing to decode by its header: little more than the file itself.
    return file.size() + 64 * 1024;
}

}  // namespace

qint64 PreparationBytes(QSize size, bool gif, bool fullChroma) {
    const qint64 width = std::max(0, size.width()), height = std::max(0, size.height());
    const qint64 picture = ((3 * width + 3) & ~qint64(3)) * height;
    const qint64 reader = gif ? 0 : 4 * width * height;
    return picture + reader + JpegEncodingBytes(QSize(static_cast<int>(width), static_cast<int>(height)), fullChroma);
}

qint64 PreparationBytesOnWhite(QSize screen, QRect shown) {
    const qint64 inner = Picture::rowBytes(shown.width()) * std::max(0, shown.height());
    return inner + Picture::rowBytes(screen.width()) + JpegEncodingBytesOnWhite(screen, shown.size());
}

qint64 PreparationBytesOfFile(const QString& path, bool fullChroma, CanvasColour background) {
    PictureFile file(path);
    return preparationBytesOf(file, fullChroma, background == kWhiteCanvas);
}

// A path of the plan and the work done for it. Its states, and what moves it
// from one to the next (always under the engine's m_mutex):
//
//   Planned   nothing made yet, no worker has it          -> Sizing: a worker picks it (the run's row first)
//   ToEncode  its picture is made, its JPEG is not at the
//             quality the run now asks for                 -> Starting: a worker picks it
//                                                          -> Planned: it gives way (see Done)
//   Sizing    a worker opens its file and reads what the
//             picture will hold, without the lock; rows
//             behind it do not wait for that               -> Starting
//   Starting  a worker has it and waits until it may start:
//             its memory fits, and no row before it in the
//             plan is Starting                             -> Working: admitted (the run's row first)
//                                                          -> Planned/ToEncode: the run waits for another
//                                                             row that no worker has; this one goes back
//                                                          -> Done: the engine stops
//   Working   the worker reads, decodes or encodes,
//             without the lock                             -> Done
//                                                          -> ToEncode: the quality changed meanwhile
//   Done      the result waits for the row's turn          -> ToEncode: the quality changes
//                                                          -> Planned: the run's row, before it in
//                                                             the plan, needs its memory (giveWayTo)
//
// At the row's turn the run takes whatever a Done or ToEncode job holds and the
// job leaves the plan (take). A job that leaves the plan otherwise is dropped:
// what it holds is freed at once, or by its worker when it comes back.
struct ConversionEngine::Job {
    enum class State { Planned, ToEncode, Sizing, Starting, Working, Done };

    explicit Job(QString jobPath) : path(std::move(jobPath)) {}

    const QString path;
    State state = State::Planned;
    bool dropped = false;          // out of the plan: whatever it holds is freed, its worker leaves it
    bool turn = false;             // the run waits for it: it starts first, rows behind it give way
    ReadAhead::Row ahead;          // its file, opened ahead of its worker
    MemoryLedger::Account charge;  // bytes it holds against the budget
    qint64 estimate = 0;           // what its next step will add, while Starting
    std::optional<FileIdentity> source;
    Picture picture;
    QByteArray jpeg;
    int quality = -1;
    JpegChoice chosen;     // what jpeg was made as
    qint64 overLimit = 0;  // no JPEG of picture fits the size limit: the smallest one's size
    // No picture: why, where the file's content says (RowWorkOf).
    std::optional<RowFailure> failure;
    bool unrecognised = false;

    // No worker has it and it has something for a worker to do.
    bool waitsForWorker() const { return state == State::Planned || state == State::ToEncode; }
    // Not yet admitted to its work.
    bool beforeWork() const { return waitsForWorker() || state == State::Sizing || state == State::Starting; }
};

ConversionEngine::ConversionEngine(const EngineSettings& settings)
    : m_memoryReuse(settings.memoryBudget),
      m_encodeAlongside(settings.encodeAlongside),
      m_jpeg(settings.jpeg),
      m_background(settings.background),
      m_fullChroma(settings.jpeg.chroma != JpegChroma::Subsampled),
      m_observer(settings.observer),
      m_stop(settings.stop),
      m_readAhead(settings.fetchAheadFromStart, ReadAhead::DefaultOpenLimit(kPlannedRows)),
      m_ledger(settings.memoryBudget) {
    for (int i = 0; i < settings.threads; ++i) {
        try {
            m_workers.emplace_back(&ConversionEngine::work, this);
        } catch (const std::system_error&) {
            break;  // fewer workers; with none, every row is done at its turn
        }
    }
}

ConversionEngine::~ConversionEngine() {
    {
        std::lock_guard lock(m_mutex);
        m_stop.request();
        for (const JobPointer& job : m_jobs) dropJob(job);
        m_jobs.clear();
    }
    m_workToDo.notify_all();
    m_mayStart.notify_all();
    for (std::thread& worker : m_workers) worker.join();
    // Every charge has gone back but the run's own row's.
    Q_ASSERT(m_ledger.held() == m_ledger.turn());
    if (m_observer) m_observer->workersEnded();
}

// Called with the lock held. Wakes only threads that wait: a wake-up costs a
// context switch, and a run of small files makes several changes a row.
void ConversionEngine::wakeIdleWorkers(bool all) {
    if (m_idleWorkers == 0) return;
    if (all)
        m_workToDo.notify_all();
    else
        m_workToDo.notify_one();
}

void ConversionEngine::wakeStartingWorkers() {
    if (m_startingWorkers > 0) m_mayStart.notify_all();
}

void ConversionEngine::setQuality(int quality) {
    std::lock_guard lock(m_mutex);
    if (quality == m_quality) return;
    m_quality = quality;
    for (const JobPointer& job : m_jobs) {
        if (job->state != Job::State::Done || job->quality == quality) continue;
        if (job->picture.isNull()) {
            // Its picture went once its JPEG was made: read it again.
            if (!job->jpeg.isEmpty()) replan(*job);
            continue;
        }
        job->jpeg.clear();
        m_ledger.settle(job->charge, heldBytes(job->picture, job->jpeg));
        job->state = Job::State::ToEncode;
    }
    wakeIdleWorkers(true);
    wakeStartingWorkers();
}

void ConversionEngine::plan(const QStringList& paths) {
    if (m_workers.empty()) return;
    std::lock_guard lock(m_mutex);
    QHash<QString, std::vector<JobPointer>> byPath;
    for (const JobPointer& job : m_jobs) byPath[job->path].push_back(job);
    std::vector<JobPointer> planned;
    planned.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) {
        auto found = byPath.find(path);
        if (found != byPath.end() && !found->empty()) {
            planned.push_back(found->front());
            found->erase(found->begin());
        } else {
            planned.push_back(std::make_shared<Job>(path));
        }
    }
    for (const auto& left : std::as_const(byPath)) {
        for (const JobPointer& job : left) dropJob(job);
    }
    m_jobs = std::move(planned);
    wakeIdleWorkers(true);
    wakeStartingWorkers();
}

void ConversionEngine::planAlso(const QString& path) {
    if (m_workers.empty()) return;
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::make_shared<Job>(path));
    wakeForWaitingRows();
}

// Called with the lock held. When the run's own thread is the slower side
// (small files, each written at its turn), the workers finish the plan and
// wait: woken for every row the run adds, each would cost the run a wake-up
// and a context switch a row. So a worker is woken once a few rows wait for
// one, or as soon as a waiting row is near the run's turn.
void ConversionEngine::wakeForWaitingRows() {
    if (m_idleWorkers == 0) return;
    int waiting = 0;
    for (std::size_t i = 0; i < m_jobs.size(); ++i) {
        if (!m_jobs[i]->waitsForWorker()) continue;
        if (i < kRowsPerWake || ++waiting >= kRowsPerWake) {
            wakeIdleWorkers(false);
            return;
        }
    }
}

// Called with the lock held.
void ConversionEngine::dropJob(const JobPointer& job) {
    job->dropped = true;
    // A worker that is at work on it frees it when it comes back.
    if (job->state != Job::State::Working) release(*job);
}

// Called with the lock held.
void ConversionEngine::release(Job& job) {
    m_ledger.release(job.charge);
    job.picture = Picture();
    job.jpeg.clear();
    job.ahead.letGo();
}

// Called with the lock held, for a job no worker has: what it holds is let go
// and it waits to be read again.
void ConversionEngine::replan(Job& job) {
    release(job);
    job.state = Job::State::Planned;
    job.source.reset();
    job.quality = -1;
    job.failure.reset();
    job.unrecognised = false;
}

// Called with the lock held. Sized rows start in plan order, each when it
// fits; the row the run waits for starts first, and none while the run sizes
// its own.
bool ConversionEngine::mayStart(const Job& job) const {
    if (job.turn) return m_ledger.fits(job.charge, job.estimate);
    if (m_sizingTurn) return false;
    if (m_turnJob && m_turnJob->beforeWork()) return false;
    for (const JobPointer& other : m_jobs) {
        if (other.get() == &job) break;
        if (other->state == Job::State::Starting) return false;
    }
    return m_ledger.fits(job.charge, job.estimate);
}

// Called with the lock held, for the row the run waits for. Rows behind it
// may have started while its file was being sized; when it does not fit beside
// them, they give their memory back, the last rows of the plan first, and are
// prepared again later. Those still at work give theirs once they are done:
// nothing else starts while the run's row waits to.
void ConversionEngine::giveWayTo(const Job& turn) {
    for (auto later = m_jobs.rbegin(); later != m_jobs.rend() && !m_ledger.fits(turn.charge, turn.estimate); ++later) {
        Job& behind = **later;
        if (behind.state == Job::State::Done || behind.state == Job::State::ToEncode) replan(behind);
    }
}

void ConversionEngine::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        JobPointer next;
        const auto findWork = [&] {
            if (stopping()) return true;
            if (m_turnJob && m_turnJob->waitsForWorker()) {
                next = m_turnJob;
                return true;
            }
            for (const JobPointer& job : m_jobs) {
                if (job->waitsForWorker()) {
                    next = job;
                    return true;
                }
            }
            return false;
        };
        if (!findWork()) {
            ++m_idleWorkers;
            m_workToDo.wait(lock, findWork);
            --m_idleWorkers;
        }
        if (stopping()) return;
        prepare(next, lock);
    }
}

// Called and left with the lock held, for a job a worker takes from Planned:
// opens its file (or takes the one opened ahead) and sizes it, without the
// lock, so that a worker that sizes the next row meanwhile need not wait for
// this one's file to open (small files would take turns at it). Leaves the job
// Starting with its estimate.
std::unique_ptr<PictureFile> ConversionEngine::openAndSize(const JobPointer& job, std::unique_lock<std::mutex>& lock) {
    job->state = Job::State::Sizing;
    std::unique_ptr<PictureFile> file = job->ahead.takeFile();
    const std::vector<JobPointer> behind =
        m_readAhead.toFetchBehind(m_jobs, *job, [](const Job& other) { return other.state == Job::State::Planned; });
    lock.unlock();
    if (m_observer) m_observer->workSizing(job->path);
    if (!file) file = std::make_unique<PictureFile>(job->path);
    // The files of the rows behind it are asked of the disk before this one is read.
    std::vector<std::unique_ptr<PictureFile>> fetched;
    fetched.reserve(behind.size());
    for (const JobPointer& later : behind) fetched.push_back(ReadAhead::Fetch(later->path));
    const qint64 estimate = preparationBytesOf(*file, m_fullChroma, m_background == kWhiteCanvas, &m_stop);
    lock.lock();
    m_readAhead.read(*file);
    for (std::size_t i = 0; i < behind.size(); ++i) {
        Job& later = *behind[i];
        // A row that left the plan or was taken meanwhile does without.
        if (!later.dropped && later.state == Job::State::Planned) later.ahead.keep(std::move(fetched[i]));
    }
    job->state = Job::State::Starting;
    job->estimate = estimate;
    return file;
}

// Called and left with the lock held: takes job from Planned or ToEncode
// through Sizing, Starting and Working to Done (or back, see Job).
void ConversionEngine::prepare(const JobPointer& job, std::unique_lock<std::mutex>& lock) {
    const Job::State before = job->state;
    const bool decode = before == Job::State::Planned;
    // Opened once: sized by its header now, decoded from the same bytes once admitted.
    std::unique_ptr<PictureFile> file;
    if (decode) {
        file = openAndSize(job, lock);
    } else {
        job->state = Job::State::Starting;
        job->estimate = job->picture.isOnWhite()
                            ? JpegEncodingBytesOnWhite(job->picture.size(), job->picture.innerRect().size())
                            : JpegEncodingBytes(job->picture.size(), m_fullChroma);
    }
    const auto turnUnstarted = [&] { return m_turnJob && m_turnJob != job && m_turnJob->waitsForWorker(); };
    const auto admitted = [&] {
        if (stopping() || job->dropped) return true;
        if (job->turn) giveWayTo(*job);
        return turnUnstarted() || mayStart(*job);
    };
    if (!admitted()) {
        ++m_startingWorkers;
        m_mayStart.wait(lock, admitted);
        --m_startingWorkers;
    }
    if (!stopping() && !job->dropped && turnUnstarted() && !mayStart(*job)) {
        // The run waits for a row that no worker has: this one goes back to
        // the plan, its file still open, and the worker takes that row first.
        job->state = before;
        job->estimate = 0;
        if (decode) job->ahead.giveBack(std::move(file));
        return;
    }
    if (stopping() || (job->dropped && !job->turn)) {
        // A run that waits for it does the row itself; the rows behind it in
        // the plan may start now.
        if (stopping()) job->state = Job::State::Done;
        if (m_runWaiting) m_jobDone.notify_all();
        wakeStartingWorkers();
        return;
    }
    const qint64 inFlight = m_ledger.held();
    const qint64 estimate = job->estimate;
    job->state = Job::State::Working;
    m_ledger.charge(job->charge, estimate);
    const int quality = m_quality;
    const QString path = job->path;
    Picture picture = job->picture;
    std::optional<FileIdentity> source = job->source;
    wakeStartingWorkers();  // the next row in the plan may start now
    lock.unlock();

    if (m_observer) m_observer->workStarted(path, inFlight, estimate);
    EncodedJpeg encoded;
    RowWork none;  // without a picture: why, as the file's content says
    JpegSettings jpeg = m_jpeg;
    jpeg.quality = quality;
    if (decode) {
        ConvertedPicture converted = DecodeAndEncodePictureFile(*file, jpeg, m_background, m_encodeAlongside, &m_stop);
        encoded = std::move(converted.jpeg);
        // The picture, or the reason, counts only if the file stayed the same while it was read.
        source = converted.decoded.file;
        // A reason stands only where it lies in the file's content (it names
        // the file then): a stop, memory or a failed read are the moment's.
        if (converted.decoded.picture.isNull() && converted.decoded.file)
            none = RowWorkOf(std::move(converted.decoded), path);
        else if (!converted.decoded.picture.isNull())
            picture = std::move(converted.decoded.picture);
    } else if (!picture.isNull()) {
        encoded = EncodeJpeg(picture, jpeg, &m_stop);
    }

    Picture letGo;  // a picture no longer needed, freed outside the lock
    lock.lock();
    if (job->dropped || stopping()) {
        job->state = Job::State::Done;
        release(*job);
    } else {
        job->picture = std::move(picture);
        job->source = source;
        job->quality = quality;
        job->jpeg = encoded.status == JpegStatus::Ok ? std::move(encoded.bytes) : QByteArray();
        job->chosen = encoded.chosen;
        job->overLimit = encoded.smallestOverLimit;
        job->failure = std::move(none.failure);
        job->unrecognised = none.unrecognised;
        // Its JPEG is all the row's turn needs: the picture goes, and should
        // the quality change before then, the row is read again.
        if (!job->jpeg.isEmpty() && quality == m_quality) letGo = std::move(job->picture);
        // The slider moved while this was encoded: encode it again.
        job->state = quality == m_quality || job->picture.isNull() ? Job::State::Done : Job::State::ToEncode;
        if (job->state == Job::State::ToEncode) {
            job->jpeg.clear();
            wakeIdleWorkers(false);
        }
        m_ledger.settle(job->charge, heldBytes(job->picture, job->jpeg));
    }
    // The run, and the workers whose rows wait to start (what this holds now is
    // less than was set aside), are woken once the lock is let go: woken under
    // it, each would run only to wait for the lock again.
    const bool wakeRun = m_runWaiting;
    const bool wakeStarting = m_startingWorkers > 0;
    lock.unlock();
    if (wakeRun) m_jobDone.notify_all();
    if (wakeStarting) m_mayStart.notify_all();
    letGo = Picture();
    if (m_observer) m_observer->workFinished(path);
    lock.lock();
}

// Called with the lock held: the run's row is job, taken out of the plan. Waits
// until a worker has made what there is to make of it (Done, or ToEncode: the
// picture is there), calling whileWaiting between slices of the wait. A stop
// request, or an exception from whileWaiting, ends the wait and drops the job.
void ConversionEngine::waitForTurn(const JobPointer& job, std::unique_lock<std::mutex>& lock,
                                   const std::function<void()>& whileWaiting) {
    job->turn = true;
    m_turnJob = job;
    if (job->state == Job::State::Planned) wakeIdleWorkers(false);
    wakeStartingWorkers();
    const auto ready = [&] { return job->state == Job::State::Done || job->state == Job::State::ToEncode; };
    const auto endWait = [&] {
        m_runWaiting = false;
        m_turnJob = nullptr;
    };
    m_runWaiting = true;
    if (m_observer && !ready()) {
        lock.unlock();
        m_observer->runWaits(job->path);
        lock.lock();
    }
    while (!ready() && !stopping()) {
        // The stop request may come from a signal handler, which cannot wake
        // this thread: the wait looks at it every slice.
        if (m_jobDone.wait_for(lock, std::chrono::milliseconds(kWaitSliceMs), ready)) break;
        if (!whileWaiting) continue;
        lock.unlock();
        try {
            whileWaiting();
        } catch (...) {
            lock.lock();
            endWait();
            job->turn = false;
            dropJob(job);
            throw;
        }
        lock.lock();
    }
    endWait();
    if (!ready()) {
        job->turn = false;
        dropJob(job);
    }
}

RowWork ConversionEngine::take(const QString& path, const std::function<void()>& whileWaiting) {
    RowWork row;
    if (m_workers.empty()) {
        if (m_observer) m_observer->rowTaken(path, row.use);
        return row;
    }
    bool prepared = false;
    std::optional<FileIdentity> source;
    int quality = -1;  // the run's quality once the row's work is there
    {
        std::unique_lock lock(m_mutex);
        m_ledger.endTurn();
        const auto found = std::find_if(m_jobs.begin(), m_jobs.end(),
                                        [&](const JobPointer& planned) { return planned->path == path; });
        if (found != m_jobs.end()) {
            const JobPointer job = *found;
            m_jobs.erase(found);
            if (job->state == Job::State::Planned && (m_startingWorkers > 0 || stopping())) {
                // No worker has started on it, and one waits for memory for
                // another row: the run does it itself rather than wait.
                dropJob(job);
            } else {
                // The row's turn has come: a worker that waits for memory for
                // it starts at once, and a free worker takes it first. The run
                // does not decode beside the workers, so that no more rows are
                // under way than there are workers.
                if (job->state != Job::State::ToEncode) waitForTurn(job, lock, whileWaiting);
                if (!job->dropped) {
                    // What the work holds becomes the turn's; a worker that was
                    // to encode it again leaves it.
                    prepared = true;
                    source = job->source;
                    row.picture = std::move(job->picture);
                    row.jpeg = std::move(job->jpeg);
                    row.jpegQuality = job->quality;
                    row.chosen = job->chosen;
                    row.overLimit = job->overLimit;
                    row.failure = std::move(job->failure);
                    row.unrecognised = job->unrecognised;
                    m_ledger.takeIntoTurn(job->charge);
                    job->dropped = true;
                }
            }
        }
        if (stopping()) return RowWork();
        quality = m_quality;
        // Until the run knows what its own work will hold, nothing else starts.
        m_sizingTurn = !prepared;
        wakeStartingWorkers();
        wakeForWaitingRows();
    }

    if (prepared) {
        // A picture, its JPEG, or what the file's content says: each stands
        // for the file it was read from, and only while the path names it.
        if (!row.settled())
            row.use = PreparedUse::DecodeFailed;
        else if (row.picture.isNull() && !row.jpeg.isEmpty() && row.jpegQuality != quality)
            row.use = PreparedUse::OtherQuality;
        else if (!source || IdentityOfFile(path) != source)
            row.use = PreparedUse::FileChanged;
        else
            row.use = PreparedUse::Used;
        if (row.use == PreparedUse::Used) row.sourceFile = source;
    }
    const bool ownWork = row.use != PreparedUse::Used;
    if (ownWork) {
        const PreparedUse use = row.use;
        row = RowWork();
        row.use = use;
    }
    if (ownWork || !row.loaded()) {
        // What the run's turn holds: the row's work, when the run does it
        // itself; else, for a row that fails or goes to the fallback converter
        // with no read of its own, the converter's GIF at most.
        const qint64 own = ownWork            ? PreparationBytesOfFile(path, m_fullChroma, m_background)
                           : row.unrecognised ? row.sourceFile->size + 64 * 1024
                                              : 0;
        qint64 inFlight = 0;
        {
            std::lock_guard lock(m_mutex);
            m_ledger.chargeTurn(own);
            m_sizingTurn = false;
            inFlight = m_ledger.held() - own;
            wakeStartingWorkers();
        }
        if (ownWork && m_observer) m_observer->runWorkStarted(path, inFlight, own);
    }
    if (m_observer) m_observer->rowTaken(path, row.use);
    return row;
}

void ConversionEngine::endTurn() {
    if (m_workers.empty()) return;
    std::lock_guard lock(m_mutex);
    m_ledger.endTurn();
    wakeStartingWorkers();
}
