// ombrelle-batch: converts GIF pictures into JPEG files from the command line,
// with the same pictures and the same rules as the window.
//
//   ombrelle-batch [options] PATH...
//
// Exit status (batch/ExitStatus.h): 0 when every picture was converted or up
// to date, 1 when sources were refused for what they are, 75 when something
// transient failed, 2 for a usage error, 128 + the signal's number when
// stopped by SIGINT, SIGTERM or SIGHUP.
#include "batch/BatchOptions.h"
#include "batch/BatchRun.h"
#include "batch/BatchSources.h"
#include "batch/BatchStream.h"
#include "batch/ConsolePlatform.h"
#include "batch/ExitStatus.h"
#include "batch/JsonReport.h"
#include "batch/ResultOwnership.h"
#include "batch/TerminalReport.h"
#include "conversion/FallbackConverter.h"
#include "conversion/HeapTuning.h"
#include "conversion/TemporaryFolders.h"
#include "files/FileDescriptor.h"
#include "files/NativePath.h"
#include "picture/PictureDecoder.h"
#include "picture/qt/ReadersModule.h"
#include "support/Events.h"
#include "support/PathHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include <fcntl.h>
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
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

int usageError(const QString& error) {
    std::fprintf(stderr, "ombrelle-batch: %s\nTry 'ombrelle-batch --help' for more information.\n",
                 error.toUtf8().constData());
    return kExitUsage;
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

// A file as the report check compares it: where its name is (its folder's
// device and inode, and the name), and what it is when it is there.
class PlaceOfFiles {
public:
    QByteArray placeOf(const QString& path) {
        const qsizetype slash = path.lastIndexOf(kSeparator);
        const QString folder = path.left(slash + 1);
        auto known = m_folders.constFind(folder);
        if (known == m_folders.cend()) {
            struct stat info {};
            const QByteArray key = ::stat(NativePath(folder).constData(), &info) == 0
                                       ? QByteArray::number(info.st_dev) + ':' + QByteArray::number(info.st_ino)
                                       : NativePath(folder);
            known = m_folders.insert(folder, key);
        }
        return known.value() + '/' + NativePath(path.mid(slash + 1));
    }
    static std::optional<QPair<quint64, quint64>> fileOf(const QString& path) {
        struct stat info {};
        if (::stat(NativePath(path).constData(), &info) != 0) return std::nullopt;
        return QPair<quint64, quint64>{info.st_dev, info.st_ino};
    }

private:
    QHash<QString, QByteArray> m_folders;
};

// Why the report may not be written at report, or nothing: it is a file like
// any result, so it never replaces a source of the run, its list, or a file the
// run writes, and no result replaces it. The check looks at names (the same
// folder and name, however spelled) and, where the report is there already,
// at the file itself (a link or another name of it).
QString reportRefusal(const QString& report, const QString& list, const QList<BatchJob>& jobs) {
    // A picture where the report would go is no earlier report: with
    // "--report *.gif" the shell gave the first GIF as the report's name.
    char bytes[6] = {};
    ssize_t length = -1;
    if (const FileDescriptor existing(::open(NativePath(report).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        existing.valid())
        length = ::read(existing.get(), bytes, sizeof bytes);
    if (length > 0) {
        const QByteArray start(bytes, length);
        if (start == "GIF87a" || start == "GIF89a" || start.startsWith("\xff\xd8\xff"))
            return QStringLiteral("the report %1 is a picture, not a report: it is not replaced; nothing was done")
                .arg(ShownPath(report));
    }
    PlaceOfFiles places;
    const QByteArray reportPlace = places.placeOf(report);
    const auto reportFile = PlaceOfFiles::fileOf(report);
    if (!list.isEmpty() &&
        (places.placeOf(list) == reportPlace || (reportFile && PlaceOfFiles::fileOf(list) == reportFile)))
        return QStringLiteral("the report %1 would replace the list %2; nothing was done")
            .arg(ShownPath(report), ShownPath(list));
    for (const BatchJob& job : jobs) {
        if (places.placeOf(job.source) == reportPlace || (reportFile && PlaceOfFiles::fileOf(job.source) == reportFile))
            return QStringLiteral("the report %1 would replace %2, a source of this run; nothing was done")
                .arg(ShownPath(report), ShownPath(job.source));
        if (places.placeOf(job.output) == reportPlace || (reportFile && PlaceOfFiles::fileOf(job.output) == reportFile))
            return QStringLiteral("the report %1 is where the result of %2 goes (%3); nothing was done")
                .arg(ShownPath(report), ShownPath(job.source), ShownPath(job.output));
    }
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
        outputFolder = JoinedPathIn(workingFolder, options.outputFolder);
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

    UseImageReadersModule();
    TuneHeapsForConversionRuns();
    installStopSignals();
    ConsolePlatform platform;
    RemoveStaleTempFolders(platform.tempFolder());
    TerminalReport terminal(stderr, !options.quiet && ::isatty(STDERR_FILENO) == 1);
    if (!options.quiet && ::isatty(STDERR_FILENO) != 1) terminal.logProgress();

    // Each source found is taken at once: its shard decided, its job made and
    // queued for the run (or with --dry-run its line printed). The run takes
    // the queue in chunks while the walk or the list goes on, on a thread of
    // its own, so that a job of millions of sources is never held whole.
    BatchJobQueue queue(2 * kChunkJobs);
    JpegSettings form;
    form.chroma = options.chroma;
    form.scans = options.scans;
    form.maxBytes = options.maxBytes;
    const ResultOwnership ownership(ResultOptions(options.quality, form, options.background), options.replace);
    const bool sharded = options.shardCount > 1;
    const BatchSourceSink take = [&](const BatchSource& source) {
        if (sharded && ShardOf(source.shardKey, options.shardCount) != options.shardIndex) return;
        BatchJob job = BatchJobFor(source.path, outputFolder, source.treeFolder);
        if (options.dryRun) {
            if (options.update && IsUpToDate(job, &ownership)) return;
            printUtf8(stdout, ShownPath(job.source) + QStringLiteral(" -> ") + ShownPath(job.output) + u'\n');
            return;
        }
        queue.push(std::move(job));
    };
    BatchSourceCounts counts;
    bool listRead = true;
    BatchRunSettings run;
    // The report is opened before the run only where it replaces none of the
    // files named on the command line (nor a picture, nor the list); the
    // sources a walk or a list brings are known only as they come, and their
    // results may never take the report's name (RunOutputs holds it as a source).
    std::FILE* reportStream = nullptr;
    if (!options.report.isEmpty() && !options.dryRun) {
        if (options.report == QLatin1String("-")) {
            reportStream = stdout;
        } else {
            const QString report = JoinedPathIn(workingFolder, options.report);
            const QString listPath = options.filesFrom.isEmpty() || options.filesFrom == QLatin1String("-")
                                         ? QString()
                                         : JoinedPathIn(workingFolder, options.filesFrom);
            QList<BatchJob> named;
            for (const QString& path : options.paths) {
                const QString absolute = JoinedPathIn(workingFolder, path);
                if (!FolderExists(absolute)) named.append(BatchJobFor(absolute, outputFolder));
            }
            if (const QString refused = reportRefusal(report, listPath, named); !refused.isEmpty())
                return usageError(refused);
            reportStream = std::fopen(NativePath(report).constData(), "wb");
            if (reportStream == nullptr)
                return usageError(QStringLiteral("cannot write the report %1: %2")
                                      .arg(ShownPath(options.report), QString::fromLocal8Bit(std::strerror(errno))));
            run.report = report;
        }
    }
    const auto collect = [&] {
        CollectBatchSources(options.paths, options.recursive, workingFolder, counts, take);
        if (list != nullptr) {
            listRead = ReadBatchList(list, options.nulSeparated, workingFolder, take);
            if (list != stdin) std::fclose(list);
        }
        queue.close();
    };
    std::optional<JsonReport> json;
    if (reportStream != nullptr) json.emplace(reportStream);
    const QString converter = QCoreApplication::applicationDirPath() + kSeparator + QLatin1String(kConverterName);
    run.quality = options.quality;
    run.jpeg.chroma = options.chroma;
    run.jpeg.scans = options.scans;
    run.jpeg.maxBytes = options.maxBytes;
    run.background = options.background;
    run.keepTimes = options.keepTimes;
    run.threads = options.jobs;
    run.update = options.update;
    run.outputRoot = outputFolder;
    run.ownership = &ownership;
    BatchSummary summary;
    if (options.dryRun) {
        collect();
    } else {
        std::thread collecting(collect);
        if (json) {
            BothReports both(terminal, *json);
            summary = RunBatchStream(queue, run, converter, platform, both);
        } else {
            summary = RunBatchStream(queue, run, converter, platform, terminal);
        }
        // After a stop the walk or the list is not waited for (it may be
        // long, or waiting for room in the queue): the program ends at once.
        if (summary.stopped)
            collecting.detach();
        else
            collecting.join();
    }
    // What the walk or the list met, read only once it is over.
    const BatchSourceCounts stoppedEarly;
    const BatchSourceCounts& found = summary.stopped ? stoppedEarly : counts;
    const bool listWhole = summary.stopped || listRead;
    const auto failedBeforeRun = [&](const QString& source, const QString& reason) {
        terminal.sourceFailed(source, reason);
        if (json) json->sourceFailed(source, reason);
    };
    for (const QString& missing : std::as_const(found.missing))
        failedBeforeRun(missing, QStringLiteral("no such file or folder"));
    for (const auto& [folder, reason] : std::as_const(found.unreadable)) failedBeforeRun(folder, reason);
    if (!listWhole) failedBeforeRun(options.filesFrom, QStringLiteral("the list could not be read to its end"));
    const int failedBefore = static_cast<int>(found.missing.size() + found.unreadable.size()) + (listWhole ? 0 : 1);
    // A missing path stays missing; a folder or a list that could not be read may read next time.
    const int transientBefore = static_cast<int>(found.unreadable.size()) + (listWhole ? 0 : 1);

    if (options.dryRun) {
        std::fflush(stdout);
        return ExitStatusOf(failedBefore - transientBefore, transientBefore);
    }

    summary.failed += failedBefore;
    summary.transient += transientBefore;
    summary.leftOut = found.leftOut;
    if (ownership.leftUnmarked())
        std::fprintf(stderr,
                     "ombrelle-batch: the output's file system keeps no extended attributes: its results carry no "
                     "mark, and a later run replaces them only with --replace\n");
    terminal.summarise(summary);
    bool reportWritten = true;
    if (json) {
        if (options.shardCount > 1 || !options.shardFrom.isEmpty())
            json->setShard(options.shardIndex, options.shardCount, options.shardFrom);
        json->summarise(summary);
        reportWritten = json->ok() && (reportStream == stdout || std::fclose(reportStream) == 0);
        if (!reportWritten)
            std::fprintf(stderr, "ombrelle-batch: the report %s could not be written in full\n",
                         ShownPath(options.report).toUtf8().constData());
    }
    if (summary.stopped) {
        // A picture being read when the stop came may still be at it on a
        // thread of its own; the program does not wait for it: what was
        // written is flushed and the reports are out.
        std::fflush(nullptr);
        std::_Exit(kExitSignalBase + (g_signal.load() != 0 ? g_signal.load() : SIGINT));
    }
    // A report that could not be written is the moment's too (a full disk, mostly).
    const int transient = summary.transient + (reportWritten ? 0 : 1);
    return ExitStatusOf(summary.failed - summary.transient, transient);
}
