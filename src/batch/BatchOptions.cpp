/*
 * Turns the batch converter's arguments into a BatchCommandLine: a help or version request, a
 * usage error worded as the GNU tools word theirs, or filled BatchOptions. A Parser bundles a
 * QCommandLineParser with every option it knows. ParseBatchCommandLine and BatchHelpText each
 * build their own, so the help describes exactly the options parsed. Parsing runs Qt's parser
 * first, then checks each value in a fixed order and returns at the first one refused, so a run
 * reports a single error. A shard index given as N alone comes from an EnvironmentLookup, which
 * ProcessEnvironment answers from the process.
 */
#include "batch/BatchOptions.h"

#include "batch/OutputForm.h"

#include <QCommandLineParser>

#include <algorithm>
#include <optional>

namespace {

// The options are members, so after parsing the same objects that were added can be asked whether
// they are set and what value they hold.
struct Parser {
    QCommandLineParser parser;
    // The list gives a short and a long name, so -q and --quality both set it; the last argument
    // makes the option take a value, shown as N in the help.
    QCommandLineOption quality{{QStringLiteral("q"), QStringLiteral("quality")},
                               QStringLiteral("JPEG quality from 1 (smallest) to 100 (best); 75 if not given."),
                               QStringLiteral("N")};
    QCommandLineOption outputFolder{
        {QStringLiteral("o"), QStringLiteral("output-dir")},
        QStringLiteral("Write the results under DIR, made if missing (default: next to each source). "
                       "A file found in a folder given goes to DIR/<its folder below it>/<name>.jpg."),
        QStringLiteral("DIR")};
    QCommandLineOption jobs{{QStringLiteral("j"), QStringLiteral("jobs")},
                            QStringLiteral("Convert on N threads (default: every core)."),
                            QStringLiteral("N")};
    // An option given no value name is a flag: only isSet is asked of it.
    QCommandLineOption recursive{{QStringLiteral("r"), QStringLiteral("recursive")},
                                 QStringLiteral("Also convert the .gif files in the folders below a folder.")};
    QCommandLineOption dryRun{QStringLiteral("dry-run"),
                              QStringLiteral("List what would be written on standard output, write nothing.")};
    QCommandLineOption filesFrom{QStringLiteral("files-from"),
                                 QStringLiteral("Also convert the files listed in FILE, one path a line "
                                                "(\"-\": standard input), relative to the current folder."),
                                 QStringLiteral("FILE")};
    // Its short name is the digit 0, written -0.
    QCommandLineOption nul{{QStringLiteral("0"), QStringLiteral("null")},
                           QStringLiteral("The paths of --files-from end with NUL (find -print0).")};
    QCommandLineOption update{QStringLiteral("update"),
                              QStringLiteral("Pass over a source whose result exists, is a regular file "
                                             "and is not older than the source (\"up to date\").")};
    QCommandLineOption report{
        QStringLiteral("report"),
        QStringLiteral("Write a JSON Lines record of every file to FILE (\"-\": standard output)."),
        QStringLiteral("FILE")};
    // Its value is parsed below in two forms, K/N and N alone; the range of N, 1 to 1<<20, is
    // checked there, not by Qt.
    QCommandLineOption shard{QStringLiteral("shard"),
                             QStringLiteral("Convert only shard K of N (0 <= K < N), chosen by a stable hash "
                                            "of each path below its folder argument, or of its list line. "
                                            "With N alone, K is the first set of SLURM_ARRAY_TASK_ID, "
                                            "JOB_COMPLETION_INDEX and AWS_BATCH_JOB_ARRAY_INDEX."),
                             QStringLiteral("K/N")};
    QCommandLineOption replace{QStringLiteral("replace"),
                               QStringLiteral("Let a result replace any file at its name. Without it a result "
                                              "replaces only an earlier result of the same source (another "
                                              "source's result, another file: refused).")};
    QCommandLineOption keepTimes{QStringLiteral("keep-times"),
                                 QStringLiteral("Give each result its source's modification and access times "
                                                "(as cp -p does).")};
    QCommandLineOption background{QStringLiteral("background"),
                                  QStringLiteral("The colour transparent pixels become: a name (white, black, red, "
                                                 "...), #RGB, #RRGGBB or rgb(R,G,B); white if not given."),
                                  QStringLiteral("COLOUR")};
    QCommandLineOption subsampling{QStringLiteral("subsampling"),
                                   QStringLiteral("Chroma sampling: 420 (the default), 444, or auto "
                                                  "(444 for icons and flat-coloured drawings)."),
                                   QStringLiteral("420|444|auto")};
    QCommandLineOption progressive{QStringLiteral("progressive"),
                                   QStringLiteral("Progressive JPEG: no (the default), yes, or auto "
                                                  "(for pictures large enough that it is smaller)."),
                                   QStringLiteral("yes|no|auto")};
    QCommandLineOption maxSize{QStringLiteral("max-size"),
                               QStringLiteral("Make each JPEG at most SIZE bytes (200k, 1.5M; k and M are 1024 "
                                              "and 1024^2, kB and MB 1000 and 1000^2) at the highest quality up "
                                              "to --quality that fits; a picture that does not fit even at "
                                              "quality 1 fails."),
                               QStringLiteral("SIZE")};
    QCommandLineOption quiet{QStringLiteral("quiet"),
                             QStringLiteral("Tell failures and the summary only, no progress.")};
    // Declared as ordinary options, so parsing only marks them set and ParseBatchCommandLine
    // returns Help or Version for them.
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")};
    QCommandLineOption version{QStringLiteral("version"), QStringLiteral("Show the version.")};

