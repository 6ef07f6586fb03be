// ombrelle-batch as a scheduler runs it: exit statuses that say whether a
// retry can help, the shard's index from the scheduler's variable, a hash of
// shards that never changes, results marked with their source so that shards
// and reruns sharing one output folder never replace each other's results,
// and a full output that ends the run.
#include "../conversion/ConverterFixtures.h"
#include "BatchFixtures.h"
#include "batch/BatchOptions.h"
#include "batch/BatchSources.h"
#include "batch/BatchStream.h"
#include "batch/ConsolePlatform.h"
#include "batch/ExitStatus.h"
#include "batch/ResultOwnership.h"
#include "batch/TerminalReport.h"
#include "conversion/RunOutputs.h"
#include "files/AtomicFile.h"
#include "files/FileDescriptor.h"
#include "files/NativePath.h"
#include "files/ResultMark.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fixtures;

namespace {

// How a refusal names source, a result of a plain run: as its mark keeps it.
QString MarkedName(const QString& source) {
    return ParseResultMark(ResultMarkValue(source, "quality=75")).source;
}

constexpr QRgb kRed = qRgb(220, 20, 20);
constexpr QRgb kBlue = qRgb(20, 20, 220);

// ---- What a failure is, and the status it gives --------------------------

TEST(ExitStatus, EachKindOfFailureAndTheStatusOfARun) {
    struct Case {
        RowFailure failure;
        bool transient;
    };
    SaveResult full = SaveResult::failure(JpegStatus::CannotWrite, SaveFault::Folder, ENOSPC);
    SaveResult io = SaveResult::failure(JpegStatus::CannotWrite, SaveFault::System, EIO);
    SaveResult memory = SaveResult::failure(JpegStatus::OutOfMemory, SaveFault::Memory, ENOMEM);
    SaveResult tooLarge = SaveResult::failure(JpegStatus::InvalidParameter, SaveFault::Picture, 0);
    SaveResult folderThere = SaveResult::failure(JpegStatus::CannotWrite, SaveFault::NotAFile, EISDIR);
    const QString x = QStringLiteral("/out/x.jpg");
    const Case cases[] = {
        {{RowFault::Damaged, x, 0, QStringLiteral("damaged GIF"), {}, {}}, false},
        {{RowFault::Damaged, x, ENOMEM, QStringLiteral("out of memory"), {}, {}}, true},
        {{RowFault::NotAPicture, x, 0, {}, {}, {}}, false},
        {{RowFault::NotAPicture, x, ETIMEDOUT, QStringLiteral("the converter took longer"), {}, {}}, true},
        {{RowFault::Unreadable, x, ENOENT, {}, {}, {}}, false},
        {{RowFault::Unreadable, x, EACCES, {}, {}, {}}, false},
        {{RowFault::Unreadable, x, EIO, {}, {}, {}}, true},
        {{RowFault::Unreadable, x, ESTALE, {}, {}, {}}, true},
        {{RowFault::ConverterMissing, x, 0, {}, {}, {}}, true},
        {{RowFault::Write, x, ENOSPC, {}, {}, full}, true},
        {{RowFault::Write, x, EIO, {}, {}, io}, true},
        {{RowFault::Write, x, ENOMEM, {}, {}, memory}, true},
        {{RowFault::Write, x, 0, {}, {}, tooLarge}, false},
        {{RowFault::Write, x, EISDIR, {}, {}, folderThere}, false},
        {{RowFault::OwnSource, x, 0, {}, {}, {}}, false},
        {{RowFault::ListedSource, x, 0, {}, QStringLiteral("/in/x.jpg"), {}}, false},
        {{RowFault::AlreadyWritten, x, 0, {}, QStringLiteral("/in/p/x.gif"), {}}, false},
        {{RowFault::Taken, x, 0, {}, QStringLiteral("/in/p/x.gif"), {}}, false},
        {{RowFault::Taken, x, EIO, QStringLiteral("its mark cannot be read"), {}, {}}, true},
        {{RowFault::Flush, x, EIO, {}, {}, {}}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsTransient(c.failure), c.transient)
            << static_cast<int>(c.failure.fault) << " " << c.failure.systemError;

    EXPECT_EQ(ExitStatusOf(0, 0), 0);
    EXPECT_EQ(ExitStatusOf(3, 0), 1);
    EXPECT_EQ(ExitStatusOf(0, 1), 75);
    EXPECT_EQ(ExitStatusOf(5, 1), 75) << "transient wins";
    for (const int error : {ENOSPC, EDQUOT, EROFS, EIO}) EXPECT_TRUE(IsWholeOutputError(error)) << error;
    for (const int error : {EACCES, EFBIG, ENOENT, EEXIST}) EXPECT_FALSE(IsWholeOutputError(error)) << error;
}

// ---- --shard N and the hash -----------------------------------------------

TEST(ShardFromTheScheduler, EachVariableAndWhatIsRefused) {
    struct Case {
        QMap<QString, QString> environment;
        QString shard;
        int index;            // -1: a usage error
        QString fromOrError;  // the variable, or the error
    };
    const Case cases[] = {
        {{{QStringLiteral("SLURM_ARRAY_TASK_ID"), QStringLiteral("2")}},
         QStringLiteral("4"),
         2,
         QStringLiteral("SLURM_ARRAY_TASK_ID")},
        {{{QStringLiteral("JOB_COMPLETION_INDEX"), QStringLiteral("0")}},
         QStringLiteral("3"),
         0,
         QStringLiteral("JOB_COMPLETION_INDEX")},
        {{{QStringLiteral("AWS_BATCH_JOB_ARRAY_INDEX"), QStringLiteral("6")}},
         QStringLiteral("7"),
         6,
         QStringLiteral("AWS_BATCH_JOB_ARRAY_INDEX")},
        // The first set wins where the others agree with it.
        {{{QStringLiteral("JOB_COMPLETION_INDEX"), QStringLiteral("1")},
          {QStringLiteral("AWS_BATCH_JOB_ARRAY_INDEX"), QStringLiteral("1")}},
         QStringLiteral("2"),
         1,
         QStringLiteral("JOB_COMPLETION_INDEX")},
        {{{QStringLiteral("SLURM_ARRAY_TASK_ID"), QStringLiteral("1")},
          {QStringLiteral("JOB_COMPLETION_INDEX"), QStringLiteral("0")}},
         QStringLiteral("2"),
         -1,
         QStringLiteral("SLURM_ARRAY_TASK_ID=1 and JOB_COMPLETION_INDEX=0 disagree on the shard's index")},
        {{},
         QStringLiteral("2"),
         -1,
         QStringLiteral("--shard 2 takes the shard's index from SLURM_ARRAY_TASK_ID, JOB_COMPLETION_INDEX or "
                        "AWS_BATCH_JOB_ARRAY_INDEX, and none is set (or give it as --shard K/2)")},
        {{{QStringLiteral("SLURM_ARRAY_TASK_ID"), QStringLiteral("4")}},
         QStringLiteral("4"),
         -1,
         QStringLiteral("SLURM_ARRAY_TASK_ID=4 is not a shard's index from 0 to 3")},
        {{{QStringLiteral("SLURM_ARRAY_TASK_ID"), QStringLiteral("x")}},
         QStringLiteral("4"),
         -1,
         QStringLiteral("SLURM_ARRAY_TASK_ID=x is not a shard's index from 0 to 3")},
        // K/N stays as it is, whatever the environment says.
        {{{QStringLiteral("SLURM_ARRAY_TASK_ID"), QStringLiteral("3")}}, QStringLiteral("1/4"), 1, QString()},
    };
    for (const Case& c : cases) {
        const auto environment = [&](const char* name) { return c.environment.value(QLatin1String(name)); };
        const BatchCommandLine parsed = ParseBatchCommandLine(
            {QStringLiteral("ombrelle-batch"), QStringLiteral("--shard"), c.shard, QStringLiteral("in")}, environment);
        const std::string label = c.shard.toStdString() + " " + c.fromOrError.toStdString();
        if (c.index < 0) {
            EXPECT_EQ(parsed.action, BatchCommandLine::Action::UsageError) << label;
            EXPECT_EQ(parsed.error, c.fromOrError) << label;
            continue;
        }
        ASSERT_EQ(parsed.action, BatchCommandLine::Action::Convert) << label << parsed.error.toStdString();
        EXPECT_EQ(parsed.options.shardIndex, c.index) << label;
        EXPECT_EQ(parsed.options.shardFrom, c.fromOrError) << label;
    }
}

// A resumed job must split as it did: these values are the hash's, for good.
TEST(ShardFromTheScheduler, TheHashIsPinned) {
    struct Case {
        QByteArray key;
        int count;
        int shard;
    };
    const Case cases[] = {
        {"", 4, 3},
        {"a.gif", 2, 1},
        {"scan001.gif", 16, 11},
        {"f1/p1.gif", 4, 2},
        {"in/a/x.gif", 7, 3},
        {"bad\xff.gif", 1000, 756},
        {"/abs/path/pic.GIF", 3, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(ShardOf(c.key, c.count), c.shard) << c.key.toStdString();
}

// ---- Progress a log can read ------------------------------------------------

TEST(ProgressForALog, ALineEveryIntervalAndAtTheEnd) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    qint64 now = 0;
    {
        TerminalReport report(stream, false);
        report.logProgress(30000, [&] { return now; });
        const BatchJob job{QStringLiteral("/in/a.gif"), QStringLiteral("/out/a.jpg")};
        now = 10000;
        report.fileConverted(0, 10, job);  // 10 s: no line yet
        now = 30000;
        report.fileConverted(1, 10, job);  // 30 s: the first line
        now = 45000;
        report.fileFailed(2, 10, job, QStringLiteral("damaged GIF"));
        now = 60000;
        report.fileUpToDate(3, 10, job);  // 60 s: the second
        report.fileConverted(4, 10, job);
        now = 65000;
        BatchSummary summary;
        summary.converted = 3;
        summary.failed = 1;
        summary.upToDate = 1;
        summary.skipped = 5;
        report.fileSkipped(9, 10, job);
        report.summarise(summary);  // and one at the end
    }
    std::rewind(stream);
    char buffer[2048] = {};
    const std::size_t length = std::fread(buffer, 1, sizeof buffer - 1, stream);
    std::fclose(stream);
    const QStringList lines = QString::fromUtf8(buffer, static_cast<qsizetype>(length)).split(u'\n');
    QStringList progress;
    for (const QString& line : lines)
        if (line.startsWith(QStringLiteral("progress: "))) progress << line;
    EXPECT_EQ(progress, QStringList({QStringLiteral("progress: 2/10 done, 0 failed, 0.1 files/s, 2:00 left"),
                                     QStringLiteral("progress: 4/10 done, 1 failed, 0.1 files/s, 1:30 left"),
                                     QStringLiteral("progress: 5/10 done, 1 failed, 0.1 files/s")}))
        << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("/in/a.gif: damaged GIF")));
}

// ---- The writer keeps a file that took a free name meanwhile ----------------

TEST(ResultMark, ANewcomerAtTheNameIsKeptAndTheMarkReadsBack) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    FileDescriptor folder(::open(QFile::encodeName(root.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    // What the look saw: nothing. What stands now: another process's result.
    WriteFile(root.filePath(QStringLiteral("x.jpg")), "theirs");
    NameLookup sawNothing;
    sawNothing.error = ENOENT;
    const QByteArray mark = ResultMarkValue(QStringLiteral("/in/q/x.gif"), "quality=75");
    PlacingRules rules;
    rules.keepNewcomer = true;
    rules.beforeLink = [&](int fd) { EXPECT_EQ(SetResultMark(fd, mark), 0); };
    for (const TemporaryKind kind : {TemporaryKind::UnnamedWherePossible, TemporaryKind::Named}) {
        const SaveResult saved = WriteFileAtomicallyAt(folder.get(), "x.jpg", "mine", kind, &sawNothing, &rules);
        EXPECT_FALSE(saved.ok());
        EXPECT_EQ(saved.fault, SaveFault::Target);
        EXPECT_EQ(saved.systemError, EEXIST);
        EXPECT_EQ(ReadFile(root.filePath(QStringLiteral("x.jpg"))), QByteArray("theirs"));
        EXPECT_EQ(QDir(root.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("x.jpg")})
            << "no temporary left";
    }
    // Where the name is free, the result goes there with its mark, bytes as they are.
    for (const TemporaryKind kind : {TemporaryKind::UnnamedWherePossible, TemporaryKind::Named}) {
        const QByteArray name = kind == TemporaryKind::Named ? "named.jpg" : "unnamed.jpg";
        ASSERT_TRUE(WriteFileAtomicallyAt(folder.get(), name, "mine", kind, nullptr, &rules).ok());
        EXPECT_EQ(ReadFile(root.filePath(QString::fromLatin1(name))), QByteArray("mine"));
        const ResultMark read = ReadResultMark(folder.get(), name);
        ASSERT_EQ(read.state, ResultMark::State::Marked) << name.toStdString();
        EXPECT_TRUE(read.isOf(ResultSourceHash(QStringLiteral("/in/q/x.gif"))));
        EXPECT_EQ(read.options, QByteArray("quality=75"));
        EXPECT_EQ(read.source, QStringLiteral("/in/q/x.gif"));
    }
    EXPECT_EQ(ReadResultMark(folder.get(), "x.jpg").state, ResultMark::State::Unmarked);
    EXPECT_EQ(ReadResultMark(folder.get(), "none.jpg").state, ResultMark::State::Absent);
    EXPECT_EQ(ParseResultMark("garbage").state, ResultMark::State::Unmarked);
}

// A mark small enough to stay inside the file's inode: the path is cut to its
// last whole folders and name, or left out, and the hash still tells the
// source; a mark of an earlier version, with the whole path, still reads.
TEST(ResultMarks, StayWithinTheInodeAndStillNameTheSource) {
    const QString deep = QStringLiteral("/archive/2026/scans/batch-0042/folder000/p000000.gif");
    const QString longName = QStringLiteral("/in/") + QString(60, QLatin1Char('n')) + QStringLiteral(".gif");
    struct Case {
        QString source;
        QByteArray options;
        QString named;  // what the mark keeps of the source's path
    };
    const std::vector<Case> cases = {
        {QStringLiteral("/in/q/x.gif"), "quality=75", QStringLiteral("/in/q/x.gif")},
        {deep, "quality=75", QStringLiteral("\u2026/folder000/p000000.gif")},
        {QStringLiteral("/a/b/cc/x.gif"), "quality=75", QStringLiteral("/a/b/cc/x.gif")},
        {QStringLiteral("/tmp/ombrelle-run.Ab12/in/p/x.gif"), "quality=75", QStringLiteral("\u2026/in/p/x.gif")},
        {longName, "quality=75", QString()},
        {QStringLiteral("/in/q/x.gif"), "quality=75,subsampling=444,progressive=yes,max-size=20480", QString()},
    };
    for (const Case& c : cases) {
        const QByteArray value = ResultMarkValue(c.source, c.options);
        if (c.options.size() < 30) {
            EXPECT_LE(value.size(), kMarkInlineBytes) << c.source.toStdString() << ": " << value.toStdString();
        }
        const ResultMark mark = ParseResultMark(value);
        ASSERT_EQ(mark.state, ResultMark::State::Marked) << value.toStdString();
        EXPECT_TRUE(mark.isOf(ResultSourceHash(c.source))) << c.source.toStdString();
        EXPECT_EQ(mark.options, c.options);
        EXPECT_EQ(mark.source, c.named) << c.source.toStdString();
    }
    const QByteArray earlier =
        "1 " + QByteArray::number(ResultSourceHash(deep), 16).rightJustified(16, '0') + " quality=75\n" + deep.toUtf8();
    const ResultMark read = ParseResultMark(earlier);
    EXPECT_TRUE(read.isOf(ResultSourceHash(deep)));
    EXPECT_EQ(read.source, deep);
}

// In a folder the run made itself the writer does not look at a name before
// linking its result there: a file that took the name all the same (another
// process's, just before the link) is looked at then, as the refusal check
// would have, and replaced only where that allows: any file without a shared
// owner or with --replace, a result of the same source; another source's
// result stays, and the refusal asked again names that source.
TEST(RunOutputs, ANewcomerInAFolderTheRunMadeIsLookedAtBeforeAnythingReplacesIt) {
    struct Case {
        const char* what;
        bool shared;
        bool replaceAny;
        const char* newcomerSource;  // whose mark the newcomer carries; none: unmarked
        bool replaced;
    };
    const Case cases[] = {
        {"alone with its output", false, false, nullptr, true},
        {"another source's result", true, false, "/in/p/x.gif", false},
        {"a file of no source", true, false, nullptr, false},
        {"the same source's result", true, false, "/in/q/x.gif", true},
        {"--replace", true, true, "/in/p/x.gif", true},
    };
    const QString source = QStringLiteral("/in/q/x.gif");
    for (const Case& c : cases) {
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString out = root.filePath(QStringLiteral("out"));
        ASSERT_TRUE(QDir().mkpath(out));
        const QString first = out + QStringLiteral("/made/1.jpg");
        const QString output = out + QStringLiteral("/made/x.jpg");
        // The newcomer takes the name at the last moment before the link.
        bool armed = false;
        const auto newcomer = [&](int folder, const QByteArray& name, const NameLookup&) {
            if (!armed || name != "x.jpg") return SaveResult{};
            armed = false;
            FileDescriptor file(::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            EXPECT_TRUE(file.valid()) << c.what;
            EXPECT_EQ(::write(file.get(), "theirs", 6), 6);
            if (c.newcomerSource) {
                EXPECT_EQ(SetResultMark(file.get(), ResultMarkValue(QLatin1String(c.newcomerSource), "quality=75")), 0);
            }
            return SaveResult{};
        };
        const ResultOwnership ownership("quality=75", c.replaceAny);
        RunOutputs outputs(out, newcomer);
        if (c.shared) outputs.shareOutputs(&ownership);
        // The first result makes the folder; the next finds nothing standing
        // there that this run did not write.
        ASSERT_FALSE(outputs.refusal(QStringLiteral("/in/q/1.gif"), first));
        ASSERT_TRUE(outputs.writeFile(first, "one", QStringLiteral("/in/q/1.gif")).ok());
        outputs.written(QStringLiteral("/in/q/1.gif"), first);
        ASSERT_FALSE(outputs.refusal(source, output)) << c.what;
        armed = true;
        const SaveResult saved = outputs.writeFile(output, "mine", source);
        EXPECT_FALSE(armed) << c.what << ": the newcomer came";
        EXPECT_EQ(saved.ok(), c.replaced) << c.what;
        EXPECT_EQ(ReadFile(output), c.replaced ? QByteArray("mine") : QByteArray("theirs")) << c.what;
        if (!c.replaced) {
            EXPECT_EQ(saved.fault, SaveFault::Target) << c.what;
            EXPECT_EQ(saved.systemError, EEXIST) << c.what;
            const auto refused = outputs.refusal(source, output);
            ASSERT_TRUE(refused) << c.what;
            EXPECT_EQ(refused->fault, RowFault::Taken) << c.what;
            if (c.newcomerSource) {
                EXPECT_TRUE(refused->other.contains(QLatin1String(c.newcomerSource))) << c.what;
            }
        }
        EXPECT_EQ(QDir(out + QStringLiteral("/made")).entryList(QDir::Files | QDir::Hidden),
                  (QStringList{QStringLiteral("1.jpg"), QStringLiteral("x.jpg")}))
            << c.what << ": no temporary left";
    }
}

// ---- A job streamed in chunks ---------------------------------------------

// What a run told, source by source.
class RecordingReport final : public BatchReport {
public:
    void fileStarted(int, int, const BatchJob&) override {}
    void fileConverted(int, int, const BatchJob& job) override { said << job.source + QStringLiteral(": converted"); }
    void fileFailed(int, int, const BatchJob& job, const QString& reason) override {
        said << job.source + QStringLiteral(": ") + reason;
    }
    void runFailed(const QString& reason) override { said << reason; }
    QStringList said;
};

// Each chunk is a run of its own: a result of an earlier chunk is still not
// replaced by another source's, even where no mark tells (as with --replace).
TEST(BatchStream, ChunksKeepTheRunsRefusals) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QDir(root.path()).mkpath(QStringLiteral("a"));
    QDir(root.path()).mkpath(QStringLiteral("b"));
    WriteFile(root.filePath(QStringLiteral("a/x.gif")), SolidGif(kRed));
    WriteFile(root.filePath(QStringLiteral("b/x.gif")), SolidGif(kBlue));
    const QString out = root.filePath(QStringLiteral("out"));
    QDir(root.path()).mkpath(QStringLiteral("out"));
    BatchJobQueue queue(1);  // the walk waits for the run: the two meet
    std::thread walk([&] {
        for (const QString& source : {QStringLiteral("a/x.gif"), QStringLiteral("b/x.gif"), QStringLiteral("a/x.gif")})
            queue.push(BatchJobFor(root.filePath(source), out));
        queue.close();
    });
    ConsolePlatform platform;
    RecordingReport report;
    BatchRunSettings run;
    run.threads = 1;
    const BatchSummary summary = RunBatchStream(queue, run, QString(), platform, report, 1);
    walk.join();
    EXPECT_EQ(summary.converted, 2);
    EXPECT_EQ(summary.failed, 1);
    ASSERT_EQ(report.said.size(), 3);
    EXPECT_EQ(report.said.at(1), root.filePath(QStringLiteral("b/x.gif")) + QStringLiteral(": ") +
                                     root.filePath(QStringLiteral("out/x.jpg")) +
                                     QStringLiteral(": x.jpg was already written in this run from another source"));
    EXPECT_EQ(report.said.at(2), root.filePath(QStringLiteral("a/x.gif")) + QStringLiteral(": converted"))
        << "the same source again writes its result again";
    EXPECT_TRUE(NearColour(MiddleColour(root.filePath(QStringLiteral("out/x.jpg"))), kRed));
}

// ---- The program, run as a scheduler runs it --------------------------------

struct Finished {
    int status;
    QByteArray out;
    QString err;
};

class BatchShards : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_root.isValid()); }

