// Times the window's own conversion run against the picture core alone.
//
//   run_bench SET_FOLDER OUTPUT_FOLDER [rounds]
//
// SET_FOLDER is a folder of GIFs, for example the small/ set of
// bench/make-corpus.py. Each round converts every GIF of the set at quality 75
// twice, in turn:
//   core    TryDecodePictureFile + WriteJpegFile per file, in a plain loop
//   window  an offscreen Form1 with every file as a row and "Save results to
//           this folder:" chosen, then PushButton2_Click (progress, events,
//           settings reads and the steps of every row included)
// and prints each method's total, its time per file and the window's overhead
// over the core. The settings and TEMP point at private folders under
// OUTPUT_FOLDER, so the bench never touches the user's own.
#include "app/Form1.h"
#include "conversion/ConversionRun.h"
#include "picture/JpegEncoder.h"
#include "picture/PictureDecoder.h"
#include "platform/Platform.h"
#include "window/FileListView.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QThread>

#include <sys/resource.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kQuality = 75;

// The platform for an unattended run: every box is answered with OK and counted.
class BenchPlatform final : public Platform {
public:
    explicit BenchPlatform(QString temp) : m_temp(std::move(temp)) {}
    int boxes = 0;
    QString lastBox;

    MessageAnswer showMessage(QWidget*, const MessageBoxRequest& request) override {
        ++boxes;
        lastBox = request.text;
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

// The process's processor time so far: on a busy machine a steadier figure than the wall clock.
double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

QStringList gifsOf(const QString& folder) {
    QStringList files = QDir(folder).entryList({QStringLiteral("*.gif")}, QDir::Files, QDir::Name);
    for (QString& file : files) file = folder + QLatin1Char('/') + file;
    return files;
}

qint64 bytesIn(const QString& folder, int* count) {
    qint64 total = 0;
    *count = 0;
    for (const QFileInfo& file : QDir(folder).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files)) {
        total += file.size();
        ++*count;
    }
    return total;
}

Clock::duration runCore(const QStringList& gifs, const QString& outFolder, int* failures) {
    *failures = 0;
    const auto start = Clock::now();
    for (const QString& gif : gifs) {
        const PictureResult decoded = TryDecodePictureFile(gif);
        const QString jpeg = outFolder + QLatin1Char('/') + QFileInfo(gif).completeBaseName() + QStringLiteral(".jpg");
        if (decoded.error != PictureError::None || !WriteJpegFile(decoded.picture, jpeg, kQuality).ok()) ++*failures;
    }
    return Clock::now() - start;
}

Clock::duration runWindow(const QStringList& gifs, const QString& outFolder, const QString& temp, int* boxes) {
    BenchPlatform platform(temp);
    Form1 form(platform, QStringLiteral(OMBRELLE_BUILD_DIR));
    for (const QString& gif : gifs) form.ListView1->AppendFileRow(gif);
    form.Option1->setChecked(true);
    form.Text1->setText(outFolder);
    form.Slider1->setValue(kQuality);
    const auto start = Clock::now();
    PushButton2_Click(form);
    const auto elapsed = Clock::now() - start;
    *boxes = platform.boxes;
    return elapsed;
}

// Times the process gave up the processor before its slice ended (waits, yields).
long voluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: run_bench SET_FOLDER OUTPUT_FOLDER [rounds]\n");
        return 2;
    }
    const QString set = QString::fromLocal8Bit(argv[1]);
    const QString output = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    for (const char* sub : {"config", "temp", "core", "window"})
        QDir().mkpath(output + QLatin1Char('/') + QLatin1String(sub));
    qputenv("XDG_CONFIG_HOME", (output + QStringLiteral("/config")).toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    SetPictureReaderLimits();

    const QStringList gifs = gifsOf(set);
    if (gifs.isEmpty()) {
        std::fprintf(stderr, "no GIFs in %s\n", argv[1]);
        return 2;
    }
    std::vector<double> core, window, coreCpu, windowCpu, coreSwitches, windowSwitches;
    int failures = 0, boxes = 0;
    const auto timeCore = [&] {
        const double cpu = cpuSeconds();
        const long switches = voluntarySwitches();
        core.push_back(seconds(runCore(gifs, output + QStringLiteral("/core"), &failures)));
        coreCpu.push_back(cpuSeconds() - cpu);
        coreSwitches.push_back(static_cast<double>(voluntarySwitches() - switches));
    };
    const auto timeWindow = [&] {
        const double cpu = cpuSeconds();
        const long switches = voluntarySwitches();
        window.push_back(
            seconds(runWindow(gifs, output + QStringLiteral("/window"), output + QStringLiteral("/temp"), &boxes)));
        windowCpu.push_back(cpuSeconds() - cpu);
        windowSwitches.push_back(static_cast<double>(voluntarySwitches() - switches));
    };
    for (int round = 0; round < rounds; ++round) {
        // Every other round the window goes first, so that neither inherits the
        // other's unwritten pages or cold caches every time.
        if (round % 2 == 0) {
            timeCore();
            timeWindow();
        } else {
            timeWindow();
            timeCore();
        }
        std::printf("round %d: core %.3f s (cpu %.3f s), window %.3f s (cpu %.3f s)\n", round + 1, core.back(),
                    coreCpu.back(), window.back(), windowCpu.back());
    }
    int coreFiles = 0, windowFiles = 0;
    const qint64 coreBytes = bytesIn(output + QStringLiteral("/core"), &coreFiles);
    const qint64 windowBytes = bytesIn(output + QStringLiteral("/window"), &windowFiles);
    const double n = gifs.size();
    std::printf("\n%lld GIFs, %d rounds (median of the rounds)\n", static_cast<long long>(gifs.size()), rounds);
    std::printf("core alone : %8.3f s  %7.3f ms/file  %d JPEGs %lld bytes  %d failed\n", median(core),
                median(core) * 1000 / n, coreFiles, static_cast<long long>(coreBytes), failures);
    std::printf("window run : %8.3f s  %7.3f ms/file  %d JPEGs %lld bytes  %d boxes\n", median(window),
                median(window) * 1000 / n, windowFiles, static_cast<long long>(windowBytes), boxes);
    std::printf(
        "window overhead over the core: %+.1f %% (best rounds: %+.1f %%)\n", (median(window) / median(core) - 1) * 100,
        (*std::min_element(window.begin(), window.end()) / *std::min_element(core.begin(), core.end()) - 1) * 100);
    std::printf("processor time: core %.3f s, window %.3f s, overhead %+.1f %%\n", median(coreCpu), median(windowCpu),
                (median(windowCpu) / median(coreCpu) - 1) * 100);
    std::printf("voluntary context switches: core %.0f, window %.0f\n", median(coreSwitches), median(windowSwitches));
    return 0;
}
