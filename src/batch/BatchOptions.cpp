#include "batch/BatchOptions.h"

#include <QCommandLineParser>

#include <optional>

namespace {

struct Parser {
    QCommandLineParser parser;
    QCommandLineOption quality{{QStringLiteral("q"), QStringLiteral("quality")},
                               QStringLiteral("JPEG quality from 1 (smallest) to 100 (best); 75 if not given."),
                               QStringLiteral("N")};
    QCommandLineOption outputFolder{{QStringLiteral("o"), QStringLiteral("output-dir")},
                                    QStringLiteral("Write every result into DIR (default: next to each source)."),
                                    QStringLiteral("DIR")};
    QCommandLineOption jobs{{QStringLiteral("j"), QStringLiteral("jobs")},
                            QStringLiteral("Convert on N threads (default: every core)."),
                            QStringLiteral("N")};
    QCommandLineOption recursive{{QStringLiteral("r"), QStringLiteral("recursive")},
                                 QStringLiteral("Also convert the .gif files in the folders below a folder.")};
    QCommandLineOption dryRun{QStringLiteral("dry-run"), QStringLiteral("List what would be written, write nothing.")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")};
    QCommandLineOption version{QStringLiteral("version"), QStringLiteral("Show the version.")};

    Parser() {
        parser.setApplicationDescription(QStringLiteral(
            "Converts GIF pictures into JPEG files: each file given (read by its content, whatever its name)\n"
            "and the .gif files of each folder given. Each result takes its source's name with \".jpg\"."));
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
        parser.addOptions({quality, outputFolder, jobs, recursive, dryRun, help, version});
        parser.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("A picture file or a folder."),
                                     QStringLiteral("PATH..."));
    }
};

// A whole number from first to last, or nothing.
std::optional<int> numberIn(const QString& text, int first, int last) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < first || value > last) return std::nullopt;
    return value;
}

BatchCommandLine usageError(const QString& error) {
    BatchCommandLine result;
    result.action = BatchCommandLine::Action::UsageError;
    result.error = error;
    return result;
}

}  // namespace

BatchCommandLine ParseBatchCommandLine(const QStringList& arguments) {
    Parser p;
    if (!p.parser.parse(arguments)) return usageError(p.parser.errorText());
    BatchCommandLine result;
    if (p.parser.isSet(p.help)) {
        result.action = BatchCommandLine::Action::Help;
        return result;
    }
    if (p.parser.isSet(p.version)) {
        result.action = BatchCommandLine::Action::Version;
        return result;
    }
    BatchOptions& options = result.options;
    if (p.parser.isSet(p.quality)) {
        const std::optional<int> quality = numberIn(p.parser.value(p.quality), 1, 100);
        if (!quality)
            return usageError(QStringLiteral("the quality must be a whole number from 1 to 100, not '%1'")
                                  .arg(p.parser.value(p.quality)));
        options.quality = *quality;
    }
    if (p.parser.isSet(p.jobs)) {
        const std::optional<int> jobs = numberIn(p.parser.value(p.jobs), 1, 1024);
        if (!jobs)
            return usageError(
                QStringLiteral("the jobs must be a whole number from 1 to 1024, not '%1'").arg(p.parser.value(p.jobs)));
        options.jobs = *jobs;
    }
    if (p.parser.isSet(p.outputFolder)) {
        options.outputFolder = p.parser.value(p.outputFolder);
        if (options.outputFolder.isEmpty()) return usageError(QStringLiteral("the output folder is empty"));
    }
    options.recursive = p.parser.isSet(p.recursive);
    options.dryRun = p.parser.isSet(p.dryRun);
    options.paths = p.parser.positionalArguments();
    if (options.paths.isEmpty()) return usageError(QStringLiteral("no file or folder given"));
    return result;
}

QString BatchHelpText() {
    Parser p;
    return p.parser.helpText();
}
