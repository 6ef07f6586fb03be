// Times the conversion engine alone and the window's own run against
// GraphicsMagick, and records every method's peak memory.
//
//   run_bench CORPUS OUTPUT [--rounds N] [--methods a,b,...] [--one-core C] [--cold] [set ...]
//
// CORPUS holds the sets of bench/make-corpus.py (small/, photos/, large/ and,
// made with --huge, huge/); the sets named are timed, by default small, photos
// and large. For every set and round each method converts the whole set at
// quality 75 in a child process of its own, the methods' order rotating from
// round to round:
//   engine0   the engine with no workers: every row at its turn, one thread
//   engine1   the engine with one worker, pinned with the run's thread to one
//             core (taskset -c 0, or the core given with --one-core)
//   engine2   the engine with two workers, on both cores
//   window    an offscreen Form1, shown, with every file as a row and "Save
//             results to this folder:" chosen; timed from the click on "Start
//             Converting" to the "Done." box (its platform answers at once)
//   window-x  the same window in a real X server (xvfb-run), painting
//   window1   the offscreen window pinned to one core (taskset, as engine1)
//   batch     ombrelle-batch -q 75 -o OUTPUT SET_FOLDER, every core
//   batch1    ombrelle-batch -j 1, pinned to the core of engine1
//   floor2    the floor for two cores: two threads, each converting its half of
//             the set with the picture core's calls alone (TryDecodePictureFile,
//             EncodeJpeg, WriteFileAtomically), as the program reads and writes
//             each file, and nothing else
//   gm        gm mogrify -format jpg -quality 75 '*.gif[0]' in the set's folder,
//             one process for the whole set
// With --cold every method's run starts with the set's files out of memory, as
// in a folder that nothing has read for a while.
// It prints per set and method the median wall time of the rounds, the CPU time
// (user + system, of the child and its children), the peak memory (the child's
// maximum resident set, as /usr/bin/time -v reports it), the JPEGs written, and
// the ratios the engine's goals are stated in. The engine's and the windows'
// outputs are compared byte for byte with the one-thread run's.
//
//   run_bench --child METHOD THREADS SET_FOLDER OUTPUT_FOLDER
//
// is what the parent runs; it prints "seconds files bytes".
#include "app/Form1.h"
#include "conversion/ConversionEngine.h"
#include "conversion/HeapTuning.h"
#include "conversion/window/ConversionRun.h"
#include "picture/JpegEncoder.h"
#include "picture/PictureDecoder.h"
#include "picture/qt/LinkedReaders.h"
#include "platform/Platform.h"
#include "window/FileListView.h"
#include "window/ProgressBarWithText.h"

#include "ChildProcess.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kQuality = 75;
// How far ahead the engine alone is told about rows, as the run tells it.
constexpr int kPlannedRows = 128;

// The platform for an unattended run: every box is answered with OK and counted.
class BenchPlatform final : public Platform {
public:
    explicit BenchPlatform(QString temp) : m_temp(std::move(temp)) {}
    int boxes = 0;

    MessageAnswer showMessage(QWidget*, const MessageBoxRequest&) override {
        ++boxes;
        return MessageAnswer::Ok;
    }
    OpenFilesResult chooseFilesToOpen(QWidget*, const OpenFilesRequest&) override { return {}; }
    QString chooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    bool openUrl(const QUrl&) override { return false; }
    QPoint pointerScreenPosition() override { return {}; }
    int randomNumber(int low, int) override { return low; }
    QString tempFolder() override { return m_temp; }
    QString desktopFolder() override { return {}; }
    void sleepMilliseconds(int milliseconds) override { QThread::msleep(static_cast<unsigned long>(milliseconds)); }

private:
    QString m_temp;
};

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The processor time of the calling thread: the run's own share of the work.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

QStringList gifsOf(const QString& folder) {
    QStringList files = QDir(folder).entryList({QStringLiteral("*.gif")}, QDir::Files, QDir::Name);
    for (QString& file : files) file = folder + QLatin1Char('/') + file;
    return files;
}

