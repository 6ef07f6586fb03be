// ombrelle-batch: its command line, and the built program run as a user runs
// it on a mixed folder: what it writes, what it says, its exit status, the
// same bytes as the window writes, and a stop in the middle of a run.
#include "../conversion/ConverterFixtures.h"
#include "batch/BatchOptions.h"
#include "batch/BatchRun.h"
#include "batch/ConsolePlatform.h"
#include "batch/TerminalReport.h"
#include "main/PageCache.h"
#include "main/PictureImage.h"
#include "picture/JpegEncoder.h"
#include "picture/PictureDecoder.h"
#include "support/Events.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

using namespace fixtures;

namespace {

using Action = BatchCommandLine::Action;

// Each case gives the words after the program name, the action the parser must choose and, for
// usage errors, the exact message. An empty error means none is expected. The cases sit on the
// edges: quality 1 and 100 pass while 0 and 101 fail, and short and long options get different
// wordings for the same fault.
TEST(BatchCommandLine, OptionsAndUsageErrors) {
    struct Case {
        QStringList arguments;
        Action action;
        QString error;  // for usage errors
    };
    // Shard "4/4" fails because K must stay below N, and "0" fails because N starts at 1. "-0"
    // alone is refused because it only goes with --files-from. "--files-from -" counts as a source
    // even with no path. "--version a" still gives Version. After "--", "-q" is read as a path,
    // not an option.
    const Case cases[] = {
        {{QStringLiteral("a.gif")}, Action::Convert, {}},
        {{QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("a")}, Action::Convert, {}},
        {{QStringLiteral("--quality=100"), QStringLiteral("a")}, Action::Convert, {}},
        {{QStringLiteral("-q"), QStringLiteral("0"), QStringLiteral("a")},
         Action::UsageError,
         QStringLiteral("the quality must be a whole number from 1 to 100, not '0'")},
        {{QStringLiteral("-q"), QStringLiteral("101"), QStringLiteral("a")},
         Action::UsageError,
         QStringLiteral("the quality must be a whole number from 1 to 100, not '101'")},
        {{QStringLiteral("-q"), QStringLiteral("high"), QStringLiteral("a")},
         Action::UsageError,
         QStringLiteral("the quality must be a whole number from 1 to 100, not 'high'")},
        {{QStringLiteral("-j"), QStringLiteral("0"), QStringLiteral("a")},
         Action::UsageError,
         QStringLiteral("the jobs must be a whole number from 1 to 1024, not '0'")},
        {{QStringLiteral("-o"), QString(), QStringLiteral("a")},
         Action::UsageError,
         QStringLiteral("the output folder is empty")},
        {{QStringLiteral("-r")}, Action::UsageError, QStringLiteral("no file or folder given")},
        {{QStringLiteral("--bogus"), QStringLiteral("a")},
         Action::UsageError,
         QStringLiteral("unrecognized option '--bogus'")},
        {{QStringLiteral("-x"), QStringLiteral("a")}, Action::UsageError, QStringLiteral("invalid option -- 'x'")},
        {{QStringLiteral("-q")}, Action::UsageError, QStringLiteral("option requires an argument -- 'q'")},
        {{QStringLiteral("a"), QStringLiteral("--report")},
         Action::UsageError,
         QStringLiteral("option '--report' requires an argument")},
        {{QStringLiteral("--shard"), QStringLiteral("4/4"), QStringLiteral("a")},
         Action::UsageError,
         QStringLiteral("the shard must be K/N or N, with N from 1 and K from 0 to N-1, not '4/4'")},
        {{QStringLiteral("--shard"), QStringLiteral("1/2/3"), QStringLiteral("a")},
         Action::UsageError,
         QStringLiteral("the shard must be K/N or N, with N from 1 and K from 0 to N-1, not '1/2/3'")},
        {{QStringLiteral("--shard"), QStringLiteral("0"), QStringLiteral("a")},
         Action::UsageError,
         QStringLiteral("the shard must be K/N or N, with N from 1 and K from 0 to N-1, not '0'")},
        {{QStringLiteral("-0"), QStringLiteral("a")},
         Action::UsageError,
         QStringLiteral("-0 (--null) goes with --files-from")},
        {{QStringLiteral("--files-from"), QStringLiteral("-")}, Action::Convert, {}},
        {{QStringLiteral("--dry-run"), QStringLiteral("--report"), QStringLiteral("-"), QStringLiteral("a")},
         Action::UsageError,
         QStringLiteral("--report and --dry-run do not go together")},
        {{QStringLiteral("-h")}, Action::Help, {}},
        {{QStringLiteral("--version"), QStringLiteral("a")}, Action::Version, {}},
        {{QStringLiteral("--"), QStringLiteral("-q")}, Action::Convert, {}},
    };
    // The program name is put in front because the parser takes an argv-style list whose first
    // word is the program itself. The joined arguments are streamed into each failure so a failing
    // case can be told apart.
    for (const Case& c : cases) {
        const BatchCommandLine parsed =
            ParseBatchCommandLine(QStringList{QStringLiteral("ombrelle-batch")} + c.arguments);
        EXPECT_EQ(parsed.action, c.action) << c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(parsed.error, c.error) << c.arguments.join(QLatin1Char(' ')).toStdString();
    }
    // One command line sets every option at once. "-rq 40" bundles -r with -q, whose value is the
    // next word. "2/5" must split into shard index 2 of 5. The two words after the options are the
    // paths.
    const BatchCommandLine all = ParseBatchCommandLine(
        {QStringLiteral("ombrelle-batch"), QStringLiteral("-rq"), QStringLiteral("40"), QStringLiteral("--jobs"),
         QStringLiteral("3"), QStringLiteral("--output-dir"), QStringLiteral("out"), QStringLiteral("--dry-run"),
         QStringLiteral("--update"), QStringLiteral("--shard"), QStringLiteral("2/5"), QStringLiteral("--quiet"),
         QStringLiteral("-0"), QStringLiteral("--files-from"), QStringLiteral("list"), QStringLiteral("x"),
         QStringLiteral("y")});
    // ASSERT rather than EXPECT: when parsing fails the option fields mean nothing, so the test
    // stops here and prints the parser's error.
    ASSERT_EQ(all.action, Action::Convert) << all.error.toStdString();
    EXPECT_EQ(all.options.quality, 40);
    EXPECT_EQ(all.options.jobs, 3);
    EXPECT_EQ(all.options.outputFolder, QStringLiteral("out"));
    EXPECT_TRUE(all.options.recursive);
    EXPECT_TRUE(all.options.dryRun);
    EXPECT_EQ(all.options.paths, QStringList({QStringLiteral("x"), QStringLiteral("y")}));
    EXPECT_TRUE(all.options.update);
    EXPECT_TRUE(all.options.quiet);
    EXPECT_TRUE(all.options.nulSeparated);
    EXPECT_EQ(all.options.filesFrom, QStringLiteral("list"));
    EXPECT_EQ(all.options.shardIndex, 2);
    EXPECT_EQ(all.options.shardCount, 5);
}

// clock takes whole seconds. 65 is 1 minute 5 seconds, giving "1:05". 3599, one second short of an
// hour, still shows only minutes ("59:59"). 43203 is 12×3600+3, so an hours field appears:
// "12:00:03".
TEST(TerminalReport, ClockShowsMinutesAndHours) {
    EXPECT_EQ(TerminalReport::clock(0), QStringLiteral("0:00"));
    EXPECT_EQ(TerminalReport::clock(65), QStringLiteral("1:05"));
    EXPECT_EQ(TerminalReport::clock(3599), QStringLiteral("59:59"));
    EXPECT_EQ(TerminalReport::clock(43203), QStringLiteral("12:00:03"));
}

// What a report wrote to its stream, and the bar's first drawing in it.
QString barDrawnFor(const QString& source, int columns) {
    // A temporary file stands in for the terminal, so the bytes the report writes can be read back
    // and compared.
    std::FILE* stream = std::tmpfile();
    EXPECT_NE(stream, nullptr);
    // Without a stream the EXPECT above has already recorded the failure, and an empty string is
    // returned so callers fail on their comparisons instead of crashing.
    if (!stream) return QString();
    TerminalReport report(stream, true, columns);
    // Starting file 0 of 3 makes the report draw its bar once. The output path plays no part in
    // what is drawn.
    report.fileStarted(0, 3, BatchJob{source, QStringLiteral("/out/x.jpg")});
    // The write left the file position at the end, so without the rewind fread would read nothing.
    std::rewind(stream);
    char buffer[512] = {};
    // At most 511 bytes are read, and the returned length bounds the conversion, so no terminating
    // null is relied on.
    const std::size_t length = std::fread(buffer, 1, sizeof buffer - 1, stream);
    std::fclose(stream);
    const QString written = QString::fromUtf8(buffer, static_cast<qsizetype>(length));
    // Each drawing must begin with a carriage return and the ANSI erase-to-end-of-line sequence,
    // which is four characters. mid(4) strips them so callers compare only the visible line.
    EXPECT_TRUE(written.startsWith(QStringLiteral("\r\033[K"))) << written.toStdString();
    return written.mid(4);
}

// At 80 columns the short name fits whole after the bar, the counter and the clock. For the long
// name at 60, 70 and 79 columns the line must stay within columns−1, so the cursor never reaches
// the last column. The name keeps its end ("0042.gif") and is shortened with "...". At 30 columns
// the limit is 29 characters: the 26-character bracketed bar, a space, then "0/", so no part of
// the name is left.
TEST(TerminalReport, BarShowsTheCurrentFileAndNeverWraps) {
    const QString shortName = barDrawnFor(QStringLiteral("/pictures/cat.gif"), 80);
    EXPECT_EQ(shortName, QStringLiteral("[........................] 0/3  0:00 elapsed  cat.gif"));

    const QString longName = QStringLiteral("a-very-long-name-of-a-picture-taken-on-holiday-0042.gif");
    for (const int columns : {60, 70, 79}) {
        const QString line = barDrawnFor(QStringLiteral("/pictures/") + longName, columns);
        EXPECT_LE(line.size(), columns - 1) << line.toStdString();
        EXPECT_TRUE(line.endsWith(QStringLiteral("0042.gif"))) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("..."))) << line.toStdString();
    }
    // Too narrow for any of the name: the bar alone, cut to the width.
    EXPECT_EQ(barDrawnFor(QStringLiteral("/pictures/") + longName, 30),
              QStringLiteral("[........................] 0/"));
}

