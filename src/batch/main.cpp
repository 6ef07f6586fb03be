// ombrelle-batch: converts GIF pictures into JPEG files from the command line,
// with the same pictures and the same rules as the window.
//
//   ombrelle-batch [options] PATH...
//
// Exit status: 0 when every picture was converted, 1 when any failed, 2 for a
// usage error, 128 + the signal's number when stopped by SIGINT or SIGTERM.
#include "batch/BatchOptions.h"
#include "batch/BatchRun.h"
#include "batch/BatchSources.h"
#include "batch/ConsolePlatform.h"
#include "batch/JsonReport.h"
#include "batch/TerminalReport.h"
#include "conversion/FallbackConverter.h"
#include "conversion/TemporaryFolders.h"
#include "files/NativePath.h"
#include "picture/PictureDecoder.h"
#include "picture/qt/ReadersModule.h"
#include "support/Events.h"
#include "support/PathHelpers.h"

#include <QCoreApplication>
#include <QDir>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<int> g_signal{0};

void onStopSignal(int signal) {
    g_signal.store(signal);
    Events::requestCloseFromSignal();
}

void installStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);
}

int usageError(const QString& error) {
    std::fprintf(stderr, "ombrelle-batch: %s\nTry 'ombrelle-batch --help' for more information.\n",
                 error.toUtf8().constData());
    return 2;
}

// The arguments as the system gave them, each byte kept (see NativePath).
QStringList nativeArguments(int argc, char* argv[]) {
    QStringList arguments;
    arguments.reserve(argc);
    for (int i = 0; i < argc; ++i) arguments.append(PathFromNative(argv[i]));
    return arguments;
}