QStringList jpegsOf(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
}

qint64 bytesIn(const QString& folder) {
    qint64 total = 0;
    for (const QString& name : jpegsOf(folder)) total += QFileInfo(folder + QLatin1Char('/') + name).size();
    return total;
}

QString jpegName(const QString& outFolder, const QString& gif) {
    return outFolder + QLatin1Char('/') + QFileInfo(gif).completeBaseName() + QStringLiteral(".jpg");
}

// The engine alone, driven as the run drives it: a window of planned rows that
// moves down by one at every turn, each row taken in turn and its JPEG written
// on this thread (the prepared one, or one made here when none fits).
Clock::duration runEngine(const QStringList& gifs, const QString& outFolder, int threads, double* runThreadCpu) {
    EngineSettings settings;
    settings.threads = threads;
    const double cpuBefore = threadCpuSeconds();
    const auto start = Clock::now();
    ConversionEngine engine(settings);
    engine.setQuality(kQuality);
    engine.plan(gifs.mid(0, kPlannedRows));
    for (qsizetype i = 0; i < gifs.size(); ++i) {
        if (i > 0 && i + kPlannedRows - 1 < gifs.size()) engine.planAlso(gifs[i + kPlannedRows - 1]);
        RowWork row = engine.take(gifs[i]);
        const QString jpeg = jpegName(outFolder, gifs[i]);
        if (row.hasJpegAt(kQuality)) {
            WriteFileAtomically(jpeg, row.jpeg);
        } else {
            if (row.use != PreparedUse::Used) row.picture = TryDecodePictureFile(gifs[i]).picture;
            if (!row.picture.isNull()) WriteJpegFile(row.picture, jpeg, kQuality);
        }
        row = RowWork();
        engine.endTurn();
    }
    const auto elapsed = Clock::now() - start;
    *runThreadCpu = threadCpuSeconds() - cpuBefore;
    return elapsed;
}

// The floor: `threads` threads, each converting every threads-th file with the
// picture core's own calls, reading and writing each file as the program does.
Clock::duration runFloor(const QStringList& gifs, const QString& outFolder, int threads) {
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const qsizetype from = gifs.size() * t / threads, to = gifs.size() * (t + 1) / threads;
            for (qsizetype i = from; i < to; ++i) {
                const PictureResult decoded = TryDecodePictureFile(gifs[i]);
                if (decoded.picture.isNull()) continue;
                const EncodedJpeg jpeg = EncodeJpeg(decoded.picture, kQuality);
                if (jpeg.status == JpegStatus::Ok) WriteFileAtomically(jpegName(outFolder, gifs[i]), jpeg.bytes);
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    return Clock::now() - start;
}

// The window's run, from the click to the "Done." box.
// What the window showed of a run: the longest time it handled no events (a
// timer of 5 ms measures it), and how often the progress bar was painted.
struct WindowFigures {
    double longestWithoutEventsMs = 0;
    int barPaints = 0;
};

class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, event);
    }
};

Clock::duration runWindow(const QStringList& gifs, const QString& outFolder, const QString& temp, double* runThreadCpu,
                          WindowFigures* figures) {
    BenchPlatform platform(temp);
    Form1 form(platform, QStringLiteral(OMBRELLE_BUILD_DIR));
    for (const QString& gif : gifs) form.ListView1->AppendFileRow(gif);
    form.Option1->setChecked(true);
    form.Text1->setText(outFolder);
    form.Slider1->setValue(kQuality);
    form.show();
    // Shown and painted before the click, as a user sees it.
    const auto shown = Clock::now();
    while ((!form.windowHandle() || !form.windowHandle()->isExposed()) &&
           Clock::now() - shown < std::chrono::seconds(5))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    PaintCounter counter;
    form.ProgressBar1->installEventFilter(&counter);
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(5);
    auto lastTick = Clock::now();
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        figures->longestWithoutEventsMs = std::max(figures->longestWithoutEventsMs,
                                                   std::chrono::duration<double, std::milli>(now - lastTick).count());
        lastTick = now;
    });
    ticks.start();
    const double cpuBefore = threadCpuSeconds();
    const auto start = Clock::now();
    lastTick = start;
    PushButton2_Click(form);
    const auto elapsed = Clock::now() - start;
    *runThreadCpu = threadCpuSeconds() - cpuBefore;
    ticks.stop();
    figures->barPaints = counter.paints;
    if (platform.boxes != 1) std::fprintf(stderr, "%d boxes\n", platform.boxes);
    return elapsed;
}