// Holds one run's exit status with its standard output and standard error decoded from the local
// encoding.
struct Finished {
    int status;
    QString out;
    QString err;
};

// Each test gets a fresh temporary folder that is both the place its files are made and the
// working directory of the program. QTemporaryDir removes it with its contents when the fixture is
// destroyed.
class BatchProgram : public ::testing::Test {
protected:
    // Without the temporary folder no test can make its files, so the test stops here.
    void SetUp() override { ASSERT_TRUE(m_root.isValid()); }

    QString path(const QString& name) const { return m_root.filePath(name); }

    // Relative paths in the arguments resolve against the test's folder because it is the working
    // directory. The wait allows up to two minutes. A run that does not end with a normal exit,
    // such as a crash, reports status −1, so it can never pass for an exit code.
    Finished run(const QStringList& arguments) {
        QProcess process;
        process.setProgram(QStringLiteral(OMBRELLE_BUILD_DIR "/ombrelle-batch"));
        process.setArguments(arguments);
        process.setWorkingDirectory(m_root.path());
        process.start();
        EXPECT_TRUE(process.waitForFinished(120000));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromLocal8Bit(process.readAllStandardOutput()),
                QString::fromLocal8Bit(process.readAllStandardError())};
    }

    // A folder with a GIF, a PNG under a .gif name, a damaged file, a hidden
    // GIF, a name starting with "~", a picture under another extension, and a
    // folder below with a GIF and a link back up to the top.
    void makeMixedFolder() {
        // mkpath makes both in and in/sub in one call.
        QDir(m_root.path()).mkpath(QStringLiteral("in/sub"));
        CopyFile(TestGif(QStringLiteral("giflib/porsche.gif")), path(QStringLiteral("in/porsche.gif")));
        // PNG bytes under a .gif name, so the run must go by content and not by extension.
        WriteFile(path(QStringLiteral("in/gradient.gif")), GradientPng(40, 30));
        // The file opens with a GIF signature but the rest cannot be decoded, so it is picked up
        // as a GIF and then fails.
        WriteFile(path(QStringLiteral("in/damaged.gif")), QByteArray("GIF89a") + QByteArray(200, '\x7f'));
        // The same picture is written under three names (hidden, starting with "~", and .txt), so
        // only the name decides whether a folder walk leaves it out.
        CopyFile(TestGif(QStringLiteral("giflib/fire.gif")), path(QStringLiteral("in/.hidden.gif")));
        CopyFile(TestGif(QStringLiteral("giflib/fire.gif")), path(QStringLiteral("in/~backup.gif")));
        CopyFile(TestGif(QStringLiteral("giflib/fire.gif")), path(QStringLiteral("in/notes.txt")));
        // The upper-case extension checks that a folder walk matches ".GIF" too.
        CopyFile(TestGif(QStringLiteral("giflib/treescap.gif")), path(QStringLiteral("in/sub/tree.GIF")));
        // A symbolic link from in/sub/loop back to in makes a cycle that a recursive walk must not
        // follow again.
        ASSERT_TRUE(QFile::link(path(QStringLiteral("in")), path(QStringLiteral("in/sub/loop"))));
    }

    // Lists every .jpg below the folder, hidden ones included, as paths relative to it. Sorting
    // makes the comparison independent of the order the iterator visits files.
    QStringList jpegsUnder(const QString& folder) const {
        QStringList found;
        QDirIterator it(folder, {QStringLiteral("*.jpg")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) found << QDir(folder).relativeFilePath(it.next());
        found.sort();
        return found;
    }

    QTemporaryDir m_root;
};

