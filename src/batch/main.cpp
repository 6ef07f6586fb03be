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
#include "batch/TerminalReport.h"
#include "conversion/FallbackConverter.h"
#include "conversion/TemporaryFolders.h"
#include "picture/PictureDecoder.h"
#include "support/Events.h"
#include "support/PathHelpers.h"

#include <QCoreApplication>
#include <QDir>

#include <atomic>
#include <csignal>
#include <cstdio>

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
    std::fprintf(stderr, "ombrelle-batch: %s\nTry 'ombrelle-batch --help' for more information.\n", qPrintable(error));
    return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ombrelle-batch"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OMBRELLE_VERSION));

    const BatchCommandLine commandLine = ParseBatchCommandLine(QCoreApplication::arguments());
    switch (commandLine.action) {
        case BatchCommandLine::Action::UsageError:
            return usageError(commandLine.error);
        case BatchCommandLine::Action::Help:
            std::fputs(qPrintable(BatchHelpText()), stdout);
            return 0;
        case BatchCommandLine::Action::Version:
            std::printf("ombrelle-batch %s\n", OMBRELLE_VERSION);
            return 0;
        case BatchCommandLine::Action::Convert:
            break;
    }
    const BatchOptions& options = commandLine.options;
    QString outputFolder;
    if (!options.outputFolder.isEmpty()) {
        outputFolder = QDir(options.outputFolder).absolutePath();
        if (!FolderExists(outputFolder))
            return usageError(QStringLiteral("the output folder %1 does not exist").arg(options.outputFolder));
    }

    SetPictureReaderLimits();
    installStopSignals();
    ConsolePlatform platform;
    RemoveStaleTempFolders(platform.tempFolder());
    TerminalReport report(stderr, ::isatty(STDERR_FILENO) == 1);

    const BatchSources sources = CollectBatchSources(options.paths, options.recursive, QDir::currentPath(), platform);
    for (const QString& missing : sources.missing)
        std::fprintf(stderr, "%s: no such file or folder\n", qPrintable(missing));
    const QList<BatchJob> jobs = BatchJobsFor(sources.files, outputFolder);

    if (options.dryRun) {
        for (const BatchJob& job : jobs) std::printf("%s -> %s\n", qPrintable(job.source), qPrintable(job.output));
        return sources.missing.isEmpty() ? 0 : 1;
    }

    const QString converter = QCoreApplication::applicationDirPath() + kSeparator + QLatin1String(kConverterName);
    BatchSummary summary = RunBatch(jobs, options.quality, options.jobs, converter, platform, report);
    summary.failed += static_cast<int>(sources.missing.size());
    report.summarise(summary);
    if (summary.stopped) return 128 + (g_signal.load() != 0 ? g_signal.load() : SIGINT);
    return summary.failed > 0 ? 1 : 0;
}
