// What putting a run's results on stable storage costs: N JPEG-sized files
// written atomically into a folder, then flushed either way a run could do it,
// one syncfs for the folder's file system, or fsync of every file and then of
// the folder. Each way is timed on its own fresh set of files.
//
//   flush_bench FOLDER [FILES] [BYTES]
#include "files/AtomicFile.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

QStringList writeFiles(const QString& folder, int count, int bytes) {
    QDir().mkpath(folder);
    QByteArray data(bytes, '\0');
    QStringList files;
    for (int i = 0; i < count; ++i) {
        for (int j = 0; j < bytes; j += 4)
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(data.data() + j), 1);
        const QString name = folder + QStringLiteral("/f%1.jpg").arg(i);
        if (!WriteFileAtomically(name, data).ok()) std::exit(1);
        files << name;
    }
    return files;
}

double syncfsOnce(const QString& folder) {
    QElapsedTimer clock;
    clock.start();
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0 || ::syncfs(descriptor) != 0) std::exit(1);
    ::close(descriptor);
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

double fsyncEach(const QString& folder, const QStringList& files) {
    QElapsedTimer clock;
    clock.start();
    for (const QString& file : files) {
        const int descriptor = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0 || ::fsync(descriptor) != 0) std::exit(1);
        ::close(descriptor);
    }
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0 || ::fsync(descriptor) != 0) std::exit(1);
    ::close(descriptor);
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: flush_bench FOLDER [FILES] [BYTES]\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    const int count = argc > 2 ? std::atoi(argv[2]) : 200;
    const int bytes = argc > 3 ? std::atoi(argv[3]) : 100 * 1024;
    syncfsOnce(root);  // whatever was dirty before does not count

    const QString a = root + QStringLiteral("/syncfs");
    writeFiles(a, count, bytes);
    const double syncfsMs = syncfsOnce(a);
    const QString b = root + QStringLiteral("/fsync");
    const QStringList files = writeFiles(b, count, bytes);
    const double fsyncMs = fsyncEach(b, files);
    std::printf("%d files of %d bytes: syncfs once %.1f ms, fsync per file and folder %.1f ms\n", count, bytes,
                syncfsMs, fsyncMs);
    QDir(a).removeRecursively();
    QDir(b).removeRecursively();
    return 0;
}