// The expected status is 1 because damaged.gif fails while the other three pictures convert. Those
// three are porsche, gradient and sub/tree, and tree.GIF gets the lower-case .jpg extension.
TEST_F(BatchProgram, MixedFolderRecursivelyIntoAnOutputFolder) {
    makeMixedFolder();
    QDir(m_root.path()).mkdir(QStringLiteral("out"));
    const Finished done =
        run({QStringLiteral("-r"), QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("in")});
    EXPECT_EQ(done.status, 1) << done.err.toStdString();
    // The tree below the folder argument is kept; the link back up adds nothing.
    EXPECT_EQ(
        jpegsUnder(path(QStringLiteral("out"))),
        QStringList({QStringLiteral("gradient.jpg"), QStringLiteral("porsche.jpg"), QStringLiteral("sub/tree.jpg")}));
    // The 40×30 size shows the PNG content behind the .gif name was decoded whole.
    EXPECT_EQ(TryDecodePictureFile(path(QStringLiteral("out/gradient.jpg"))).picture.size(), QSize(40, 30));
    EXPECT_TRUE(done.err.contains(path(QStringLiteral("in/damaged.gif")) + QStringLiteral(": ")))
        << done.err.toStdString();
    // Left out: .hidden.gif, ~backup.gif and notes.txt.
    EXPECT_TRUE(done.err.endsWith(QStringLiteral("3 converted, 1 failed, 0 skipped, 0 up to date, 3 left out in ") +
                                  done.err.section(QStringLiteral(" in "), -1)))
        << done.err.toStdString();
    // Nothing goes to standard output in a normal run; errors and the summary all go to standard
    // error.
    EXPECT_TRUE(done.out.isEmpty());
}