    QString path(const QString& name) const { return m_root.filePath(name); }

    void gif(const QString& name, QRgb colour) {
        QDir(m_root.path()).mkpath(QFileInfo(name).path());
        WriteFile(path(name), SolidGif(colour));
    }

    // Runs the program through the shell (for ulimit and the like); $0 is the program.
    QProcess* start(const QString& script, const QStringList& environment = {}) {
        auto* process = new QProcess;
        m_processes.emplace_back(process);
        process->setProgram(QStringLiteral("/bin/sh"));
        process->setArguments({QStringLiteral("-c"), script, QStringLiteral(OMBRELLE_BUILD_DIR "/ombrelle-batch")});
        process->setWorkingDirectory(m_root.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : kShardVariables) env.remove(QLatin1String(name));
        for (const QString& assignment : environment)
            env.insert(assignment.section(u'=', 0, 0), assignment.section(u'=', 1));
        process->setProcessEnvironment(env);
        process->start();
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    static Finished finish(QProcess* process) {
        EXPECT_TRUE(process->waitForFinished(120000));
        return {process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1,
                process->readAllStandardOutput(), QString::fromUtf8(process->readAllStandardError())};
    }

    Finished run(const QString& script, const QStringList& environment = {}) {
        return finish(start(script, environment));
    }

    QStringList filesUnder(const QString& folder) const {
        QStringList found;
        QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) found << QDir(folder).relativeFilePath(it.next());
        found.sort();
        return found;
    }

