// Folder scan bench: "Add All GIF File(s) In Folder" on a generated tree of
// 100,000 files in 10,000 folders, on an offscreen window that is asked to
// repaint every 20 ms. Prints the time of the walk alone and of the whole scan,
// the rows added (each file must arrive exactly once), how often the window
// repainted while the scan ran, and the longest stretch without events.
//
//   folder_scan_bench [tree-folder]
//
// The tree is made once (default: $TMPDIR/ombrelle-folder-bench) and reused.
// Settings go to a private folder, so the user's own are never touched.
#include "adding/FileListing.h"
#include "adding/FolderScan.h"
#include "app/Form1.h"
#include "platform/Platform.h"
#include "window/FileListView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

inline constexpr int kTopFolders = 100;
inline constexpr int kSubFoldersEach = 99;  // 100 + 100 * 99 = 10,000 folders
inline constexpr int kFilesPerFolder = 10;  // 100,000 files

class BenchPlatform final : public Platform {
public:
    explicit BenchPlatform(QString folder) : m_folder(std::move(folder)) {}
    int messages = 0;

    MessageAnswer showMessage(QWidget*, const MessageBoxRequest& request) override {
        ++messages;
        std::fprintf(stderr, "message: %s\n", qPrintable(request.text));
        return MessageAnswer::Ok;
    }
    OpenFilesResult chooseFilesToOpen(QWidget*, const OpenFilesRequest&) override { return {}; }
    QString chooseFolder(QWidget*, const QString&, const QString&) override { return m_folder; }
    bool openUrl(const QUrl&) override { return false; }
    QPoint pointerScreenPosition() override { return {}; }
    int randomNumber(int low, int) override { return low; }
    QString tempFolder() override { return QDir::tempPath(); }
    QString desktopFolder() override { return QDir::tempPath(); }
    void sleepMilliseconds(int) override {}

private:
    QString m_folder;
};

// Counts the window's repaints and the longest time between two timer ticks.
class Watch : public QObject {
public:
    int paints = 0;
    int ticks = 0;
    qint64 longestGapMs = 0;
    QElapsedTimer sinceTick;

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
    void tick() {
        if (sinceTick.isValid()) longestGapMs = std::max(longestGapMs, sinceTick.elapsed());
        ++ticks;
        sinceTick.restart();
    }
};

QSet<QString> makeTree(const QString& root) {
    QSet<QString> files;
    const QString marker = root + QStringLiteral("/.complete");
    const bool complete = QFile::exists(marker);
    QElapsedTimer timer;
    timer.start();
    auto addFolder = [&](const QString& folder) {
        if (!complete) QDir().mkpath(folder);
        for (int f = 0; f < kFilesPerFolder; ++f) {
            const QString path = folder + QStringLiteral("/picture%1.gif").arg(f);
            if (!complete) {
                QFile out(path);
                if (out.open(QIODevice::WriteOnly)) out.write("GIF89a");
            }
            files.insert(path);
        }
    };
    for (int t = 0; t < kTopFolders; ++t) {
        const QString top = root + QStringLiteral("/d%1").arg(t, 3, 10, QLatin1Char('0'));
        addFolder(top);
        for (int s = 0; s < kSubFoldersEach; ++s)
            addFolder(top + QStringLiteral("/s%1").arg(s, 2, 10, QLatin1Char('0')));
    }
    if (!complete) {
        QFile(marker).open(QIODevice::WriteOnly);
        std::printf("tree made in %.1f s\n", static_cast<double>(timer.elapsed()) / 1000.0);
    }
    return files;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir privateConfig;
    qputenv("XDG_CONFIG_HOME", privateConfig.path().toLocal8Bit());
    QApplication application(argc, argv);

    const QString root =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath() + QStringLiteral("/ombrelle-folder-bench");
    const QSet<QString> expected = makeTree(root);
    std::printf("tree: %d folders below %s, %lld files\n", kTopFolders * (1 + kSubFoldersEach), qPrintable(root),
                static_cast<long long>(expected.size()));

    BenchPlatform platform(root);
    Form1 form(platform, QDir::tempPath());
    form.show();
    Watch watch;
    form.installEventFilter(&watch);
    QTimer repaint;
    QObject::connect(&repaint, &QTimer::timeout, &form, [&] {
        watch.tick();
        form.update();
    });
    repaint.start(20);

    // The walk alone.
    QElapsedTimer timer;
    timer.start();
    QStringList queue{root + QStringLiteral("/")};
    GetSubDirectories2016(platform, &form, queue, true);
    const qint64 walkMs = timer.elapsed();
    std::printf("walk: %lld folders in %.2f s\n", static_cast<long long>(queue.size()),
                static_cast<double>(walkMs) / 1000.0);

    // Listing and testing the files of every folder, without adding rows.
    timer.restart();
    qint64 accepted = 0;
    for (const QString& entry : std::as_const(queue)) {
        const QString folder = entry.chopped(1);
        for (const QString& name : ListMatchingFiles(folder, QStringLiteral("*.gif")))
            if (ScannedFileRow(folder, name)) ++accepted;
    }
    std::printf("files: %lld listed and tested in %.2f s\n", static_cast<long long>(accepted),
                static_cast<double>(timer.elapsed()) / 1000.0);

    // The whole scan, as the button runs it.
    watch.paints = 0;
    watch.ticks = 0;
    watch.longestGapMs = 0;
    watch.sinceTick.restart();
    timer.restart();
    PushButton3_Click(form.listWindow());
    const qint64 scanMs = timer.elapsed();
    if (watch.sinceTick.isValid()) watch.longestGapMs = std::max(watch.longestGapMs, watch.sinceTick.elapsed());

    QSet<QString> rows;
    const int count = form.ListView1->FileRowCount();
    for (int position = 1; position <= count; ++position)
        rows.insert(QDir::cleanPath(form.ListView1->FileRowText(position)));
    const bool exact = count == expected.size() && rows == expected;
    std::printf("scan: %d rows (%lld distinct) in %.2f s; every file exactly once: %s\n", count,
                static_cast<long long>(rows.size()), static_cast<double>(scanMs) / 1000.0, exact ? "yes" : "NO");
    std::printf("window during the scan: %d repaints, %d timer ticks, longest stretch without events %lld ms\n",
                watch.paints, watch.ticks, static_cast<long long>(watch.longestGapMs));
    std::printf("messages shown: %d\n", platform.messages);
    return exact && platform.messages == 0 ? 0 : 1;
}