// Sources that come from the disk are opened ahead of their turn, and those
// files take no descriptor the rest of the run needs: under a tight limit
// every file is still read and every result written.
TEST_F(BatchProgram, ATightLimitOfOpenFilesFailsNoFile) {
    // Every source is dropped from the page cache, so reading it must open the file on disk. Where
    // that cannot be done the test's condition cannot be made, and it is skipped.
    QDir(m_root.path()).mkpath(QStringLiteral("in"));
    for (int i = 0; i < 48; ++i) {
        const QString source = path(QStringLiteral("in/%1.gif").arg(i));
        CopyFile(TestGif(QStringLiteral("giflib/porsche.gif")), source);
        if (!DropFromPageCache(source)) GTEST_SKIP() << "this file system keeps the sources in memory";
    }
    QProcess process;
    // The program is started through /bin/sh so that ulimit -n 20 lowers the open-file limit for
    // it alone. exec replaces the shell with the program: "$0" is the program path given as the
    // first word after the script, and "$@" is the rest.
    process.setProgram(QStringLiteral("/bin/sh"));
    process.setArguments({QStringLiteral("-c"), QStringLiteral("ulimit -n 20 && exec \"$0\" \"$@\""),
                          QStringLiteral(OMBRELLE_BUILD_DIR "/ombrelle-batch"), QStringLiteral("-j"),
                          QStringLiteral("2"), QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("in")});
    process.setWorkingDirectory(m_root.path());
    process.start();
    ASSERT_TRUE(process.waitForFinished(120000));
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    // Status 0 and all 48 results mean no file failed for want of a descriptor under the limit of
    // 20 with two jobs.
    EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(jpegsUnder(path(QStringLiteral("out"))).size(), 48) << err.toStdString();
}

// The command line starts without Qt Gui and the libraries behind it: its
// readers of other formats come from the module beside it, loaded at the
// first picture that is not a GIF. A program whose module is missing converts
// its GIFs and names the reason for every other picture.
TEST_F(BatchProgram, QtGuiIsLoadedOnlyForAPictureThatIsNotAGif) {
    makeMixedFolder();
    // Runs a program with LD_DEBUG set, so the dynamic loader names every library it loads on
    // standard error. The status is the exit code as is, and standard output is dropped.
    const auto runWith = [&](const QString& program, const QStringList& arguments) {
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        process.setWorkingDirectory(m_root.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));  // every library loaded, on stderr
        process.setProcessEnvironment(environment);
        process.start();
        EXPECT_TRUE(process.waitForFinished(120000));
        return Finished{process.exitCode(), QString(), QString::fromLocal8Bit(process.readAllStandardError())};
    };
    const QString batch = QStringLiteral(OMBRELLE_BUILD_DIR "/ombrelle-batch");
    // The loader's LD_DEBUG=files lines name each library after "file=", so this text appears only
    // if Qt Gui was loaded.
    const QString gui = QStringLiteral("file=libQt6Gui.so");

    const Finished gifs = runWith(batch, {QStringLiteral("in/porsche.gif"), QStringLiteral("in/sub/tree.GIF")});
    EXPECT_EQ(gifs.status, 0);
    EXPECT_FALSE(gifs.err.contains(gui)) << "Qt Gui loaded for GIFs alone";

    // gradient.gif holds PNG bytes, so this run must load Qt Gui. Without -o its result lands
    // beside the source.
    const Finished png = runWith(batch, {QStringLiteral("in/gradient.gif")});
    EXPECT_EQ(png.status, 0);
    EXPECT_TRUE(png.err.contains(gui));
    EXPECT_EQ(TryDecodePictureFile(path(QStringLiteral("in/gradient.jpg"))).picture.size(), QSize(40, 30));

    // A copy of the program in a folder of its own has no readers module beside it. The module is
    // looked for under alone/readers, as the expected message shows.
    QDir(m_root.path()).mkdir(QStringLiteral("alone"));
    const QString alone = path(QStringLiteral("alone/ombrelle-batch"));
    ASSERT_TRUE(QFile::copy(batch, alone));
    // Results of the earlier runs are removed so the existence checks below reflect this run only.
    QFile::remove(path(QStringLiteral("in/porsche.jpg")));
    QFile::remove(path(QStringLiteral("in/gradient.jpg")));
    const Finished missing = runWith(alone, {QStringLiteral("in/porsche.gif"), QStringLiteral("in/gradient.gif")});
    // Status 1: the GIF still converts while the PNG fails. Its line carries both the program's
    // reason and the loader's own message.
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("in/porsche.jpg"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("in/gradient.jpg"))));
    EXPECT_TRUE(missing.err.contains(path(QStringLiteral("in/gradient.gif")) +
                                     QStringLiteral(": cannot be read: the readers of formats other than GIF cannot "
                                                    "be loaded: ")))
        << missing.err.toStdString();
    EXPECT_TRUE(
        missing.err.contains(QStringLiteral("alone/readers/ombrelle-qt-readers.so: cannot open shared object file")))
        << missing.err.toStdString();

    // The module of another version (the run goes on while another version is installed over it).
    QDir(m_root.path()).mkdir(QStringLiteral("alone/readers"));
    const QString otherModule = path(QStringLiteral("alone/readers/ombrelle-qt-readers.so"));
    // OTHER_VERSION_READERS_MODULE is a module built to report another version. Put where the copy
    // looks, it must be refused with a message naming that version.
    ASSERT_TRUE(QFile::copy(QStringLiteral(OTHER_VERSION_READERS_MODULE), otherModule));
    // porsche.jpg is removed again so this run's conversion of the GIF is what the check sees.
    QFile::remove(path(QStringLiteral("in/porsche.jpg")));
    const Finished other = runWith(alone, {QStringLiteral("in/porsche.gif"), QStringLiteral("in/gradient.gif")});
    EXPECT_EQ(other.status, 1);
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("in/porsche.jpg"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("in/gradient.jpg"))));
    EXPECT_TRUE(other.err.contains(otherModule + QStringLiteral(" is of version 0.0.0-other, the program of ")))
        << other.err.toStdString();
}