    static QJsonObject summaryOf(const QByteArray& report) {
        const QList<QByteArray> lines = report.trimmed().split('\n');
        return QJsonDocument::fromJson(lines.last()).object().value(QStringLiteral("summary")).toObject();
    }

    QTemporaryDir m_root;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// One case per kind of ending: what a scheduler's retry rule keys on.
TEST_F(BatchShards, ExitStatusTable) {
    gif(QStringLiteral("in/ok.gif"), kRed);
    gif(QStringLiteral("in/p/x.gif"), kRed);
    gif(QStringLiteral("in/q/x.gif"), kBlue);
    WriteFile(path(QStringLiteral("in/damaged.gif")), QByteArray("GIF89a") + QByteArray(200, '\x7f'));
    // A larger picture, so that a limit on the size of files written stops its result.
    CopyFile(TestGif(QStringLiteral("wuffs/harvesters.gif")), path(QStringLiteral("in/large.gif")));
    struct Case {
        QString arguments;
        int status;
        QString says;  // in standard error
    };
    // ulimit -f (blocks of 512 bytes) makes the write fail with EFBIG: a write error.
    const QString limited = QStringLiteral("trap '' XFSZ; ulimit -f 8; exec \"$0\" ");
    const Case cases[] = {
        {QStringLiteral("exec \"$0\" -o out in/ok.gif"), 0, QStringLiteral("1 converted, 0 failed")},
        {QStringLiteral("exec \"$0\" -o out in/damaged.gif"), 1, QStringLiteral("in/damaged.gif: ")},
        {QStringLiteral("exec \"$0\" -o out in/missing.gif"), 1, QStringLiteral("no such file or folder")},
        {QStringLiteral("exec \"$0\" -o out in/p/x.gif in/q/x.gif"), 1,
         QStringLiteral("x.jpg was already written in this run from ")},
        {limited + QStringLiteral("-o out in/large.gif"), 75, QStringLiteral("File too large")},
        {limited + QStringLiteral("-o out in/damaged.gif in/large.gif"), 75, QStringLiteral("File too large")},
        {QStringLiteral("exec \"$0\" -q 0 in/ok.gif"), 2, QStringLiteral("quality must be")},
    };
    for (const Case& c : cases) {
        QDir(path(QStringLiteral("out"))).removeRecursively();
        const Finished done = run(c.arguments);
        EXPECT_EQ(done.status, c.status) << c.arguments.toStdString() << "\n" << done.err.toStdString();
        EXPECT_TRUE(done.err.contains(c.says)) << c.arguments.toStdString() << "\n" << done.err.toStdString();
    }
}

// The collision of absolute list lines that go flat, across two shards that
// run at once: whichever reaches x.jpg first keeps it, the other fails naming
// it, and the union is one machine's run. Each shard reads its list from a
// pipe that the test closes, so the order is the test's, not the clock's.
TEST_F(BatchShards, TwoProcessesAtOneNameInEitherOrder) {
    gif(QStringLiteral("in/p/x.gif"), kRed);
    gif(QStringLiteral("in/q/x.gif"), kBlue);
    const QString p = path(QStringLiteral("in/p/x.gif"));
    const QString q = path(QStringLiteral("in/q/x.gif"));
    for (const bool pFirst : {true, false}) {
        QDir(path(QStringLiteral("out"))).removeRecursively();
        QProcess* forP = start(QStringLiteral("exec \"$0\" --files-from - -o out --report -"));
        QProcess* forQ = start(QStringLiteral("exec \"$0\" --files-from - -o out --report -"));
        forP->write(QFile::encodeName(p) + '\n');
        forQ->write(QFile::encodeName(q) + '\n');
        QProcess* first = pFirst ? forP : forQ;
        QProcess* second = pFirst ? forQ : forP;
        first->closeWriteChannel();
        const Finished firstDone = finish(first);
        second->closeWriteChannel();
        const Finished secondDone = finish(second);
        const QString label = pFirst ? QStringLiteral("p first") : QStringLiteral("q first");
        EXPECT_EQ(firstDone.status, 0) << label.toStdString() << firstDone.err.toStdString();
        EXPECT_EQ(secondDone.status, 1) << label.toStdString() << secondDone.err.toStdString();
        EXPECT_TRUE(secondDone.err.contains(QStringLiteral("x.jpg holds the result of %1, another source; it is "
                                                           "not replaced")
                                                .arg(MarkedName(pFirst ? p : q))))
            << secondDone.err.toStdString();
        EXPECT_TRUE(NearColour(MiddleColour(path(QStringLiteral("out/x.jpg"))), pFirst ? kRed : kBlue))
            << label.toStdString();
        EXPECT_EQ(summaryOf(secondDone.out).value(QStringLiteral("failed")).toInt(), 1);
    }
}

// A run that refused q/x.gif for p/x.gif's result, resumed with --update: p
// is up to date, q is refused again (never "up to date" from p's result).
// A plain rerun replaces its own results; another quality is not up to date.
TEST_F(BatchShards, ResumeAfterACollisionStillFails) {
    gif(QStringLiteral("in/p/x.gif"), kRed);
    gif(QStringLiteral("in/q/x.gif"), kBlue);
    WriteFile(path(QStringLiteral("list")), QFile::encodeName(path(QStringLiteral("in/p/x.gif"))) + '\n' +
                                                QFile::encodeName(path(QStringLiteral("in/q/x.gif"))) + '\n');
    const QString args = QStringLiteral("exec \"$0\" --files-from list -o out ");
    const Finished first = run(args);
    EXPECT_EQ(first.status, 1) << first.err.toStdString();
    const Finished resumed = run(args + QStringLiteral("--update"));
    EXPECT_EQ(resumed.status, 1) << resumed.err.toStdString();
    EXPECT_TRUE(resumed.err.contains(QStringLiteral("0 converted, 1 failed, 0 skipped, 1 up to date")))
        << resumed.err.toStdString();
    EXPECT_TRUE(resumed.err.contains(
        QStringLiteral("holds the result of %1").arg(MarkedName(path(QStringLiteral("in/p/x.gif"))))))
        << resumed.err.toStdString();
    EXPECT_TRUE(NearColour(MiddleColour(path(QStringLiteral("out/x.jpg"))), kRed));

    const Finished rerun = run(QStringLiteral("exec \"$0\" -o out in/p/x.gif"));
    EXPECT_EQ(rerun.status, 0) << "a rerun replaces its own result\n" << rerun.err.toStdString();
    const Finished otherQuality = run(QStringLiteral("exec \"$0\" --update -q 40 -o out in/p/x.gif"));
    EXPECT_TRUE(otherQuality.err.contains(QStringLiteral("1 converted, 0 failed, 0 skipped, 0 up to date")))
        << otherQuality.err.toStdString();
    const Finished sameQuality = run(QStringLiteral("exec \"$0\" --update -q 40 -o out in/p/x.gif"));
    EXPECT_TRUE(sameQuality.err.contains(QStringLiteral("0 converted, 0 failed, 0 skipped, 1 up to date")))
        << sameQuality.err.toStdString();
    // Every output option that changes the bytes makes the result another one; --keep-times does not.
    for (const char* options : {"--subsampling 444", "--progressive auto", "--max-size 900k", "--background black"}) {
        const QString withOptions =
            QStringLiteral("exec \"$0\" --update -q 40 %1 -o out in/p/x.gif").arg(QLatin1String(options));
        const Finished changed = run(withOptions);
        EXPECT_TRUE(changed.err.contains(QStringLiteral("1 converted, 0 failed, 0 skipped, 0 up to date")))
            << options << "\n"
            << changed.err.toStdString();
        const Finished again = run(withOptions);
        EXPECT_TRUE(again.err.contains(QStringLiteral("0 converted, 0 failed, 0 skipped, 1 up to date")))
            << options << "\n"
            << again.err.toStdString();
    }
}

// b.gif and b.GIF in one folder, each in its own shard of two: one result,
// one refusal, as on one machine, in either order of the shards.
TEST_F(BatchShards, SameNameAcrossShardsOfAWalk) {
    QString lower;
    QString upper;
    for (int i = 0; lower.isEmpty(); ++i) {
        const QString base = QStringLiteral("b%1").arg(i);
        if (ShardOf((base + QStringLiteral(".gif")).toUtf8(), 2) !=
            ShardOf((base + QStringLiteral(".GIF")).toUtf8(), 2)) {
            lower = base + QStringLiteral(".gif");
            upper = base + QStringLiteral(".GIF");
        }
    }
    gif(QStringLiteral("in/") + lower, kRed);
    gif(QStringLiteral("in/") + upper, kBlue);
    const int lowerShard = ShardOf(lower.toUtf8(), 2);
    for (const int firstShard : {0, 1}) {
        QDir(path(QStringLiteral("out"))).removeRecursively();
        const QString shard = QStringLiteral("exec \"$0\" -r --update -o out --shard %1/2 in");
        const Finished first = run(shard.arg(firstShard));
        const Finished second = run(shard.arg(1 - firstShard));
        EXPECT_EQ(first.status, 0) << first.err.toStdString();
        EXPECT_EQ(second.status, 1) << second.err.toStdString();
        EXPECT_TRUE(NearColour(MiddleColour(path(QStringLiteral("out/") + lower.chopped(4) + QStringLiteral(".jpg"))),
                               firstShard == lowerShard ? kRed : kBlue));
        // A retry of the failed shard fails again.
        EXPECT_EQ(run(shard.arg(1 - firstShard)).status, 1);
    }
}

// A file at a result's name that no run of this program made stays, unless
// the user asks for replacing.
TEST_F(BatchShards, AFileThatIsNotAResultIsReplacedOnlyOnRequest) {
    gif(QStringLiteral("in/a.gif"), kRed);
    QDir(m_root.path()).mkpath(QStringLiteral("out"));
    WriteFile(path(QStringLiteral("out/a.jpg")), "the user's own file");
    const Finished kept = run(QStringLiteral("exec \"$0\" -o out in/a.gif"));
    EXPECT_EQ(kept.status, 1);
    EXPECT_TRUE(kept.err.contains(QStringLiteral("not a result of this source"))) << kept.err.toStdString();
    EXPECT_EQ(ReadFile(path(QStringLiteral("out/a.jpg"))), QByteArray("the user's own file"));
    const Finished replaced = run(QStringLiteral("exec \"$0\" --replace -o out in/a.gif"));
    EXPECT_EQ(replaced.status, 0) << replaced.err.toStdString();
    EXPECT_TRUE(NearColour(MiddleColour(path(QStringLiteral("out/a.jpg"))), kRed));
}

// --shard N with the scheduler's variable; the summary says where K came from.
TEST_F(BatchShards, ShardIndexFromEachVariable) {
    gif(QStringLiteral("in/a.gif"), kRed);
    for (const char* variable : kShardVariables) {
        const Finished done = run(QStringLiteral("exec \"$0\" --shard 3 --report - -o out in"),
                                  {QLatin1String(variable) + QStringLiteral("=2")});
        EXPECT_EQ(done.status, 0) << variable << done.err.toStdString();
        const QJsonObject summary = summaryOf(done.out);
        EXPECT_EQ(summary.value(QStringLiteral("shard")).toString(), QStringLiteral("2/3")) << variable;
        EXPECT_EQ(summary.value(QStringLiteral("shard-from")).toString(), QLatin1String(variable));
    }
    const Finished none = run(QStringLiteral("exec \"$0\" --shard 3 -o out in"));
    EXPECT_EQ(none.status, 2);
    EXPECT_TRUE(none.err.contains(QStringLiteral("none is set"))) << none.err.toStdString();
    const Finished disagree = run(QStringLiteral("exec \"$0\" --shard 3 -o out in"),
                                  {QStringLiteral("SLURM_ARRAY_TASK_ID=1"), QStringLiteral("JOB_COMPLETION_INDEX=2")});
    EXPECT_EQ(disagree.status, 2);
    EXPECT_TRUE(disagree.err.contains(QStringLiteral("disagree"))) << disagree.err.toStdString();
}

// A list naming files that are missing or damaged leaves no folder under OUT.
TEST_F(BatchShards, NoFolderForAResultThatIsNotWritten) {
    WriteFile(path(QStringLiteral("list")), "a/b/missing.gif\nc/d/damaged.gif\ne/ok.gif\n");
    QDir(m_root.path()).mkpath(QStringLiteral("c/d"));
    WriteFile(path(QStringLiteral("c/d/damaged.gif")), QByteArray("GIF89a") + QByteArray(200, '\x7f'));
    gif(QStringLiteral("e/ok.gif"), kRed);
    const Finished done = run(QStringLiteral("exec \"$0\" --files-from list -o out"));
    EXPECT_EQ(done.status, 1) << done.err.toStdString();
    EXPECT_EQ(filesUnder(path(QStringLiteral("out"))), QStringList({QStringLiteral("e"), QStringLiteral("e/ok.jpg")}));
}

// A full output ends the run: the cause named once, the rest skipped, what
// was written kept, status 75. The output is a small file system of its own,
// mounted in a namespace of the test's (skipped where that is not allowed).
TEST_F(BatchShards, AFullOutputStopsTheRun) {
    QDir(m_root.path()).mkpath(QStringLiteral("in"));
    gif(QStringLiteral("in/a0.gif"), kRed);
    for (int i = 1; i <= 6; ++i)
        CopyFile(TestGif(QStringLiteral("wuffs/harvesters.gif")), path(QStringLiteral("in/h%1.gif").arg(i)));
    QDir(m_root.path()).mkpath(QStringLiteral("out"));
    const Finished done = run(QStringLiteral(
        "unshare -rm sh -c 'mount -t tmpfs -o size=96k tmpfs out || exit 77; \"$0\" -o out in; status=$?; "
        "ls out; exit $status' \"$0\""));
    if (done.status == 77 || done.err.contains(QStringLiteral("unshare:")))
        GTEST_SKIP() << "no tmpfs can be mounted here: " << done.err.toStdString();
    EXPECT_EQ(done.status, 75) << done.err.toStdString();
    EXPECT_EQ(done.err.count(QStringLiteral("No space left on device; no more sources are taken")), 1)
        << done.err.toStdString();
    EXPECT_EQ(done.err.count(QStringLiteral("No space left on device")), 2) << "the file's line, the run's line\n"
                                                                            << done.err.toStdString();
    EXPECT_TRUE(done.out.contains("a0.jpg")) << "what was written stays";
    EXPECT_TRUE(done.err.contains(QStringLiteral(" skipped"))) << done.err.toStdString();
    EXPECT_FALSE(done.err.contains(QStringLiteral(" 0 skipped"))) << done.err.toStdString();
}

}  // namespace
