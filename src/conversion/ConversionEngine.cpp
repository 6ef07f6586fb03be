#include "conversion/ConversionEngine.h"

#include "picture/FileDescriptor.h"
#include "picture/JpegEncoder.h"
#include "picture/NativePath.h"
#include "picture/PictureConversion.h"
#include "picture/PictureDecoder.h"
#include "support/Events.h"

#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The header of a picture file: its size, and whether it is a GIF (which the
// picture core decodes itself; other formats go through a reader of Qt's).
struct PictureHeader {
    std::optional<QSize> size;
    bool gif = false;
};

int littleEndianWord(const char* bytes) {
    return static_cast<int>(static_cast<uchar>(bytes[0])) | static_cast<int>(static_cast<uchar>(bytes[1])) << 8;
}

// A GIF's picture is its logical screen (header: the 13 bytes given); a screen
// of zero width or height takes the first frame's size, so the records up to
// that frame are skipped.
std::optional<QSize> gifSize(const char* header, QFile& file) {
    const int width = littleEndianWord(header + 6);
    const int height = littleEndianWord(header + 8);
    if (width > 0 && height > 0) return QSize(width, height);

    const int flags = static_cast<uchar>(header[10]);
    if (!file.seek(13)) return std::nullopt;
    if ((flags & 0x80) != 0 && !file.skip(3 * (qint64(2) << (flags & 7)))) return std::nullopt;
    char record = 0;
    while (file.getChar(&record)) {
        if (record == 0x2C) {
            const QByteArray descriptor = file.read(8);
            if (descriptor.size() < 8) return std::nullopt;
            return QSize(littleEndianWord(descriptor.constData() + 4), littleEndianWord(descriptor.constData() + 6));
        }
        if (record != 0x21 || !file.skip(1)) return std::nullopt;
        char length = 0;
        while (file.getChar(&length) && length != 0) {
            if (file.skip(static_cast<uchar>(length)) != static_cast<uchar>(length)) return std::nullopt;
        }
    }
    return std::nullopt;
}