// Without -r only files directly in "in" are taken, so sub/tree.GIF yields nothing. Results are
// written next to the sources. The status is 1 because damaged.gif fails.
TEST_F(BatchProgram, WithoutRecursionOnlyTheFolderItself_NextToTheSources) {
    makeMixedFolder();
    const Finished done = run({QStringLiteral("in")});
    EXPECT_EQ(done.status, 1);
    EXPECT_EQ(jpegsUnder(path(QStringLiteral("in"))),
              QStringList({QStringLiteral("gradient.jpg"), QStringLiteral("porsche.jpg")}));
}

TEST_F(BatchProgram, FilesAreReadByContentWhateverTheirName) {
    makeMixedFolder();
    const Finished done = run({QStringLiteral("in/notes.txt"), QStringLiteral("in/porsche.gif")});
    EXPECT_EQ(done.status, 0) << done.err.toStdString();
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("in/notes.jpg"))));
    // Off a terminal: the progress line a log reads at the end, then the summary.
    EXPECT_TRUE(done.err.startsWith(QStringLiteral("progress: 2/2 done, 0 failed, ")) &&
                done.err.section(u'\n', 1).startsWith(
                    QStringLiteral("2 converted, 0 failed, 0 skipped, 0 up to date, 0 left out in ")))
        << done.err.toStdString();
}

// No arguments, a bad quality, an unknown option, and -o naming an existing file instead of a
// folder all end with status 2. Each must end with the hint line.
TEST_F(BatchProgram, UsageErrorsEndWithStatusTwoAndAHint) {
    makeMixedFolder();
    for (const QStringList& arguments :
         {QStringList{}, QStringList{QStringLiteral("-q"), QStringLiteral("0"), QStringLiteral("x")},
          QStringList{QStringLiteral("--bogus"), QStringLiteral("x")},
          QStringList{QStringLiteral("-o"), QStringLiteral("in/porsche.gif"), QStringLiteral("in")}}) {
        const Finished done = run(arguments);
        EXPECT_EQ(done.status, 2) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(done.err.endsWith(QStringLiteral("Try 'ombrelle-batch --help' for more information.\n")));
    }
    // Help is no error: it goes to standard output with status 0.
    const Finished help = run({QStringLiteral("--help")});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("--output-dir <DIR>")));
}

// A dry run with -r lists one " -> " line for each of porsche, gradient, damaged and sub/tree. The
// three files left out are not listed, and no .jpg is written.
TEST_F(BatchProgram, MissingPathsFailAndDryRunWritesNothing) {
    makeMixedFolder();
    const Finished dry = run({QStringLiteral("--dry-run"), QStringLiteral("-r"), QStringLiteral("in")});
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(dry.out.count(QStringLiteral(" -> ")), 4) << dry.out.toStdString();  // damaged.gif is listed too
    EXPECT_TRUE(dry.out.contains(path(QStringLiteral("in/sub/tree.GIF")) + QStringLiteral(" -> ") +
                                 path(QStringLiteral("in/sub/tree.jpg"))));
    EXPECT_TRUE(jpegsUnder(path(QStringLiteral("in"))).isEmpty());

    // A missing path is reported first, as it was given, and the run goes on with the rest.
    // porsche.gif is still converted, yet the status is 1.
    const Finished missing = run({QStringLiteral("nothing-here.gif"), QStringLiteral("in/porsche.gif")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.startsWith(QStringLiteral("nothing-here.gif: no such file or folder\n")));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("in/porsche.jpg"))));
}

