// The command line of ombrelle-batch: what to convert, how, and where to.
#pragma once

#include "picture/JpegEncoder.h"
#include "picture/PictureDecoder.h"

#include <QString>
#include <QStringList>

#include <functional>

inline constexpr int kDefaultQuality = 75;

struct BatchOptions {
    int quality = kDefaultQuality;  // 1 to 100
    QString outputFolder;           // empty: each result next to its source
    int jobs = 0;                   // threads in all; 0 for every core
    bool recursive = false;         // folders: their .gif files below them too
    bool dryRun = false;            // only list what would be written
    bool update = false;            // pass over a source whose result is not older than it
    bool quiet = false;             // failures and the summary only
    QString filesFrom;              // a list of paths to read ("-" for standard input)
    bool nulSeparated = false;      // the list's paths end with NUL, not a new line
    QString report;                 // where the JSON Lines record goes ("-" for standard output)
    int shardIndex = 0;             // --shard K/N: this run takes shard K ...
    int shardCount = 1;             // ... of N
    QString shardFrom;              // --shard N: the variable K came from
    bool replace = false;           // a result may replace any file at its name (ResultOwnership.h)
    bool keepTimes = false;         // each result takes its source's access and modification times
    CanvasColour background;        // the colour of a GIF's transparent pixels
    JpegChroma chroma = JpegChroma::Subsampled;
    JpegScans scans = JpegScans::Sequential;
    qint64 maxBytes = 0;  // 0: no size limit
    QStringList paths;    // files and folders, as given
};

struct BatchCommandLine {
    enum class Action { Convert, Help, Version, UsageError };
    Action action = Action::Convert;
    BatchOptions options;
    QString error;  // one line, for a usage error
};

// The scheduler's variables --shard N takes K from, the first set of them.
inline constexpr const char* kShardVariables[] = {"SLURM_ARRAY_TASK_ID", "JOB_COMPLETION_INDEX",
                                                  "AWS_BATCH_JOB_ARRAY_INDEX"};

// A variable of the environment; a null string when it is not set.
using EnvironmentLookup = std::function<QString(const char* name)>;
QString ProcessEnvironment(const char* name);

// arguments[0] is the program's name. A usage error is a value, not an exit:
// the caller prints it with a hint and ends with status 2.
BatchCommandLine ParseBatchCommandLine(const QStringList& arguments,
                                       const EnvironmentLookup& environment = ProcessEnvironment);

// The --help text.
QString BatchHelpText();