int runChild(const QString& method, int threads, const QString& set, const QString& outFolder) {
    QDir(outFolder).removeRecursively();
    QDir().mkpath(outFolder);
    const QStringList gifs = gifsOf(set);
    Clock::duration elapsed{};
    double runThread = 0;
    WindowFigures window;
    if (method == QLatin1String("engine")) {
        elapsed = runEngine(gifs, outFolder, threads, &runThread);
    } else if (method == QLatin1String("floor")) {
        elapsed = runFloor(gifs, outFolder, threads);
    } else {
        const QString temp = outFolder + QStringLiteral(".temp");
        QDir().mkpath(temp);
        elapsed = runWindow(gifs, outFolder, temp, &runThread, &window);
        QDir(temp).removeRecursively();
    }
    std::printf("%.6f %lld %lld %.6f %.3f %d\n", seconds(elapsed), static_cast<long long>(jpegsOf(outFolder).size()),
                static_cast<long long>(bytesIn(outFolder)), runThread, window.longestWithoutEventsMs, window.barPaints);
    return 0;
}

struct Sample {
    double seconds = 0;
    double cpuSeconds = 0;
    long peakKb = 0;
    long long files = 0;
    long long bytes = 0;
    double runThreadSeconds = 0;  // the processor time of the run's own thread
    double longestWithoutEventsMs = 0;
    int barPaints = 0;
    bool failed = false;
};

const std::vector<std::string> kMethods = {"engine0", "engine1", "engine2", "floor2", "window", "window-x", "gm"};
const char kBatchProgram[] = OMBRELLE_BUILD_DIR "/ombrelle-batch";

// oneCore: the core engine1 runs on.
Sample measure(const std::string& self, const std::string& method, const QString& set, const QString& out,
               const std::string& oneCore) {
    const std::string in = set.toStdString();
    const std::string folder = out.toStdString();
    Spawned run;
    if (method == "gm" || method == "batch" || method == "batch1") {
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        if (method == "batch")
            run = SpawnAndWait({kBatchProgram, "-q", std::to_string(kQuality), "-o", folder, in}, {});
        if (method == "batch1")
            run = SpawnAndWait(
                {"taskset", "-c", oneCore, kBatchProgram, "-j", "1", "-q", std::to_string(kQuality), "-o", folder, in},
                {});
        // gm puts each output under -output-directory plus the input's own path,
        // so it runs inside the set's folder on bare names.
        if (method == "gm")
            run = SpawnAndWait({"gm", "mogrify", "-output-directory", folder, "-format", "jpg", "-quality",
                                std::to_string(kQuality), "*.gif[0]"},
                               {}, in);
        Sample sample;
        sample.seconds = run.seconds;
        sample.cpuSeconds = run.cpuSeconds;
        sample.peakKb = run.peakKb;
        sample.files = static_cast<long long>(jpegsOf(out).size());
        sample.bytes = bytesIn(out);
        sample.failed = run.status != 0;
        return sample;
    }
    const std::vector<std::string> offscreen = {"QT_QPA_PLATFORM=offscreen"};
    if (method == "engine0") run = SpawnAndWait({self, "--child", "engine", "0", in, folder}, offscreen);
    if (method == "engine1")
        run = SpawnAndWait({"taskset", "-c", oneCore, self, "--child", "engine", "1", in, folder}, offscreen);
    if (method == "engine2") run = SpawnAndWait({self, "--child", "engine", "2", in, folder}, offscreen);
    if (method == "floor2") run = SpawnAndWait({self, "--child", "floor", "2", in, folder}, offscreen);
    if (method == "window")
        run = SpawnAndWait({self, "--child", "window", "0", in, folder}, {"QT_QPA_PLATFORM=offscreen"});
    if (method == "window1")
        run = SpawnAndWait({"taskset", "-c", oneCore, self, "--child", "window", "0", in, folder},
                           {"QT_QPA_PLATFORM=offscreen"});
    if (method == "window-x") {
        run =
            SpawnAndWait({"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", self, "--child", "window", "0", in, folder},
                         {"QT_QPA_PLATFORM=xcb"});
    }
    Sample sample;
    sample.cpuSeconds = run.cpuSeconds;
    sample.peakKb = run.peakKb;
    sample.failed = run.status != 0;
    if (std::sscanf(run.output.c_str(), "%lf %lld %lld %lf %lf %d", &sample.seconds, &sample.files, &sample.bytes,
                    &sample.runThreadSeconds, &sample.longestWithoutEventsMs, &sample.barPaints) != 6)
        sample.failed = true;
    return sample;
}