// A damaged GIF that the fallback converter's library would still read is
// refused with the picture core's reason: nothing is written, the status is 1.
TEST_F(BatchProgram, DamagedGifIsRefusedNotHandedToTheConverter) {
    // The fixture's file is one only the fallback converter's library reads. The run must fail it
    // with the "damaged GIF" reason and write no result.
    CopyFile(GifOnlyGraphicsMagickReads(), path(QStringLiteral("broken.gif")));
    const Finished done = run({QStringLiteral("broken.gif")});
    EXPECT_EQ(done.status, 1) << done.err.toStdString();
    EXPECT_TRUE(done.err.startsWith(path(QStringLiteral("broken.gif")) + QStringLiteral(": damaged GIF: ")))
        << done.err.toStdString();
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("broken.jpg"))));
}

// Two sources with one output: the second is refused, naming the first,
// whose result stays; the same file given twice is no collision.
TEST_F(BatchProgram, SecondResultForTheSameOutputIsRefused) {
    // a/x.gif and b/x.gif hold one-colour PNGs, red and blue, and with -o both map to out/x.jpg.
    QDir(m_root.path()).mkpath(QStringLiteral("a"));
    QDir(m_root.path()).mkpath(QStringLiteral("b"));
    QDir(m_root.path()).mkpath(QStringLiteral("out"));
    WriteFile(path(QStringLiteral("a/x.gif")), OnePng(Qt::red));
    WriteFile(path(QStringLiteral("b/x.gif")), OnePng(Qt::blue));
    const Finished done =
        run({QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("a/x.gif"), QStringLiteral("b/x.gif")});
    EXPECT_EQ(done.status, 1) << done.err.toStdString();
    // The refusal line names the second source, the output it would take, and the first source
    // that already wrote it.
    EXPECT_TRUE(done.err.contains(path(QStringLiteral("b/x.gif")) + QStringLiteral(": ") +
                                  path(QStringLiteral("out/x.jpg")) +
                                  QStringLiteral(": x.jpg was already written in this run from ") +
                                  path(QStringLiteral("a/x.gif")) + QLatin1Char('\n')))
        << done.err.toStdString();
    EXPECT_TRUE(done.err.contains(QStringLiteral("1 converted, 1 failed"))) << done.err.toStdString();
    // A red middle above 200 shows the first, red result was kept and not replaced by the blue
    // one.
    EXPECT_GT(MiddleColourOf(path(QStringLiteral("out/x.jpg"))).red(), 200) << "the first result stays";

    // (Into another folder: out/x.jpg is a's result, which b's never replaces.)
    const Finished twice =
        run({QStringLiteral("-o"), QStringLiteral("out2"), QStringLiteral("b/x.gif"), QStringLiteral("b/x.gif")});
    EXPECT_EQ(twice.status, 0) << twice.err.toStdString();
    EXPECT_GT(MiddleColourOf(path(QStringLiteral("out2/x.jpg"))).blue(), 200);
}

// A source given later in the list is known before the first file is written:
// small.gif's result would replace the photograph small.jpg, and is refused.
TEST_F(BatchProgram, ResultIsNeverWrittenOverAnotherSource) {
    // small.gif's result would be small.jpg, which is also given as a source after it. Because all
    // sources are known before the first write, the conversion is refused and the photograph's
    // bytes stay unchanged.
    CopyFile(TestGif(QStringLiteral("giflib/porsche.gif")), path(QStringLiteral("small.gif")));
    QImage photo(24, 16, QImage::Format_RGB888);
    photo.fill(QColor(200, 100, 50));
    ASSERT_TRUE(photo.save(path(QStringLiteral("small.jpg")), "JPG"));
    const QByteArray before = ReadFile(path(QStringLiteral("small.jpg")));
    const Finished done = run({QStringLiteral("small.gif"), QStringLiteral("small.jpg")});
    EXPECT_EQ(done.status, 1) << done.err.toStdString();
    const QString photoPath = path(QStringLiteral("small.jpg"));
    EXPECT_TRUE(done.err.startsWith(path(QStringLiteral("small.gif")) + QStringLiteral(": ") + photoPath +
                                    QStringLiteral(": it would replace ") + photoPath +
                                    QStringLiteral(", a source of this run\n")))
        << done.err.toStdString();
    EXPECT_EQ(ReadFile(path(QStringLiteral("small.jpg"))), before);
}