// Every row's file is looked at before it is prepared, so the common case (a
// GIF with its screen size in the first 13 bytes) costs one small read.
PictureHeader pictureHeader(const QString& path) {
    // Non-blocking, so that a FIFO cannot stall the open; only regular files are read.
    FileDescriptor fd{::open(NativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    struct stat status {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    char header[13] = {};
    ssize_t got = 0;
    do {
        got = ::pread(fd.get(), header, sizeof header, 0);
    } while (got < 0 && errno == EINTR);
    const bool gif = got >= 3 && header[0] == 'G' && header[1] == 'I' && header[2] == 'F';
    if (gif && got == sizeof header && littleEndianWord(header + 6) > 0 && littleEndianWord(header + 8) > 0)
        return {QSize(littleEndianWord(header + 6), littleEndianWord(header + 8)), true};
    if (gif && got < static_cast<ssize_t>(sizeof header)) return {std::nullopt, true};
    QFile file;
    if (!file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return {};
    if (gif) return {gifSize(header, file), true};
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (!size.isValid()) return {};
    return {size, false};
}

qint64 fileSize(const QString& path) {
    struct stat status {};
    return ::stat(NativePath(path).constData(), &status) == 0 ? static_cast<qint64>(status.st_size) : 0;
}

qint64 roundUp(qint64 value, qint64 step) {
    return (value + step - 1) / step * step;
}

// What the encoder adds to a picture it encodes: at 4:2:0 with optimised
// tables, every component's DCT coefficients (two bytes each, whole blocks of
// whole MCUs), and the buffer the JPEG grows in.
qint64 encodingBytes(QSize size) {
    const qint64 width = size.width(), height = size.height();
    const qint64 lumaBlocks = roundUp((width + 7) / 8, 2) * roundUp((height + 7) / 8, 2);
    const qint64 chromaBlocks = ((width + 15) / 16) * ((height + 15) / 16);
    return (lumaBlocks + 2 * chromaBlocks) * 128 + width * height / 4 + 16 * 1024;
}

qint64 heldBytes(const QImage& picture, const QByteArray& jpeg) {
    return static_cast<qint64>(picture.sizeInBytes()) + jpeg.size();
}

}  // namespace

const char* PreparedUseName(PreparedUse use) {
    switch (use) {
        case PreparedUse::Used:
            return "used";
        case PreparedUse::NotPrepared:
            return "not prepared";
        case PreparedUse::FileChanged:
            return "file changed";
        case PreparedUse::DecodeFailed:
            return "decode failed";
    }
    return "unknown";
}

int EngineSettings::DefaultThreads() {
    return std::max(1, QThread::idealThreadCount());
}

qint64 EngineSettings::DefaultMemoryBudget() {
    constexpr qint64 kGiB = qint64(1) << 30;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return kGiB;
    return std::min(kGiB, qint64(pages) * pageSize / 8);
}

std::optional<QSize> PictureSizeOfFile(const QString& path) {
    return pictureHeader(path).size;
}

qint64 PreparationBytes(QSize size, bool gif) {
    const qint64 width = std::max(0, size.width()), height = std::max(0, size.height());
    const qint64 picture = ((3 * width + 3) & ~qint64(3)) * height;
    const qint64 reader = gif ? 0 : 4 * width * height;
    return picture + reader + encodingBytes(QSize(static_cast<int>(width), static_cast<int>(height)));
}

qint64 PreparationBytesOfFile(const QString& path) {
    const PictureHeader header = pictureHeader(path);
    if (header.size && header.size->width() > 0 && header.size->height() > 0)
        return PreparationBytes(*header.size, header.gif);
    // Nothing to decode by its header: little more than the file itself.
    return fileSize(path) + 64 * 1024;
}

// A path of the plan and the work done for it. Waiting: no worker has it yet
// (with a picture: only the encode is to be done again). Starting: a worker
// has it and waits for memory. Working: the worker reads, decodes or encodes.
// Done: the result waits for the row's turn.
struct ConversionEngine::Job {
    enum class State { Waiting, Starting, Working, Done };

    explicit Job(QString jobPath) : path(std::move(jobPath)) {}

    const QString path;
    State state = State::Waiting;
    bool dropped = false;  // out of the plan: whatever it holds is freed, its worker leaves it
    bool turn = false;     // the run waits for it: it starts whatever is held
    qint64 charge = 0;     // bytes it holds against the budget
    qint64 estimate = 0;   // what its next step will add, while Starting
    std::optional<FileIdentity> source;
    QImage picture;
    QByteArray jpeg;
    int quality = -1;
};

// glibc hands memory freed at the top of a heap back to the system once more
// than 128 KiB lie there (a little more as it learns the sizes of one thread's
// pictures; in the arenas of other threads it hardly learns at all). A run
// allocates and frees a picture, the encoder's buffers and a JPEG for every
// row, so every row faulted its pages in anew: on 100 photographs 87,000 page
// faults and a third of the processor time. During a run pictures of up to
// 32 MiB come from the heaps, and up to 64 MiB of freed memory per heap stays
// for the next rows; afterwards the usual 128 KiB, and what lies free goes back.
namespace {
constexpr int kRunMmapThreshold = 32 << 20;
constexpr int kRunTrimThreshold = 64 << 20;
constexpr int kIdleTrimThreshold = 128 << 10;
}  // namespace

ConversionEngine::MemoryReuse::MemoryReuse() {
    ::mallopt(M_MMAP_THRESHOLD, kRunMmapThreshold);
    ::mallopt(M_TRIM_THRESHOLD, kRunTrimThreshold);
}

ConversionEngine::MemoryReuse::~MemoryReuse() {
    ::mallopt(M_TRIM_THRESHOLD, kIdleTrimThreshold);
    ::malloc_trim(0);
}

ConversionEngine::ConversionEngine(const EngineSettings& settings)
    : m_budget(settings.memoryBudget), m_encodeAlongside(settings.encodeAlongside), m_observer(settings.observer) {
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
        m_stop = true;
        for (const JobPointer& job : m_jobs) dropJob(job);
        m_jobs.clear();
    }
    m_workToDo.notify_all();
    m_mayStart.notify_all();
    for (std::thread& worker : m_workers) worker.join();
    // Every charge has gone back but the run's own row's.
    Q_ASSERT(m_inFlight == m_turnCharge);
}

bool ConversionEngine::stopping() const {
    return m_stop || Events::closing();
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
        if (job->state != Job::State::Done || job->picture.isNull() || job->quality == quality) continue;
        m_inFlight -= job->jpeg.size();
        job->charge -= job->jpeg.size();
        job->jpeg.clear();
        job->state = Job::State::Waiting;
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
    wakeIdleWorkers(false);
}

// Called with the lock held.
void ConversionEngine::dropJob(const JobPointer& job) {
    job->dropped = true;
    // A worker that is at work on it frees it when it comes back.
    if (job->state != Job::State::Working) release(*job);
}

// Called with the lock held.
void ConversionEngine::release(Job& job) {
    m_inFlight -= job.charge;
    job.charge = 0;
    job.picture = QImage();
    job.jpeg.clear();
}

// Called with the lock held. Rows start in plan order, each when its share
// fits beside what is held, or when nothing else is held at all; the row the
// run waits for starts at once, and none while the run sizes its own.
bool ConversionEngine::mayStart(const Job& job) const {
    if (job.turn) return true;
    if (m_sizingTurn) return false;
    if (m_turnJob && (m_turnJob->state == Job::State::Waiting || m_turnJob->state == Job::State::Starting))
        return false;
    for (const JobPointer& other : m_jobs) {
        if (other.get() == &job) break;
        if (other->state == Job::State::Starting) return false;
    }
    const qint64 others = m_inFlight - job.charge;
    return others == 0 || m_inFlight + job.estimate <= m_budget;
}

void ConversionEngine::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        JobPointer next;
        const auto findWork = [&] {
            if (stopping()) return true;
            if (m_turnJob && m_turnJob->state == Job::State::Waiting) {
                next = m_turnJob;
                return true;
            }
            for (const JobPointer& job : m_jobs) {
                if (job->state == Job::State::Waiting) {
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

// Called and left with the lock held.
void ConversionEngine::prepare(const JobPointer& job, std::unique_lock<std::mutex>& lock) {
    job->state = Job::State::Starting;
    const bool decode = job->picture.isNull();
    if (decode) {
        lock.unlock();
        const qint64 estimate = PreparationBytesOfFile(job->path);
        lock.lock();
        job->estimate = estimate;
    } else {
        job->estimate = encodingBytes(job->picture.size());
    }
    const auto turnUnstarted = [&] { return m_turnJob && m_turnJob != job && m_turnJob->state == Job::State::Waiting; };
    const auto admitted = [&] { return stopping() || job->dropped || turnUnstarted() || mayStart(*job); };
    if (!admitted()) {
        ++m_startingWorkers;
        m_mayStart.wait(lock, admitted);
        --m_startingWorkers;
    }
    if (!stopping() && !job->dropped && turnUnstarted() && !mayStart(*job)) {
        // The run waits for a row that no worker has: this one goes back to
        // the plan, and the worker takes that row first.
        job->state = Job::State::Waiting;
        job->estimate = 0;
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
    const qint64 inFlight = m_inFlight;
    const qint64 estimate = job->estimate;
    job->state = Job::State::Working;
    job->charge += estimate;
    m_inFlight += estimate;
    const int quality = m_quality;
    const QString path = job->path;
    QImage picture = job->picture;
    std::optional<FileIdentity> source = job->source;
    wakeStartingWorkers();  // the next row in the plan may start now
    lock.unlock();

    if (m_observer) m_observer->workStarted(path, inFlight, estimate);
    EncodedJpeg encoded;
    if (decode && !stopping()) {
        ConvertedPicture converted =
            DecodeAndEncodePictureFile(path, quality, m_encodeAlongside, [this] { return stopping(); });
        picture = std::move(converted.decoded.picture);
        encoded = std::move(converted.jpeg);
        // The picture counts only if the file stayed the same while it was read.
        source = converted.decoded.file;
    } else if (!picture.isNull() && !stopping()) {
        encoded = EncodeJpeg(picture, quality);
    }

    lock.lock();
    if (job->dropped || m_stop) {
        job->state = Job::State::Done;
        release(*job);
    } else {
        job->picture = std::move(picture);
        job->source = source;
        job->quality = quality;
        job->jpeg = encoded.status == JpegStatus::Ok ? std::move(encoded.bytes) : QByteArray();
        const qint64 held = heldBytes(job->picture, job->jpeg);
        m_inFlight += held - job->charge;
        job->charge = held;
        // The slider moved while this was encoded: encode it again.
        job->state = quality == m_quality || job->picture.isNull() ? Job::State::Done : Job::State::Waiting;
        if (job->state == Job::State::Waiting) {
            m_inFlight -= job->jpeg.size();
            job->charge -= job->jpeg.size();
            job->jpeg.clear();
            wakeIdleWorkers(false);
        }
    }
    if (m_runWaiting) m_jobDone.notify_all();
    wakeStartingWorkers();  // what it holds now is less than was set aside
    if (m_observer) {
        lock.unlock();
        m_observer->workFinished(path);
        lock.lock();
    }
}

PreparedRow ConversionEngine::take(const QString& path) {
    PreparedRow row;
    if (m_workers.empty()) {
        if (m_observer) m_observer->rowTaken(path, row.use);
        return row;
    }
    bool prepared = false;
    std::optional<FileIdentity> source;
    {
        std::unique_lock lock(m_mutex);
        m_inFlight -= m_turnCharge;
        m_turnCharge = 0;
        const auto found = std::find_if(m_jobs.begin(), m_jobs.end(),
                                        [&](const JobPointer& planned) { return planned->path == path; });
        if (found != m_jobs.end()) {
            const JobPointer job = *found;
            m_jobs.erase(found);
            const bool unstarted = job->state == Job::State::Waiting && job->picture.isNull();
            if (unstarted && (m_startingWorkers > 0 || stopping())) {
                // No worker has started on it, and one waits for memory for
                // another row: the run does it itself rather than wait.
                dropJob(job);
            } else {
                if (job->state != Job::State::Waiting || unstarted) {
                    // The row's turn has come: a worker that waits for memory
                    // for it starts at once, and a free worker takes it first.
                    // The run does not decode beside the workers, so that no
                    // more rows are under way than there are workers.
                    job->turn = true;
                    m_turnJob = job;
                    if (unstarted) wakeIdleWorkers(false);
                    wakeStartingWorkers();
                    m_runWaiting = true;
                    m_jobDone.wait(lock, [&] {
                        return job->state == Job::State::Done ||
                               (job->state == Job::State::Waiting && !job->picture.isNull());
                    });
                    m_runWaiting = false;
                    m_turnJob = nullptr;
                }
                // What the work holds becomes the turn's; a worker that was
                // to encode it again leaves it.
                prepared = true;
                source = job->source;
                row.picture = std::move(job->picture);
                row.jpeg = std::move(job->jpeg);
                row.quality = job->quality;
                m_turnCharge = job->charge;
                job->charge = 0;
                job->dropped = true;
            }
        }
        // Until the run knows what its own work will hold, nothing else starts.
        m_sizingTurn = !prepared;
        wakeStartingWorkers();
    }

    if (prepared) {
        if (row.picture.isNull())
            row.use = PreparedUse::DecodeFailed;
        else if (!source || IdentityOfFile(path) != source)
            row.use = PreparedUse::FileChanged;
        else
            row.use = PreparedUse::Used;
    }
    if (row.use != PreparedUse::Used) {
        const PreparedUse use = row.use;
        row = PreparedRow();
        row.use = use;
        // The run does the row's work itself: that is what its turn holds.
        const qint64 own = PreparationBytesOfFile(path);
        qint64 inFlight = 0;
        {
            std::lock_guard lock(m_mutex);
            m_inFlight += own - m_turnCharge;
            m_turnCharge = own;
            m_sizingTurn = false;
            inFlight = m_inFlight - own;
            wakeStartingWorkers();
        }
        if (m_observer) m_observer->runWorkStarted(path, inFlight, own);
    }
    if (m_observer) m_observer->rowTaken(path, row.use);
    return row;
}

void ConversionEngine::endTurn() {
    if (m_workers.empty()) return;
    std::lock_guard lock(m_mutex);
    m_inFlight -= m_turnCharge;
    m_turnCharge = 0;
    wakeStartingWorkers();
}