    Parser() {
        parser.setApplicationDescription(QStringLiteral(
            "Converts GIF pictures into JPEG files: each file given (read by its content, whatever its name)\n"
            "and the .gif files of each folder given. Each result takes its source's name with \".jpg\".\n"
            "Hidden files and folders, names beginning with \"~\" and files not named .gif are left out of\n"
            "folders and counted. Messages go to standard error; standard output carries only --report -\n"
            "and the --dry-run list.\n"
            "Exit status: 0 every source converted or up to date; 1 sources refused for what they are\n"
            "(damaged, not a picture, too large, missing, a collision: rerunning cannot help); 75 something\n"
            "transient failed (writing, no space, memory, an unreadable folder, the converter's time limit,\n"
            "the flush: rerunning may help; it wins over 1); 2 usage error; 128 + N stopped by signal N."));
        // With compacted short options, -rq80 reads as -r and then -q with the value 80: a letter
        // that takes a value takes the rest of the word.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
        // The help lists the options in the order they are added here.
        parser.addOptions({quality, outputFolder, jobs, recursive, update, replace, filesFrom, nul, report, shard,
                           keepTimes, background, subsampling, progressive, maxSize, quiet, dryRun, help, version});
        parser.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("A picture file or a folder."),
                                     QStringLiteral("PATH..."));
    }
};

// A whole number from first to last, or nothing.
std::optional<int> numberIn(const QString& text, int first, int last) {
    // toInt refuses text that is not a whole number or does not fit an int; the range check then
    // refuses, for example, 0 or 101 when first is 1 and last is 100.
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < first || value > last) return std::nullopt;
    return value;
}

// The parser's errors in the words of the GNU tools.
QString gnuError(const QCommandLineParser& commandLine, const QStringList& arguments) {
    // Qt gives unknown names without their dashes, so the arguments are searched to tell whether
    // the first one was written long: --frob or --frob=1 gives "unrecognized option '--frob'",
    // while -x gives "invalid option -- 'x'".
    const QStringList unknown = commandLine.unknownOptionNames();
    if (!unknown.isEmpty()) {
        const QString& name = unknown.constFirst();
        const QString longForm = QStringLiteral("--") + name;
        const bool asLong = std::any_of(arguments.begin(), arguments.end(), [&](const QString& argument) {
            return argument == longForm || argument.startsWith(longForm + QLatin1Char('='));
        });
        return asLong ? QStringLiteral("unrecognized option '%1'").arg(longForm)
                      : QStringLiteral("invalid option -- '%1'").arg(name);
    }
    // An error of the form "Missing value after '<option as written>'." is recast: --report
    // becomes "option '--report' requires an argument" and -q becomes "option requires an argument
    // -- 'q'". Any other error keeps Qt's wording.
    const QString text = commandLine.errorText();
    static const QString missing = QStringLiteral("Missing value after '");
    if (text.startsWith(missing) && text.endsWith(QLatin1String("'."))) {
        const QString option = text.mid(missing.size()).chopped(2);
        if (option.startsWith(QLatin1String("--")))
            return QStringLiteral("option '%1' requires an argument").arg(option);
        return QStringLiteral("option requires an argument -- '%1'").arg(option.mid(1));
    }
    return text;
}