// The file written is the one the window writes: the same decode and the
// same encode at the same quality.
TEST_F(BatchProgram, WritesTheSameBytesAsTheWindow) {
    // The quality is set to 63 for both files, so the expected bytes below, made in-process with
    // the same decode and encode, must match them exactly.
    makeMixedFolder();
    const Finished done = run({QStringLiteral("-q"), QStringLiteral("63"), QStringLiteral("in/porsche.gif"),
                               QStringLiteral("in/sub/tree.GIF")});
    ASSERT_EQ(done.status, 0) << done.err.toStdString();
    for (const auto& [source, output] :
         {std::pair{QStringLiteral("in/porsche.gif"), QStringLiteral("in/porsche.jpg")},
          std::pair{QStringLiteral("in/sub/tree.GIF"), QStringLiteral("in/sub/tree.jpg")}}) {
        // The reference is made in this process from the same source at quality 63. Byte equality
        // shows the program writes what the window would.
        const EncodedJpeg expected = EncodeJpeg(TryDecodePictureFile(path(source)).picture, 63);
        ASSERT_EQ(expected.status, JpegStatus::Ok);
        EXPECT_EQ(ReadFile(path(output)), expected.bytes) << output.toStdString();
    }
}

// Stopped in the middle: the file in hand is dropped, nothing partial stays,
// the summary says what was done, and the status tells the signal.
TEST_F(BatchProgram, InterruptLeavesNoPartialFile) {
    // Sixty copies named h00 to h59, zero-padded to two digits by arg(i, 2, 10, '0').
    QDir(m_root.path()).mkpath(QStringLiteral("many"));
    for (int i = 0; i < 60; ++i)
        CopyFile(TestGif(QStringLiteral("wuffs/harvesters.gif")),
                 path(QStringLiteral("many/h%1.gif").arg(i, 2, 10, QLatin1Char('0'))));
    QProcess process;
    process.setProgram(QStringLiteral(OMBRELLE_BUILD_DIR "/ombrelle-batch"));
    process.setArguments({QStringLiteral("many")});
    process.setWorkingDirectory(m_root.path());
    process.start();
    ASSERT_TRUE(process.waitForStarted());
    // Waits until at least two results exist, polling every 5 ms for up to 2000 rounds (about 10
    // seconds), then sends SIGINT either way.
    for (int i = 0; i < 2000 && jpegsUnder(path(QStringLiteral("many"))).size() < 2; ++i) QThread::msleep(5);
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(30000));
    // 128 plus the signal number is the usual shell convention for a program ended by a signal.
    EXPECT_EQ(process.exitCode(), 128 + SIGINT);
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("stopped: "))) << err.toStdString();
    const QStringList written = jpegsUnder(path(QStringLiteral("many")));
    EXPECT_LT(written.size(), 60);
    // The summary's converted count must equal the results on disk, so a file dropped in hand is
    // not counted.
    EXPECT_TRUE(err.contains(QStringLiteral("%1 converted, 0 failed, ").arg(written.size()))) << err.toStdString();
    // Each result must decode at the full 1165×859 size, so no truncated file is left as a result.
    for (const QString& name : written)
        EXPECT_EQ(TryDecodePictureFile(path(QStringLiteral("many/") + name)).picture.size(), QSize(1165, 859))
            << name.toStdString();
    const QStringList all = QDir(path(QStringLiteral("many"))).entryList(QDir::Files | QDir::Hidden);
    // Only the 60 sources and the written results may remain; any extra entry, hidden ones
    // included, would be a leftover temporary file.
    EXPECT_EQ(all.size(), 60 + written.size())
        << "no temporary file stays: " << all.join(QLatin1Char(' ')).toStdString();
}