// The output folder made as mkdir -p makes it, or the reason it cannot be.
// Only the missing folders are made, from the deepest one there down.
QString madeOutputFolder(const QString& folder) {
    const QByteArray native = NativePath(folder);
    struct stat info {};
    if (::stat(native.constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return QString();
        return QStringLiteral("the output folder %1 is not a folder").arg(ShownPath(folder));
    }
    QList<QByteArray> missing{native};
    for (;;) {
        const qsizetype slash = missing.constLast().lastIndexOf('/');
        if (slash <= 0) break;
        const QByteArray parent = missing.constLast().left(slash);
        if (::stat(parent.constData(), &info) == 0) break;
        missing.append(parent);
    }
    for (qsizetype i = missing.size() - 1; i >= 0; --i) {
        if (::mkdir(missing.at(i).constData(), 0777) != 0 && errno != EEXIST)
            return QStringLiteral("cannot make the output folder %1: %2")
                .arg(ShownPath(PathFromNative(missing.at(i))), QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (::stat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return QStringLiteral("the output folder %1 is not a folder").arg(ShownPath(folder));
    return QString();
}

void printUtf8(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ombrelle-batch"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OMBRELLE_VERSION));

    const BatchCommandLine commandLine = ParseBatchCommandLine(nativeArguments(argc, argv));
    switch (commandLine.action) {
        case BatchCommandLine::Action::UsageError:
            return usageError(commandLine.error);
        case BatchCommandLine::Action::Help:
            printUtf8(stdout, BatchHelpText());
            return 0;
        case BatchCommandLine::Action::Version:
            std::printf("ombrelle-batch %s\n", OMBRELLE_VERSION);
            return 0;
        case BatchCommandLine::Action::Convert:
            break;
    }
    const BatchOptions& options = commandLine.options;
    const QString workingFolder = QDir::currentPath();
    QString outputFolder;
    if (!options.outputFolder.isEmpty()) {
        outputFolder = QDir::cleanPath(AbsolutePathIn(workingFolder, options.outputFolder));
        if (!options.dryRun) {
            const QString error = madeOutputFolder(outputFolder);
            if (!error.isEmpty()) return usageError(error);
        } else if (FileExists(outputFolder) && !FolderExists(outputFolder)) {
            return usageError(QStringLiteral("the output folder %1 is not a folder").arg(ShownPath(outputFolder)));
        }
    }

    std::FILE* list = nullptr;
    if (!options.filesFrom.isEmpty()) {
        list = options.filesFrom == QLatin1String("-") ? stdin
                                                       : std::fopen(NativePath(options.filesFrom).constData(), "rb");
        if (list == nullptr)
            return usageError(QStringLiteral("cannot read the list %1: %2")
                                  .arg(ShownPath(options.filesFrom), QString::fromLocal8Bit(std::strerror(errno))));
    }
    std::FILE* reportStream = nullptr;
    if (!options.report.isEmpty()) {
        reportStream =
            options.report == QLatin1String("-") ? stdout : std::fopen(NativePath(options.report).constData(), "wb");
        if (reportStream == nullptr)
            return usageError(QStringLiteral("cannot write the report %1: %2")
                                  .arg(ShownPath(options.report), QString::fromLocal8Bit(std::strerror(errno))));
    }

    UseImageReadersModule();
    installStopSignals();
    ConsolePlatform platform;
    RemoveStaleTempFolders(platform.tempFolder());
    TerminalReport terminal(stderr, !options.quiet && ::isatty(STDERR_FILENO) == 1);

    // Each source found is taken at once: its shard decided, its job made (or
    // with --dry-run its line printed), so that a list is never held twice.
    QList<BatchJob> jobs;
    const bool sharded = options.shardCount > 1;
    const BatchSourceSink take = [&](const BatchSource& source) {
        if (sharded && ShardOf(source.shardKey, options.shardCount) != options.shardIndex) return;
        BatchJob job = BatchJobFor(source.path, outputFolder, source.treeFolder);
        if (options.dryRun) {
            if (options.update && IsUpToDate(job)) return;
            printUtf8(stdout, ShownPath(job.source) + QStringLiteral(" -> ") + ShownPath(job.output) + u'\n');
            return;
        }
        jobs.append(std::move(job));
    };
    BatchSourceCounts counts;
    CollectBatchSources(options.paths, options.recursive, workingFolder, counts, take);
    bool listRead = true;
    if (list != nullptr) {
        listRead = ReadBatchList(list, options.nulSeparated, workingFolder, take);
        if (list != stdin) std::fclose(list);
    }
    std::optional<JsonReport> json;
    if (reportStream != nullptr) json.emplace(reportStream);
    const auto failedBeforeRun = [&](const QString& source, const QString& reason) {
        terminal.sourceFailed(source, reason);
        if (json) json->sourceFailed(source, reason);
    };
    for (const QString& missing : std::as_const(counts.missing))
        failedBeforeRun(missing, QStringLiteral("no such file or folder"));
    for (const auto& [folder, reason] : std::as_const(counts.unreadable)) failedBeforeRun(folder, reason);
    if (!listRead) failedBeforeRun(options.filesFrom, QStringLiteral("the list could not be read to its end"));
    const int failedBefore = static_cast<int>(counts.missing.size() + counts.unreadable.size()) + (listRead ? 0 : 1);

    if (options.dryRun) {
        std::fflush(stdout);
        return failedBefore == 0 ? 0 : 1;
    }

    const QString converter = QCoreApplication::applicationDirPath() + kSeparator + QLatin1String(kConverterName);
    BatchRunSettings run;
    run.quality = options.quality;
    run.jpeg.chroma = options.chroma;
    run.jpeg.scans = options.scans;
    run.jpeg.maxBytes = options.maxBytes;
    run.background = options.background;
    run.keepTimes = options.keepTimes;
    run.threads = options.jobs;
    run.update = options.update;
    run.outputRoot = outputFolder;
    BatchSummary summary;
    if (json) {
        BothReports both(terminal, *json);
        summary = RunBatch(jobs, run, converter, platform, both);
    } else {
        summary = RunBatch(jobs, run, converter, platform, terminal);
    }
    summary.failed += failedBefore;
    summary.leftOut = counts.leftOut;
    terminal.summarise(summary);
    bool reportWritten = true;
    if (json) {
        json->summarise(summary);
        reportWritten = json->ok() && (reportStream == stdout || std::fclose(reportStream) == 0);
        if (!reportWritten)
            std::fprintf(stderr, "ombrelle-batch: the report %s could not be written in full\n",
                         ShownPath(options.report).toUtf8().constData());
    }
    if (summary.stopped) return 128 + (g_signal.load() != 0 ? g_signal.load() : SIGINT);
    return summary.failed > 0 || !reportWritten ? 1 : 0;
}