// K for --shard N: the first scheduler variable set, which no other set one contradicts.
std::optional<int> shardIndexFrom(const EnvironmentLookup& environment, int count, QString& from, QString& error) {
    // from must arrive empty: it marks that a variable has been found, and it is left naming that
    // variable, even when the range check fails.
    QString value;
    // Every variable is read, not just the first. A null value means unset and is passed over. The
    // first set one fixes from and value; a later set one with another value is an error, one with
    // the same value is accepted.
    for (const char* name : kShardVariables) {
        const QString found = environment(name);
        if (found.isNull()) continue;
        if (from.isEmpty()) {
            from = QLatin1String(name);
            value = found;
        } else if (found != value) {
            error = QStringLiteral("%1=%2 and %3=%4 disagree on the shard's index")
                        .arg(from, value, QLatin1String(name), found);
            return std::nullopt;
        }
    }
    if (from.isEmpty()) {
        error = QStringLiteral(
                    "--shard %1 takes the shard's index from SLURM_ARRAY_TASK_ID, JOB_COMPLETION_INDEX or "
                    "AWS_BATCH_JOB_ARRAY_INDEX, and none is set (or give it as --shard K/%1)")
                    .arg(count);
        return std::nullopt;
    }
    // The index must fall in 0 to count-1: SLURM_ARRAY_TASK_ID=3 with --shard 4 gives 3, while
    // with --shard 3 the error names the range 0 to 2.
    const std::optional<int> index = numberIn(value, 0, count - 1);
    if (!index) error = QStringLiteral("%1=%2 is not a shard's index from 0 to %3").arg(from, value).arg(count - 1);
    return index;
}

// The result carries only the UsageError action and its message; its options stay as
// default-constructed.
BatchCommandLine usageError(const QString& error) {
    BatchCommandLine result;
    result.action = BatchCommandLine::Action::UsageError;
    result.error = error;
    return result;
}

}  // namespace

QString ProcessEnvironment(const char* name) {
    // Set but empty is not set: a scheduler's template leaves such variables.
    const QString value = qEnvironmentVariable(name);
    // Returning a null QString for empty matters because shardIndexFrom passes over only null
    // values.
    return value.isEmpty() ? QString() : value;
}