// The files' data out of the page cache, as in a folder nothing has read for
// a while (their folder and inodes stay in memory).
void dropFromMemory(const QStringList& files) {
    for (const QString& path : files) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// True when both folders hold the same JPEG names with the same bytes.
bool sameOutputs(const QString& one, const QString& other) {
    const QStringList names = jpegsOf(one);
    if (names != jpegsOf(other)) return false;
    for (const QString& name : names) {
        QFile a(one + QLatin1Char('/') + name), b(other + QLatin1Char('/') + name);
        if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.readAll() != b.readAll()) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc == 6 && std::strcmp(argv[1], "--child") == 0) {
        // The window's settings go to a private folder, never the user's own.
        const QString config = QString::fromLocal8Bit(argv[5]) + QStringLiteral(".config");
        qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
        QApplication application(argc, argv);
        UseLinkedImageReaders();
        TuneHeapsForConversionRuns();  // as the window's main does
        const int status = runChild(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]),
                                    QString::fromLocal8Bit(argv[4]), QString::fromLocal8Bit(argv[5]));
        QDir(config).removeRecursively();
        return status;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: run_bench CORPUS OUTPUT [--rounds N] [set ...]\n");
        return 2;
    }
    char selfPath[4096];
    const ssize_t length = readlink("/proc/self/exe", selfPath, sizeof selfPath - 1);
    if (length <= 0) return 2;
    selfPath[length] = '\0';
    const QString corpus = QString::fromLocal8Bit(argv[1]);
    const QString output = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    int rounds = 3;
    QStringList sets;
    std::vector<std::string> methods = kMethods;
    std::string oneCore = "0";
    bool cold = false;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--cold") == 0) {
            cold = true;
        } else if (std::strcmp(argv[i], "--one-core") == 0 && i + 1 < argc) {
            oneCore = argv[++i];
        } else if (std::strcmp(argv[i], "--methods") == 0 && i + 1 < argc) {
            methods.clear();
            for (const QString& method : QString::fromLocal8Bit(argv[++i]).split(QLatin1Char(',')))
                methods.push_back(method.toStdString());
        } else {
            sets << QString::fromLocal8Bit(argv[i]);
        }
    }
    if (sets.isEmpty()) sets = {QStringLiteral("small"), QStringLiteral("photos"), QStringLiteral("large")};

    std::printf("quality %d, %d rounds; %d cores; wall times are medians of the rounds%s\n", kQuality, rounds,
                QThread::idealThreadCount(), cold ? "; the set's files out of memory before every run" : "");
    for (const QString& setName : sets) {
        const QString set = QDir(corpus + QLatin1Char('/') + setName).absolutePath();
        const QStringList gifs = gifsOf(set);
        // Read every file once so that no method pays for the first read from disk.
        for (const QString& gif : gifs) {
            QFile file(gif);
            if (file.open(QIODevice::ReadOnly)) file.readAll();
        }
        std::map<std::string, std::vector<Sample>> samples;
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t k = 0; k < methods.size(); ++k) {
                const std::string& method = methods[(k + static_cast<std::size_t>(round)) % methods.size()];
                const QString out =
                    output + QLatin1Char('/') + setName + QLatin1Char('/') + QString::fromStdString(method);
                if (cold) dropFromMemory(gifs);
                samples[method].push_back(measure(selfPath, method, set, out, oneCore));
            }
        }
        std::map<std::string, double> wall;
        std::printf("\nset %s: %lld GIFs\n", qPrintable(setName), static_cast<long long>(gifs.size()));
        for (const std::string& method : methods) {
            std::vector<double> walls, cpus, runThread;
            long peak = 0;
            bool failed = false;
            for (const Sample& sample : samples[method]) {
                walls.push_back(sample.seconds);
                cpus.push_back(sample.cpuSeconds);
                runThread.push_back(sample.runThreadSeconds);
                peak = std::max(peak, sample.peakKb);
                failed = failed || sample.failed;
            }
            wall[method] = median(walls);
            const Sample& last = samples[method].back();
            std::string each;
            for (double w : walls) each += (each.empty() ? "" : " ") + std::to_string(w).substr(0, 6);
            std::printf(
                "  %-9s wall %8.3f s (%s)  cpu %8.3f s  run's thread %6.3f ms/row  peak %7.1f MiB  %lld JPEGs"
                " %lld bytes%s\n",
                method.c_str(), wall[method], each.c_str(), median(cpus),
                median(runThread) * 1e3 / static_cast<double>(std::max<qsizetype>(1, gifs.size())), peak / 1024.0,
                last.files, last.bytes, failed ? "  FAILED" : "");
            if (method.rfind("window", 0) == 0) {
                double longest = 0, paintsPerSecond = 0;
                for (const Sample& sample : samples[method]) {
                    longest = std::max(longest, sample.longestWithoutEventsMs);
                    paintsPerSecond = std::max(paintsPerSecond, sample.barPaints / std::max(1e-9, sample.seconds));
                }
                std::printf(
                    "            longest time without events %.1f ms; the bar painted at most %.1f times a second\n",
                    longest, paintsPerSecond);
            }
        }
        const auto ran = [&](const char* method) { return samples.count(method) > 0; };
        const QString reference = output + QLatin1Char('/') + setName + QStringLiteral("/engine0");
        for (const char* method :
             {"engine1", "engine2", "floor2", "window", "window-x", "window1", "batch", "batch1"}) {
            if (!ran("engine0") || !ran(method)) continue;
            std::printf(
                "  %s output %s the one-thread run's\n", method,
                sameOutputs(reference, output + QLatin1Char('/') + setName + QLatin1Char('/') + QLatin1String(method))
                    ? "is byte for byte"
                    : "DIFFERS from");
        }
        // The engine's goals: window-x / gm at most 0.55, window / engine2 at
        // most 1.05, engine2 / engine1 at most 0.6. The batch program's: batch
        // / gm at most 0.5, batch1 / window1 at most 1.
        const auto ratio = [&](const char* a, const char* b) {
            if (ran(a) && ran(b)) std::printf("  %s / %s: %.3f\n", a, b, wall[a] / wall[b]);
        };
        ratio("window-x", "gm");
        ratio("window", "gm");
        ratio("window", "engine2");
        ratio("window-x", "engine2");
        ratio("engine2", "engine1");
        ratio("engine2", "engine0");
        ratio("batch", "gm");
        ratio("batch1", "window1");
        // At most 1.2 each: what the window and the batch spend beyond the picture core's own work.
        ratio("window", "floor2");
        ratio("window-x", "floor2");
        ratio("batch", "floor2");
        std::fflush(stdout);
    }
    return 0;
}