// The fallback converter's own reason comes with the failure line; and TEMP
// is no part of the fallback: with TEMP and TMPDIR where nothing can be made
// (a file, /proc), a TIFF converts all the same.
TEST_F(BatchProgram, ConverterReasonReachesTheUserAndTempIsNotNeeded) {
    QDir(m_root.path()).mkdir(QStringLiteral("in"));
    // tiff.gif holds a 5×4 TIFF that goes to the fallback converter. notes.gif holds 300 'z' bytes
    // that nothing reads.
    WriteFile(path(QStringLiteral("in/tiff.gif")), TinyTiff(5, 4, QColor(10, 200, 30)));
    WriteFile(path(QStringLiteral("in/notes.gif")), QByteArray(300, 'z'));
    WriteFile(path(QStringLiteral("a file")), QByteArray("x"));
    // TEMP and TMPDIR are pointed first at a regular file, then at a path under /proc. Neither can
    // hold a new file, yet the TIFF must still convert.
    for (const QString& temp : {path(QStringLiteral("a file")), QStringLiteral("/proc/ombrelle")}) {
        QProcess process;
        process.setProgram(QStringLiteral(OMBRELLE_BUILD_DIR "/ombrelle-batch"));
        process.setArguments({QStringLiteral("in/tiff.gif"), QStringLiteral("in/notes.gif")});
        process.setWorkingDirectory(m_root.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TEMP"), temp);
        environment.insert(QStringLiteral("TMPDIR"), temp);
        process.setProcessEnvironment(environment);
        process.start();
        ASSERT_TRUE(process.waitForFinished(120000));
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        // Status 1 in each round comes from notes.gif alone. The TIFF result is checked by its
        // decoded size.
        EXPECT_EQ(process.exitCode(), 1) << err.toStdString();
        EXPECT_EQ(TryDecodePictureFile(path(QStringLiteral("in/tiff.jpg"))).picture.size(), QSize(5, 4))
            << temp.toStdString() << ": " << err.toStdString();
        EXPECT_TRUE(err.contains(path(QStringLiteral("in/notes.gif")) +
                                 QStringLiteral(": not a picture, and the fallback converter cannot read it either: "
                                                "not a picture format the converter reads")))
            << err.toStdString();
        // The result is removed so the next round's check sees only what that round wrote.
        QFile::remove(path(QStringLiteral("in/tiff.jpg")));
    }
}

// Records every source started, converted and failed. When the chosen source starts, it requests a
// close the way a signal handler does. runFailed reasons go into the failed list too, so any
// run-level failure makes it non-empty.
class StopRecorder final : public BatchReport {
public:
    explicit StopRecorder(QString stopAt) : m_stopAt(std::move(stopAt)) {}
    void fileStarted(int, int, const BatchJob& job) override {
        started << job.source;
        // What a SIGINT does: an atomic store, nothing more.
        if (job.source == m_stopAt) Events::requestCloseFromSignal();
    }
    void fileConverted(int, int, const BatchJob& job) override { converted << job.source; }
    void fileFailed(int, int, const BatchJob& job, const QString&) override { failed << job.source; }
    void runFailed(const QString& reason) override { failed << reason; }

    QStringList started, converted, failed;

private:
    const QString m_stopAt;
};

// A stop that comes while a large picture is at work ends the run there: that
// picture is not written (neither by a worker's work nor by the run's own),
// nothing is left beside it, and the run says it stopped.
TEST(BatchRun, StopDuringALargePictureWritesNothingOfIt) {
    // The run is checked with thread settings 1, 2 and 0, and SCOPED_TRACE labels each failure
    // with the setting. A blank 6000×5000 GIF sits between two small pictures, and the stop is
    // requested as it starts. So small converts, while large and after are both counted as
    // skipped, with no failure.
    for (const int threads : {1, 2, 0}) {
        SCOPED_TRACE(threads);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString small = folder.filePath(QStringLiteral("small.gif"));
        const QString large = folder.filePath(QStringLiteral("large.gif"));
        const QString after = folder.filePath(QStringLiteral("after.gif"));
        CopyFile(TestGif(QStringLiteral("giflib/porsche.gif")), small);
        WriteFile(large, BlankGif(6000, 5000));
        CopyFile(TestGif(QStringLiteral("giflib/porsche.gif")), after);
        StopRecorder report(large);
        ConsolePlatform platform;
        BatchRunSettings run;
        run.quality = 80;
        run.threads = threads;
        const BatchSummary summary =
            RunBatch({BatchJobFor(small, QString()), BatchJobFor(large, QString()), BatchJobFor(after, QString())}, run,
                     QString(), platform, report);
        // The close request is made through a static call, so it is reset here, before the next
        // round or test could see it.
        Events::resetClosing();

        EXPECT_TRUE(summary.stopped);
        EXPECT_EQ(summary.converted, 1);
        EXPECT_EQ(summary.skipped, 2);
        EXPECT_EQ(report.converted, QStringList{small});
        EXPECT_TRUE(report.failed.isEmpty());
        // Hidden files are included and names sorted, so any leftover beside large.gif would show
        // up in the comparison.
        const QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        EXPECT_EQ(left, (QStringList{QStringLiteral("after.gif"), QStringLiteral("large.gif"),
                                     QStringLiteral("small.gif"), QStringLiteral("small.jpg")}));
    }
}

}  // namespace

namespace {

// The row whose turn comes with the stop is not begun on the run's thread: a
// content that no worker prepared (one the picture core does not recognise
// goes to the converter, which is missing here) is neither read nor reported
// as failed, only skipped with the rows after it.
TEST(BatchRun, RowWhoseTurnComesWithTheStopIsNotBegun) {
    // The unknown content would go to the converter, which a ConsolePlatform run does not have
    // here. Were the row begun it would fail, so an empty failed list shows it was never begun.
    // Only that row is skipped.
    for (const int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString small = folder.filePath(QStringLiteral("small.gif"));
        const QString unknown = folder.filePath(QStringLiteral("unknown.gif"));
        CopyFile(TestGif(QStringLiteral("giflib/porsche.gif")), small);
        // The length 34 is the text's characters without the terminating null, so the file holds
        // only that text.
        WriteFile(unknown, QByteArray("no picture format begins like this", 34));
        StopRecorder report(unknown);
        ConsolePlatform platform;
        BatchRunSettings run;
        run.quality = 80;
        run.threads = threads;
        const BatchSummary summary = RunBatch({BatchJobFor(small, QString()), BatchJobFor(unknown, QString())}, run,
                                              QString(), platform, report);
        Events::resetClosing();

        EXPECT_TRUE(summary.stopped);
        EXPECT_EQ(report.converted, QStringList{small});
        EXPECT_TRUE(report.failed.isEmpty()) << report.failed.join(u'|').toStdString();
        EXPECT_EQ(summary.skipped, 1);
    }
}

}  // namespace