BatchCommandLine ParseBatchCommandLine(const QStringList& arguments, const EnvironmentLookup& environment) {
    Parser p;
    // A parse failure stops before any value is looked at, and gnuError recasts its message.
    if (!p.parser.parse(arguments)) return usageError(gnuError(p.parser, arguments));
    BatchCommandLine result;
    // Help and version win over every other option and over bad values, so --help -q 0 still shows
    // the help.
    if (p.parser.isSet(p.help)) {
        result.action = BatchCommandLine::Action::Help;
        return result;
    }
    if (p.parser.isSet(p.version)) {
        result.action = BatchCommandLine::Action::Version;
        return result;
    }
    BatchOptions& options = result.options;
    // Each value is checked in this order and the first refused one returns, so only one usage
    // error is reported.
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
    // An explicitly empty value, as in --output-dir=, is refused rather than read as no folder.
    if (p.parser.isSet(p.outputFolder)) {
        options.outputFolder = p.parser.value(p.outputFolder);
        if (options.outputFolder.isEmpty()) return usageError(QStringLiteral("the output folder is empty"));
    }
    if (p.parser.isSet(p.shard)) {
        const QString text = p.parser.value(p.shard);
        const QStringList parts = text.split(QLatin1Char('/'));
        // N alone: the index comes from the environment, and the variable's name is kept in
        // shardFrom.
        if (parts.size() == 1) {
            const std::optional<int> count = numberIn(text, 1, 1 << 20);
            if (!count)
                return usageError(
                    QStringLiteral("the shard must be K/N or N, with N from 1 and K from 0 to N-1, not '%1'")
                        .arg(text));
            QString error;
            const std::optional<int> index = shardIndexFrom(environment, *count, options.shardFrom, error);
            if (!index) return usageError(error);
            options.shardIndex = *index;
            options.shardCount = *count;
        }
        // For N alone, count and index stay empty here, so this part changes nothing. For K/N, 2/4
        // gives index 2 of 4. Values such as 4/4, x/4, 2/0, or a/b/c (which has other than two
        // parts) leave no index and are refused.
        const std::optional<int> count = parts.size() == 2 ? numberIn(parts.at(1), 1, 1 << 20) : std::nullopt;
        const std::optional<int> index = count ? numberIn(parts.at(0), 0, *count - 1) : std::nullopt;
        if (parts.size() != 1 && !index)
            return usageError(
                QStringLiteral("the shard must be K/N or N, with N from 1 and K from 0 to N-1, not '%1'").arg(text));
        if (index) {
            options.shardIndex = *index;
            options.shardCount = *count;
        }
    }
    options.replace = p.parser.isSet(p.replace);
    if (p.parser.isSet(p.background)) {
        // Each of these parsers returns an empty optional for text it refuses, which becomes a
        // usage error that quotes the text.
        const std::optional<CanvasColour> colour = ParseColour(p.parser.value(p.background));
        if (!colour) return usageError(QStringLiteral("unknown colour '%1'").arg(p.parser.value(p.background)));
        options.background = *colour;
    }
    if (p.parser.isSet(p.subsampling)) {
        const std::optional<JpegChroma> chroma = ParseSubsampling(p.parser.value(p.subsampling));
        if (!chroma)
            return usageError(QStringLiteral("the subsampling must be 420, 444 or auto, not '%1'")
                                  .arg(p.parser.value(p.subsampling)));
        options.chroma = *chroma;
    }
    if (p.parser.isSet(p.progressive)) {
        const std::optional<JpegScans> scans = ParseProgressive(p.parser.value(p.progressive));
        if (!scans)
            return usageError(
                QStringLiteral("--progressive must be yes, no or auto, not '%1'").arg(p.parser.value(p.progressive)));
        options.scans = *scans;
    }
    if (p.parser.isSet(p.maxSize)) {
        const std::optional<qint64> bytes = ParseByteSize(p.parser.value(p.maxSize));
        if (!bytes)
            return usageError(QStringLiteral("the size must be a number of bytes with k, M or G, such as 200k or "
                                             "1.5M, not '%1'")
                                  .arg(p.parser.value(p.maxSize)));
        options.maxBytes = *bytes;
    }
    // Plain flags take no value and cannot fail; their rules with other options are checked below.
    options.keepTimes = p.parser.isSet(p.keepTimes);
    options.recursive = p.parser.isSet(p.recursive);
    options.dryRun = p.parser.isSet(p.dryRun);
    options.update = p.parser.isSet(p.update);
    options.quiet = p.parser.isSet(p.quiet);
    options.nulSeparated = p.parser.isSet(p.nul);
    if (p.parser.isSet(p.filesFrom)) {
        options.filesFrom = p.parser.value(p.filesFrom);
        // An empty name, as in --files-from=, is refused.
        if (options.filesFrom.isEmpty()) return usageError(QStringLiteral("the list of files is empty"));
    }
    // This is checked only after --files-from is read, because -0 describes the separators of that
    // list.
    if (options.nulSeparated && options.filesFrom.isEmpty())
        return usageError(QStringLiteral("-0 (--null) goes with --files-from"));
    if (p.parser.isSet(p.report)) {
        options.report = p.parser.value(p.report);
        if (options.report.isEmpty()) return usageError(QStringLiteral("the report file is empty"));
        // The pair is refused whatever FILE is, even when the report goes to a file rather than
        // standard output.
        if (options.dryRun) return usageError(QStringLiteral("--report and --dry-run do not go together"));
    }
    // Paths may be empty when --files-from supplies the sources; with neither, there is nothing to
    // convert.
    options.paths = p.parser.positionalArguments();
    if (options.paths.isEmpty() && options.filesFrom.isEmpty())
        return usageError(QStringLiteral("no file or folder given"));
    return result;
}

QString BatchHelpText() {
    // A fresh Parser has the same options that ParseBatchCommandLine uses, so the help matches
    // what is accepted.
    Parser p;
    return p.parser.helpText();
}
