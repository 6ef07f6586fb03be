// ombrelle-batch over an archive, run as a script runs it: the tree kept below
// the output folder, lists of paths (lines, NUL, standard input), names that
// are bytes, --update after a kill, the JSON Lines record, shards, folders that
// cannot be read, and the conventions of the command line.
#include "../conversion/ConverterFixtures.h"
#include "BatchFixtures.h"
#include "batch/BatchSources.h"
#include "batch/JsonReport.h"
#include "files/NativePath.h"
#include "picture/PictureDecoder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include <dirent.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fixtures;

namespace {

// Holds the outcome of one run. status is the exit code after a normal exit and -1 when the
// process did not exit normally. out stays as raw bytes because the report may hold bytes that are
// not UTF-8, while err is decoded as UTF-8 for text matching.
struct Finished {
    int status;
    QByteArray out;
    QString err;
};

// Writes a file under a name given as bytes.
void writeNative(const QByteArray& path, const QByteArray& bytes) {
    // Uses POSIX open so the name's bytes reach the file system unchanged, with no QString
    // decoding in between. O_TRUNC lets the same name be written again, and 0644 gives a plain
    // readable file.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path.toStdString();
    // A short write fails the test here. Because this helper returns void, an ASSERT only leaves
    // the helper, and the caller goes on running.
    ASSERT_EQ(::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
    ::close(fd);
}

// Each test gets its own temporary root, which is also the working directory of every run.
// Relative arguments such as "in", "out" or "report.jsonl" therefore resolve below it, and nothing
// leaks from one test into the next.
class BatchArchive : public ::testing::Test {
protected:
    // Stops the test at once if the temporary folder could not be made, since every path below
    // depends on it.
    void SetUp() override { ASSERT_TRUE(m_root.isValid()); }
    // QDir cannot remove names that are not UTF-8: rm can.
    void TearDown() override { QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), m_root.path()}); }

    // The names in a folder, as bytes, sorted (QDir cannot tell names that are not UTF-8 apart).
    QList<QByteArray> namesIn(const QByteArray& folder) const {
        // Read with opendir/readdir rather than QDir, so each name comes back exactly as its
        // bytes. If the folder cannot be opened, the list stays empty.
        QList<QByteArray> names;
        if (DIR* dir = ::opendir(folder.constData())) {
            while (const dirent* entry = ::readdir(dir))
                if (entry->d_name[0] != '.') names.append(QByteArray(entry->d_name));
            ::closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Gives a path below the root as a QString, for names that are valid text.
    QString path(const QString& name) const { return m_root.filePath(name); }
    // Joins the encoded root with raw name bytes, so a name that is not valid UTF-8 can be handed
    // to open or opendir as it is.
    QByteArray native(const QByteArray& name) const { return QFile::encodeName(m_root.path()) + '/' + name; }

    // Makes every folder on the way first, then writes a one-colour GIF. The colour lets a later
    // test tell two sources with the same base name apart.
    void gif(const QString& name, QRgb colour = qRgb(200, 30, 30)) {
        QDir(m_root.path()).mkpath(GetFolder(name));
        WriteFile(path(name), SolidGif(colour));
    }
    // Returns the folder part of a relative name. For example, "in/a/x.gif" gives "in/a", and a
    // name with no slash gives "." so that mkpath is asked only for the root itself.
    static QString GetFolder(const QString& name) {
        const qsizetype slash = name.lastIndexOf(u'/');
        return slash < 0 ? QStringLiteral(".") : name.left(slash);
    }

    // Runs the program through the shell, so that arguments can be bytes
    // (written with printf escapes in the script).
    Finished runShell(const QString& script, const QByteArray& input = QByteArray()) {
        // The program is run through /bin/sh -c. The word after the script becomes $0, so each
        // script starts with exec "$0" to run the program in place of the shell.
        QProcess process;
        process.setProgram(QStringLiteral("/bin/sh"));
        // OMBRELLE_BUILD_DIR is spliced into the literal at compile time. The binary is always the
        // one from this build.
        process.setArguments({QStringLiteral("-c"), script, QStringLiteral(OMBRELLE_BUILD_DIR "/ombrelle-batch")});
        process.setWorkingDirectory(m_root.path());
        process.start();
        // Standard input is written in full and then closed, so a program reading "--files-from -"
        // sees end of input. If the channel stayed open, it would wait for more paths until the
        // timeout.
        process.write(input);
        process.closeWriteChannel();
        // EXPECT rather than ASSERT, so a timed-out run still returns whatever output it produced
        // and the caller's messages can show it.
        EXPECT_TRUE(process.waitForFinished(120000));
        // exitCode has no meaning after a crash or a kill, so -1 stands in for it. That value
        // never matches an expected status.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // Builds the command line from a list of words. Each word sits in single quotes, so spaces, $
    // and a double quote such as in missing"quote.gif reach the program untouched.
    Finished run(const QStringList& arguments, const QByteArray& input = QByteArray()) {
        QString script = QStringLiteral("exec \"$0\"");
        for (const QString& argument : arguments) script += QStringLiteral(" '") + argument + u'\'';
        return runShell(script, input);
    }

    // Lists every file below the folder, including hidden ones, as paths relative to that folder
    // and sorted. Two runs can then be compared as plain lists.
    QStringList filesUnder(const QString& folder) const {
        QStringList found;
        // QDir::Hidden matters here: without it, a hidden name written by mistake into the output
        // would go unseen by the checks.
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) found << QDir(folder).relativeFilePath(it.next());
        found.sort();
        return found;
    }

    // Removed by TearDown through rm, because a QDir-based removal cannot delete names that are
    // not UTF-8.
    QTemporaryDir m_root;
};

// Each case runs on a fresh output folder and checks three things: the written tree, the count of
// left-out sources in the summary line, and that standard output stays empty.
TEST_F(BatchArchive, TreeLayoutBelowTheOutputFolder) {
    // The sources cover the cases that follow: same base names in different folders, an upper-case
    // extension, a hidden folder and a hidden file, a name starting with "~", and a .txt file
    // holding GIF bytes.
    gif(QStringLiteral("in/top.gif"));
    gif(QStringLiteral("in/a/x.gif"), qRgb(200, 30, 30));
    gif(QStringLiteral("in/b/x.gif"), qRgb(30, 30, 200));
    gif(QStringLiteral("in/b/c/y.GIF"));
    gif(QStringLiteral("in/.hid/z.gif"));
    gif(QStringLiteral("in/a/.h.gif"));
    gif(QStringLiteral("in/~t.gif"));
    // n.txt holds a valid GIF. It is left out of walks by its name, yet converts when named on the
    // command line, as the third case shows.
    WriteFile(path(QStringLiteral("in/n.txt")), SolidGif(qRgb(0, 200, 0)));
    // Holds a relative line, a line starting with "./", an absolute line, and a trailing blank
    // line. The blank line produces no source, so the case expects no failure.
    WriteFile(path(QStringLiteral("list")),
              "in/a/x.gif\n./in/b/c/y.GIF\n" + QFile::encodeName(path(QStringLiteral("in/top.gif"))) + "\n\n");
    // leftOut is the count that the summary line must report for the case, taken from " N left out
    // in ".
    struct Case {
        QStringList arguments;
        QString out;  // the output folder, removed before the case
        QStringList written;
        qint64 leftOut;
    };
    // The expected lists are in the sorted order that filesUnder returns, with output names
    // keeping their source's folder and taking .jpg.
    const Case cases[] = {
        {{QStringLiteral("-r"), QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("in")},
         QStringLiteral("out"),
         {QStringLiteral("a/x.jpg"), QStringLiteral("b/c/y.jpg"), QStringLiteral("b/x.jpg"), QStringLiteral("top.jpg")},
         4},  // .hid, .h.gif, ~t.gif, n.txt
        {{QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("in")},
         QStringLiteral("out"),
         {QStringLiteral("top.jpg")},
         2},  // ~t.gif, n.txt: folders are not looked into
        {{QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("in/b/x.gif"), QStringLiteral("in/n.txt")},
         QStringLiteral("out"),
         {QStringLiteral("n.jpg"), QStringLiteral("x.jpg")},
         0},  // files given go to the top, whatever their name
        {{QStringLiteral("-r"), QStringLiteral("-o"), QStringLiteral("new/deep/out"), QStringLiteral("in/b")},
         QStringLiteral("new"),
         {QStringLiteral("deep/out/c/y.jpg"), QStringLiteral("deep/out/x.jpg")},
         0},  // made as mkdir -p
        {{QStringLiteral("--files-from"), QStringLiteral("list"), QStringLiteral("-o"), QStringLiteral("out")},
         QStringLiteral("out"),
         {QStringLiteral("in/a/x.jpg"), QStringLiteral("in/b/c/y.jpg"), QStringLiteral("top.jpg")},
         0},  // relative lines keep their folders; an absolute one goes to the top
    };
    // Only the cases' own arguments change, and the sources are left alone between cases.
    for (const Case& c : cases) {
        // Clears the previous case's results, so each expected list holds only what this case
        // wrote. For the fourth case this removes "new" itself, and the whole chain of folders has
        // to be made again.
        QDir(path(c.out)).removeRecursively();
        // The argument line serves as the label in every failure message, so a failing case can be
        // identified.
        const QString label = c.arguments.join(u' ');
        const Finished done = run(c.arguments);
        EXPECT_EQ(done.status, 0) << label.toStdString() << "\n" << done.err.toStdString();
        EXPECT_EQ(filesUnder(path(c.out)), c.written) << label.toStdString();
        // Matches only the middle of the summary line, so the timing or path that follows it is
        // free to vary.
        EXPECT_TRUE(done.err.contains(QStringLiteral(" up to date, %1 left out in ").arg(c.leftOut)))
            << label.toStdString() << "\n"
            << done.err.toStdString();
        EXPECT_TRUE(done.out.isEmpty()) << "messages go to standard error";
    }
    // a/x.gif and b/x.gif, both kept, each its own colour.
    run({QStringLiteral("-r"), QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("in")});
    // JPEG is lossy, so colours are compared loosely. Distinct colours show that out/a/x.jpg and
    // out/b/x.jpg each came from their own source and neither overwrote the other.
    EXPECT_TRUE(NearColour(MiddleColour(path(QStringLiteral("out/a/x.jpg"))), qRgb(200, 30, 30)));
    EXPECT_TRUE(NearColour(MiddleColour(path(QStringLiteral("out/b/x.jpg"))), qRgb(30, 30, 200)));
}

// out/a is a symbolic link to a folder outside the output. The result for in/a/x.gif must not be
// written through it, while other results still are.
TEST_F(BatchArchive, NoResultIsWrittenThroughALinkOutOfTheOutputFolder) {
    gif(QStringLiteral("in/a/x.gif"));
    gif(QStringLiteral("in/top.gif"));
    QDir(m_root.path()).mkpath(QStringLiteral("out"));
    QDir(m_root.path()).mkpath(QStringLiteral("elsewhere"));
    // The link is made before the run, so the program finds it already in place on its way down.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("elsewhere")), path(QStringLiteral("out/a"))));
    const Finished done =
        run({QStringLiteral("-r"), QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("in")});
    // The status differs from the 1 of a source that fails to convert, as in the failed cases
    // further down.
    EXPECT_EQ(done.status, 75) << "the output, not the source, is at fault";
    // Nothing may appear in the link's target, whether a result or a temporary file.
    EXPECT_TRUE(filesUnder(path(QStringLiteral("elsewhere"))).isEmpty());
    // The run goes on past the refused source: top.jpg is still written.
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("out/top.jpg"))));
    // The message names the source, the refused output path and the reason, in that order.
    EXPECT_TRUE(done.err.contains(path(QStringLiteral("in/a/x.gif")) + QStringLiteral(": cannot write ") +
                                  path(QStringLiteral("out/a/x.jpg")) +
                                  QStringLiteral(": a folder on its way below the output folder is a link")))
        << done.err.toStdString();
}

// Covers paths from standard input, both newline-separated and NUL-separated, and the case with no
// output folder, where results land beside the sources.
TEST_F(BatchArchive, ListsFromFilesAndStandardInput) {
    gif(QStringLiteral("in/one.gif"));
    gif(QStringLiteral("in/sub/two.gif"));
    // A name with a new line in it can only come through a NUL-separated list.
    WriteFile(path(QStringLiteral("in/new\nline.gif")), SolidGif(qRgb(0, 0, 255)));
    // input is passed as standard input, and written lists every result, both under out and beside
    // the source.
    struct Case {
        QStringList arguments;
        QByteArray input;
        QStringList written;
    };
    // The second case's explicit length keeps the embedded NULs in the QByteArray. The third
    // case's 14 is exactly the length of "in/sub/two.gif", so no NUL follows the last path.
    const Case cases[] = {
        {{QStringLiteral("--files-from"), QStringLiteral("-"), QStringLiteral("-o"), QStringLiteral("out")},
         "in/one.gif\nin/sub/two.gif\n",
         {QStringLiteral("in/one.jpg"), QStringLiteral("in/sub/two.jpg")}},
        {{QStringLiteral("-0"), QStringLiteral("--files-from"), QStringLiteral("-"), QStringLiteral("-o"),
          QStringLiteral("out")},
         QByteArray("in/new\nline.gif\0in/sub/two.gif\0", 32),
         {QStringLiteral("in/new\nline.jpg"), QStringLiteral("in/sub/two.jpg")}},
        {{QStringLiteral("--null"), QStringLiteral("--files-from"), QStringLiteral("-")},  // no -o: beside each
         QByteArray("in/sub/two.gif", 14),                                                 // the last path needs no NUL
         {QStringLiteral("in/sub/two.jpg")}},
    };
    // The same two kinds of result are cleared before each case: the output folder and the one
    // result that could sit beside its source.
    for (const Case& c : cases) {
        QDir(path(QStringLiteral("out"))).removeRecursively();
        // The case with no -o writes in/sub/two.jpg beside its source, so a copy left by an
        // earlier case must go first.
        QFile::remove(path(QStringLiteral("in/sub/two.jpg")));
        const Finished done = run(c.arguments, c.input);
        const QString label = c.arguments.join(u' ');
        EXPECT_EQ(done.status, 0) << label.toStdString() << done.err.toStdString();
        QStringList written = filesUnder(path(QStringLiteral("out")));
        // Adds the result beside the source to the list under out. One expected list then covers
        // both places.
        if (QFile::exists(path(QStringLiteral("in/sub/two.jpg")))) written << QStringLiteral("in/sub/two.jpg");
        written.sort();
        EXPECT_EQ(written, c.written) << label.toStdString();
    }
    // A list path that is a folder is taken as a file, and fails as one.
    const Finished folder = run({QStringLiteral("--files-from"), QStringLiteral("-")}, "in/sub\n");
    // Status 1 marks a failed source, not a misuse of the command line; that status is 2, in the
    // last test.
    EXPECT_EQ(folder.status, 1);
    EXPECT_TRUE(folder.err.contains(QStringLiteral("0 converted, 1 failed"))) << folder.err.toStdString();
}

// The folder of the issue on names: bad\xff.gif red, bad\xef\xbf\xbd.gif (the
// UTF-8 of U+FFFD) blue, latin\xe9.gif green. Each converts itself only.
TEST_F(BatchArchive, NamesAreBytesFromTheWalkAndTheArgumentsToTheResults) {
    // The three names differ only in bytes that are not valid text. A mix-up between any two of
    // them would show as a wrong colour or a missing file.
    QDir(m_root.path()).mkpath(QStringLiteral("in"));
    writeNative(native("in/bad\xff.gif"), SolidGif(qRgb(220, 0, 0)));
    writeNative(native("in/bad\xef\xbf\xbd.gif"), SolidGif(qRgb(0, 0, 220)));
    writeNative(native("in/latin\xe9.gif"), SolidGif(qRgb(0, 200, 0)));

    // Walks the folder with the report on standard output, so the record can be checked from out.
    const Finished walked = runShell(QStringLiteral("exec \"$0\" -r -o out --report - in"));
    EXPECT_EQ(walked.status, 0) << walked.err.toStdString();
    EXPECT_TRUE(NearColour(MiddleColour(PathFromNative(native("out/bad\xff.jpg"))), qRgb(220, 0, 0)));
    EXPECT_TRUE(NearColour(MiddleColour(PathFromNative(native("out/bad\xef\xbf\xbd.jpg"))), qRgb(0, 0, 220)));
    EXPECT_TRUE(NearColour(MiddleColour(PathFromNative(native("out/latin\xe9.jpg"))), qRgb(0, 200, 0)));
    // Exactly three results exist, each under its source's own bytes with only the extension
    // changed. No name was merged with another or rewritten.
    EXPECT_EQ(namesIn(native("out")), QList<QByteArray>({"bad\xef\xbf\xbd.jpg", "bad\xff.jpg", "latin\xe9.jpg"}));
    // The record escapes the bytes that are not UTF-8 as \udcNN, and is UTF-8 otherwise.
    EXPECT_TRUE(walked.out.contains("bad\\udcff.gif\"")) << walked.out.toStdString();
    EXPECT_TRUE(walked.out.contains("latin\\udce9.jpg\"")) << walked.out.toStdString();
    EXPECT_TRUE(walked.out.contains("bad\xef\xbf\xbd.gif\"")) << walked.out.toStdString();
    // Four records: one for each of the three sources, and the summary.
    EXPECT_EQ(ReportRecords(walked.out).size(), 4);

    // Given directly, and through a list: the red file, written as its own name.
    const Finished direct = runShell(QStringLiteral("exec \"$0\" -o direct \"$(printf 'in/bad\\377.gif')\""));
    EXPECT_EQ(direct.status, 0) << direct.err.toStdString();
    EXPECT_TRUE(NearColour(MiddleColour(PathFromNative(native("direct/bad\xff.jpg"))), qRgb(220, 0, 0)));
    EXPECT_EQ(namesIn(native("direct")), QList<QByteArray>({"bad\xff.jpg"}));
    // 13 is the length of "in/latin\xe9.gif", with no NUL after it. There is no -o, so the result
    // is expected beside the source.
    const Finished listed = run({QStringLiteral("-0"), QStringLiteral("--files-from"), QStringLiteral("-")},
                                QByteArray("in/latin\xe9.gif", 13));
    EXPECT_EQ(listed.status, 0) << listed.err.toStdString();
    EXPECT_TRUE(NearColour(MiddleColour(PathFromNative(native("in/latin\xe9.jpg"))), qRgb(0, 200, 0)));

    // A failure names the file with \xNN escapes.
    writeNative(native("in/broken\xfe.gif"), "GIF89a-not-really");
    // \376 is the octal escape for 0xfe, the byte that the error message must show as \xfe.
    const Finished failed = runShell(QStringLiteral("exec \"$0\" \"$(printf 'in/broken\\376.gif')\""));
    // A run where a source fails to convert exits with 1.
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(failed.err.contains(QStringLiteral("in/broken\\xfe.gif: "))) << failed.err.toStdString();
}

// A folder with mode 0 cannot be listed. The walk must name it, convert the rest, and count it as
// a failure.
TEST_F(BatchArchive, AFolderThatCannotBeReadIsNamedAndFailsTheRun) {
    gif(QStringLiteral("in/ok/a.gif"));
    gif(QStringLiteral("in/locked/b.gif"));
    ::chmod(QFile::encodeName(path(QStringLiteral("in/locked"))).constData(), 0);
    // Root reads every folder: the program then runs without the capabilities that let it.
    const QString as =
        ::geteuid() == 0 ? QStringLiteral("setpriv --bounding-set=-dac_override,-dac_read_search ") : QString();
    // %1 is either empty or the setpriv prefix, put in front of the program. The report goes to
    // out/report, a file beside the results.
    const Finished done = runShell(QStringLiteral("exec %1\"$0\" -r -o out --report out/report in").arg(as));
    ::chmod(QFile::encodeName(path(QStringLiteral("in/locked"))).constData(), 0755);
    // The mode is restored on the line before, so TearDown can remove the tree and this check runs
    // on a readable folder.
    EXPECT_EQ(done.status, 75) << "a folder that could not be read may read next time\n" << done.err.toStdString();
    EXPECT_TRUE(done.err.contains(path(QStringLiteral("in/locked")) + QStringLiteral(": cannot read the folder: ")))
        << done.err.toStdString();
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("out/ok/a.jpg"))));
    // Only a.gif converts. b.gif inside the locked folder is never seen, so it is not in the
    // count.
    EXPECT_TRUE(done.err.contains(QStringLiteral("1 converted, 1 failed"))) << done.err.toStdString();
    const QList<QJsonObject> records = ReportRecords(ReadFile(path(QStringLiteral("out/report"))));
    // Three records: a.gif, the locked folder, and the summary, which comes last.
    ASSERT_EQ(records.size(), 3);
    // The walk goes on beside the run: the folder's record comes when the walk ends.
    const QJsonObject& converted = records.at(0);
    const QJsonObject& folder = records.at(1);
    // The folder's record has the folder's own path as its source.
    EXPECT_EQ(folder.value(QStringLiteral("source")).toString(), path(QStringLiteral("in/locked")));
    EXPECT_EQ(folder.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    // The folder's record keeps the output key, with null as its value.
    EXPECT_TRUE(folder.value(QStringLiteral("output")).isNull());
    EXPECT_EQ(converted.value(QStringLiteral("status")).toString(), QStringLiteral("converted"));
}

// Killed at any moment, rerun with --update: every result present and
// byte-identical to one uninterrupted run, and only what was missing converted.
TEST_F(BatchArchive, UpdateAfterAKillEndsAsOneUninterruptedRun) {
    // Forty copies of one larger picture, spread as h00 to h39 over four folders by i % 4. The run
    // lasts long enough to be killed partway through.
    for (int i = 0; i < 4; ++i) QDir(m_root.path()).mkpath(QStringLiteral("in/d%1").arg(i));
    for (int i = 0; i < 40; ++i)
        CopyFile(TestGif(QStringLiteral("wuffs/harvesters.gif")),
                 path(QStringLiteral("in/d%1/h%2.gif").arg(i % 4).arg(i, 2, 10, QLatin1Char('0'))));
    // Started directly rather than through the shell, so processId is the program itself and the
    // signal reaches it.
    QProcess process;
    process.setProgram(QStringLiteral(OMBRELLE_BUILD_DIR "/ombrelle-batch"));
    process.setArguments({QStringLiteral("-r"), QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("in")});
    process.setWorkingDirectory(m_root.path());
    process.start();
    ASSERT_TRUE(process.waitForStarted());
    // Polls every 2 ms, up to 4000 times, until at least three results exist. At most one more
    // conversion can land between the last check and the kill.
    for (int i = 0; i < 4000 && filesUnder(path(QStringLiteral("out"))).size() < 3; ++i) QThread::msleep(2);
    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    ASSERT_TRUE(process.waitForFinished(30000));
    const QStringList afterKill = filesUnder(path(QStringLiteral("out")));
    // If every result were already there, the rerun would have nothing to catch up, and the test
    // would prove nothing.
    ASSERT_LT(afterKill.size(), 40) << "the run ended before the kill";
    // No partial result: whatever is there is a whole JPEG of the picture.
    for (const QString& name : afterKill)
        EXPECT_EQ(TryDecodePictureFile(path(QStringLiteral("out/") + name)).picture.size(), QSize(1165, 859))
            << name.toStdString();

    // The rerun uses the same arguments plus --update, with the report on standard output for
    // counting.
    const Finished rerun =
        run({QStringLiteral("--update"), QStringLiteral("-r"), QStringLiteral("-o"), QStringLiteral("out"),
             QStringLiteral("--report"), QStringLiteral("-"), QStringLiteral("in")});
    EXPECT_EQ(rerun.status, 0) << rerun.err.toStdString();
    const QList<QJsonObject> records = ReportRecords(rerun.out);
    int upToDate = 0;
    for (const QJsonObject& record : records)
        if (record.value(QStringLiteral("status")).toString() == QLatin1String("up-to-date")) ++upToDate;
    // Every result that survived the kill must be counted as up to date, not converted again.
    EXPECT_EQ(upToDate, afterKill.size());
    // For example, with 5 results left after the kill, the line must read "35 converted, 0 failed,
    // 0 skipped, 5 up to date".
    EXPECT_TRUE(rerun.err.contains(QStringLiteral("%1 converted, 0 failed, 0 skipped, %2 up to date")
                                       .arg(40 - afterKill.size())
                                       .arg(afterKill.size())))
        << rerun.err.toStdString();

    // A reference run into its own folder. The interrupted and resumed output must match it.
    const Finished whole =
        run({QStringLiteral("-r"), QStringLiteral("-o"), QStringLiteral("whole"), QStringLiteral("in")});
    ASSERT_EQ(whole.status, 0);
    const QStringList expected = filesUnder(path(QStringLiteral("whole")));
    ASSERT_EQ(expected.size(), 40);
    // Same list of files: no temporary or extra file is left in the output folder.
    EXPECT_EQ(filesUnder(path(QStringLiteral("out"))), expected) << "nothing else is left in the output folder";
    // Byte-identical files mean that a result made before the kill and one made in the rerun
    // cannot be told apart from an uninterrupted run.
    for (const QString& name : expected)
        EXPECT_EQ(ReadFile(path(QStringLiteral("out/") + name)), ReadFile(path(QStringLiteral("whole/") + name)))
            << name.toStdString();

    // A source newer than its result is converted again; an older one is not.
    const QString source = path(QStringLiteral("in/d1/h01.gif"));
    const QString result = path(QStringLiteral("out/d1/h01.jpg"));
    // A null times argument sets both of the result's times to the current time.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(result).constData(), nullptr, 0), 0);
    // Leaves the access time as it is (UTIME_OMIT) and sets the modification time to 100 s from
    // now. The source is then clearly newer than its result.
    const timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 100, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), later, 0), 0);
    // The run with --update must convert that one source again, and none of the other 39.
    const Finished again = run({QStringLiteral("--update"), QStringLiteral("-r"), QStringLiteral("-o"),
                                QStringLiteral("out"), QStringLiteral("in")});
    EXPECT_TRUE(again.err.contains(QStringLiteral("1 converted, 0 failed, 0 skipped, 39 up to date")))
        << again.err.toStdString();
}

// Checks the JSON Lines report: one record per source with a fixed set of keys, then a summary
// record with the counts.
TEST_F(BatchArchive, TheReportHasOneRecordPerSourceAndASummary) {
    gif(QStringLiteral("in/a.gif"));
    gif(QStringLiteral("in/b.gif"));
    WriteFile(path(QStringLiteral("in/damaged.gif")), QByteArray("GIF89a") + QByteArray(200, '\x7f'));
    WriteFile(path(QStringLiteral("in/.hidden.gif")), SolidGif(qRgb(1, 2, 3)));
    // Converts a.gif beforehand, so the --update run finds its result and reports it as up to
    // date.
    run({QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("in/a.gif")});
    const Finished done =
        run({QStringLiteral("--update"), QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("--report"),
             QStringLiteral("report.jsonl"), QStringLiteral("in"), QStringLiteral("missing\"quote.gif")});
    EXPECT_EQ(done.status, 1);
    // With the report going to a file, nothing at all is written to standard output.
    EXPECT_TRUE(done.out.isEmpty()) << "a report to a file leaves standard output alone";
    const QList<QJsonObject> records = ReportRecords(ReadFile(path(QStringLiteral("report.jsonl"))));
    // Five records: a, b, damaged, missing, and the summary. .hidden.gif is left out with no
    // record, and counted under left-out instead.
    ASSERT_EQ(records.size(), 5);
    // Every per-source record carries all nine keys, even where a value is null.
    const QSet<QString> keys{QStringLiteral("source"),  QStringLiteral("output"),      QStringLiteral("status"),
                             QStringLiteral("reason"),  QStringLiteral("bytes"),       QStringLiteral("milliseconds"),
                             QStringLiteral("quality"), QStringLiteral("subsampling"), QStringLiteral("progressive")};
    // Records are looked up by source, so the checks do not depend on the order in which sources
    // finish.
    QMap<QString, QJsonObject> bySource;
    for (int i = 0; i < 4; ++i) {
        const QJsonObject& record = records.at(i);
        const QStringList recordKeys = record.keys();
        EXPECT_EQ(QSet<QString>(recordKeys.begin(), recordKeys.end()), keys);
        EXPECT_TRUE(record.value(QStringLiteral("bytes")).isDouble());
        EXPECT_TRUE(record.value(QStringLiteral("milliseconds")).isDouble());
        bySource.insert(record.value(QStringLiteral("source")).toString(), record);
    }
    // A walked source is recorded as an absolute path, even though the argument given was the
    // relative "in".
    const QJsonObject a = bySource.value(path(QStringLiteral("in/a.gif")));
    EXPECT_EQ(a.value(QStringLiteral("status")).toString(), QStringLiteral("up-to-date"));
    EXPECT_EQ(a.value(QStringLiteral("output")).toString(), path(QStringLiteral("out/a.jpg")));
    const QJsonObject b = bySource.value(path(QStringLiteral("in/b.gif")));
    EXPECT_EQ(b.value(QStringLiteral("status")).toString(), QStringLiteral("converted"));
    EXPECT_TRUE(b.value(QStringLiteral("reason")).isNull());
    // bytes equals the size on disk of the result just written.
    EXPECT_EQ(b.value(QStringLiteral("bytes")).toInteger(), QFileInfo(path(QStringLiteral("out/b.jpg"))).size());
    const QJsonObject damaged = bySource.value(path(QStringLiteral("in/damaged.gif")));
    EXPECT_EQ(damaged.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    EXPECT_FALSE(damaged.value(QStringLiteral("reason")).toString().isEmpty());
    // A failed source still has a numeric bytes value, set to 0.
    EXPECT_EQ(damaged.value(QStringLiteral("bytes")).toInteger(), 0);
    // A source that was given but does not exist keeps its name exactly as given, relative.
    const QJsonObject missing = bySource.value(QStringLiteral("missing\"quote.gif"));
    EXPECT_EQ(missing.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    EXPECT_EQ(missing.value(QStringLiteral("reason")).toString(), QStringLiteral("no such file or folder"));
    EXPECT_TRUE(missing.value(QStringLiteral("output")).isNull());

    const QJsonObject summary = records.last().value(QStringLiteral("summary")).toObject();
    // converted is b, failed is damaged and missing, up-to-date is a, and left-out is .hidden.gif.
    EXPECT_EQ(summary.value(QStringLiteral("converted")).toInt(), 1);
    EXPECT_EQ(summary.value(QStringLiteral("failed")).toInt(), 2);
    EXPECT_EQ(summary.value(QStringLiteral("skipped")).toInt(), 0);
    EXPECT_EQ(summary.value(QStringLiteral("up-to-date")).toInt(), 1);
    EXPECT_EQ(summary.value(QStringLiteral("left-out")).toInt(), 1);
    // The default of true means a missing "stopped" key also fails this check.
    EXPECT_EQ(summary.value(QStringLiteral("stopped")).toBool(true), false);
    EXPECT_TRUE(summary.value(QStringLiteral("milliseconds")).isDouble());
}

// Stopped by SIGINT: every source still has its record, the ones not started
// as "skipped", and the summary says the run was stopped.
TEST_F(BatchArchive, AStoppedRunRecordsEverySource) {
    // Thirty copies of the larger picture, with no -o, so results go beside the sources. The run
    // lasts long enough to be interrupted.
    QDir(m_root.path()).mkpath(QStringLiteral("many"));
    for (int i = 0; i < 30; ++i)
        CopyFile(TestGif(QStringLiteral("wuffs/harvesters.gif")), path(QStringLiteral("many/h%1.gif").arg(i)));
    QProcess process;
    process.setProgram(QStringLiteral(OMBRELLE_BUILD_DIR "/ombrelle-batch"));
    process.setArguments({QStringLiteral("--report"), QStringLiteral("report.jsonl"), QStringLiteral("many")});
    process.setWorkingDirectory(m_root.path());
    process.start();
    ASSERT_TRUE(process.waitForStarted());
    // Waits until the report holds at least two lines, so some work is done and, as the skipped
    // check below expects, some remains.
    for (int i = 0; i < 4000 && ReadFile(path(QStringLiteral("report.jsonl"))).count('\n') < 2; ++i) QThread::msleep(2);
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(30000));
    // 128 plus the signal number is the exit code of a process that ended because of that signal.
    ASSERT_EQ(process.exitCode(), 128 + SIGINT);
    const QList<QJsonObject> records = ReportRecords(ReadFile(path(QStringLiteral("report.jsonl"))));
    // 31 records: one for each of the 30 sources, whether converted or not, and the summary.
    ASSERT_EQ(records.size(), 31);
    QMap<QString, int> statuses;
    for (int i = 0; i < 30; ++i) ++statuses[records.at(i).value(QStringLiteral("status")).toString()];
    EXPECT_GT(statuses.value(QStringLiteral("skipped")), 0);
    // No source fails. Each one is either converted or skipped.
    EXPECT_EQ(statuses.value(QStringLiteral("converted")) + statuses.value(QStringLiteral("skipped")), 30);
    const QJsonObject summary = records.last().value(QStringLiteral("summary")).toObject();
    EXPECT_TRUE(summary.value(QStringLiteral("stopped")).toBool());
    // The summary's skipped count agrees with the records.
    EXPECT_EQ(summary.value(QStringLiteral("skipped")).toInt(), statuses.value(QStringLiteral("skipped")));
}

TEST(BatchReportRecord, StringsAreJsonAndBytesKeepTheirEscape) {
    EXPECT_EQ(JsonString(QStringLiteral("a\"b\\c\nd\te\x01")), QByteArray("\"a\\\"b\\\\c\\nd\\te\\u0001\""));
    EXPECT_EQ(JsonString(PathFromNative(QByteArray("x\xff\xc3\xa9\xf0\x9f\x98\x80"))),
              QByteArray("\"x\\udcff\xc3\xa9\xf0\x9f\x98\x80\""));
}

// Every byte string must survive PathFromNative and then NativePath unchanged. The cases include
// valid text, invalid bytes, encoded surrogates, overlong forms, values beyond the range of
// Unicode, and a cut-off sequence.
TEST(NativePath, EveryByteStringComesBackTheSame) {
    const QByteArray cases[] = {
        "plain.gif",
        "caf\xc3\xa9.gif",
        "bad\xff.gif",
        "bad\xef\xbf\xbd.gif",
        "latin\xe9.gif",
        "\xed\xa0\x80"
        "surrogate",
        "\xc0\xaf"
        "overlong",
        "\xf4\x90\x80\x80"
        "beyond",
        "\xf0\x9f\x98\x80",
        "trail\xe2\x82",
    };
    // The same round trip is checked for each case, with the hex bytes as the label.
    for (const QByteArray& bytes : cases) {
        const QString text = PathFromNative(bytes);
        EXPECT_EQ(NativePath(text), bytes) << bytes.toHex().toStdString();
        // HasEscapedBytes must be true exactly when the bytes do not survive a UTF-8 round trip
        // through QString, that is, when they are not valid UTF-8.
        EXPECT_EQ(HasEscapedBytes(text), QString::fromUtf8(bytes).toUtf8() != bytes) << bytes.toHex().toStdString();
    }
    // For display, each escaped byte appears as \xNN, in order.
    EXPECT_EQ(ShownPath(PathFromNative(QByteArray("dir/bad\xff\xfe.gif"))), QStringLiteral("dir/bad\\xff\\xfe.gif"));
    // A lone 0xff and the valid replacement-character sequence must map to different strings, or
    // their two files would share one name.
    EXPECT_NE(PathFromNative(QByteArray("bad\xff.gif")), PathFromNative(QByteArray("bad\xef\xbf\xbd.gif")));
}

// Each source falls in one shard, the shards together are the whole job, and
// adding files moves no file to another shard.
TEST_F(BatchArchive, ShardsAreDisjointCompleteAndStable) {
    // Sixty sources over five folders, f0 to f4, by i % 5.
    for (int i = 0; i < 60; ++i) gif(QStringLiteral("in/f%1/p%2.gif").arg(i % 5).arg(i));
    // --dry-run writes one line per planned conversion to standard output. The lines are sorted,
    // so shards can be compared as sets.
    const auto listed = [&](const QStringList& arguments, const QByteArray& input = QByteArray()) {
        const Finished done = run(QStringList{QStringLiteral("--dry-run")} + arguments, input);
        EXPECT_EQ(done.status, 0) << done.err.toStdString();
        QStringList lines = QString::fromUtf8(done.out).split(u'\n', Qt::SkipEmptyParts);
        lines.sort();
        return lines;
    };
    // The same sixty paths as a list, for the --files-from mode.
    const QByteArray list = [&] {
        QByteArray text;
        for (int i = 0; i < 60; ++i) text += QStringLiteral("in/f%1/p%2.gif\n").arg(i % 5).arg(i).toUtf8();
        return text;
    }();
    for (const bool fromList : {false, true}) {
        const QStringList source = fromList ? QStringList{QStringLiteral("--files-from"), QStringLiteral("-")}
                                            : QStringList{QStringLiteral("-r"), QStringLiteral("in")};
        // Without --shard, every one of the sixty sources is listed.
        const QStringList whole = listed(source, list);
        ASSERT_EQ(whole.size(), 60);
        QMap<QString, int> shardOf;
        // --shard k/4 selects shard k, for k from 0 to 3.
        for (int k = 0; k < 4; ++k) {
            const QStringList part =
                listed(source + QStringList{QStringLiteral("--shard"), QStringLiteral("%1/4").arg(k)}, list);
            // Each shard must hold more than 3 of the 60 sources, so a hash that puts almost
            // everything in one shard fails.
            EXPECT_GT(part.size(), 3) << "shard " << k << " of 4 holds a fair part of 60";
            for (const QString& line : part) {
                // A line seen in an earlier shard shows that two shards overlap.
                EXPECT_FALSE(shardOf.contains(line)) << line.toStdString() << " is in two shards";
                shardOf.insert(line, k);
            }
        }
        // QMap keys come out sorted, as whole does. Equal lists mean the four shards together
        // cover every source exactly once.
        EXPECT_EQ(shardOf.keys(), whole);
        // Stability when files are added is checked only for the walk.
        if (fromList) continue;
        // New files, a new folder: the files already there keep their shards.
        for (int i = 60; i < 90; ++i) gif(QStringLiteral("in/f%1/p%2.gif").arg(i % 7).arg(i));
        for (int k = 0; k < 4; ++k) {
            const QStringList part =
                listed(source + QStringList{QStringLiteral("--shard"), QStringLiteral("%1/4").arg(k)}, list);
            for (const QString& line : part) {
                // New files may fall anywhere. Only the files seen before must stay in their
                // earlier shards.
                if (shardOf.contains(line)) {
                    EXPECT_EQ(shardOf.value(line), k) << line.toStdString();
                }
            }
        }
    }
    // The hash of a path below its folder argument: the same tree elsewhere splits the same way.
    EXPECT_EQ(ShardOf("f1/p1.gif", 4), ShardOf(QByteArray("f1/p1.gif"), 4));
    // The same tree under another name. If shards depended on the full path, this move would
    // change them.
    QDir(m_root.path()).rename(QStringLiteral("in"), QStringLiteral("moved"));
    const QStringList moved =
        listed({QStringLiteral("-r"), QStringLiteral("moved"), QStringLiteral("--shard"), QStringLiteral("0/4")});
    QSet<int> shards;
    for (const QString& line : moved) {
        // A dry-run line reads "source -> output". The source part is taken, then everything after
        // "/moved/", which is the path below the folder argument.
        const QString relative = line.section(QStringLiteral(" -> "), 0, 0).section(QStringLiteral("/moved/"), 1);
        shards.insert(ShardOf(relative.toUtf8(), 4));
    }
    // Every source listed for shard 0 hashes to 0 on its relative path alone.
    EXPECT_EQ(shards, QSet<int>{0});
}

// Usage errors exit with 2, name the program at the start of standard error's first line, and
// write nothing to standard output.
TEST_F(BatchArchive, ConventionsOfTheCommandLine) {
    gif(QStringLiteral("in/a.gif"));
    gif(QStringLiteral("in/.hidden/b.gif"));
    struct Case {
        QStringList arguments;
        int status;
        QString firstLine;  // of standard error
    };
    // The second case gives an existing file as the output folder. The third names a list that
    // does not exist.
    const Case cases[] = {
        {{QStringLiteral("--bogus"), QStringLiteral("in")},
         2,
         QStringLiteral("ombrelle-batch: unrecognized option '--bogus'")},
        {{QStringLiteral("-o"), QStringLiteral("in/a.gif"), QStringLiteral("in")},
         2,
         QStringLiteral("ombrelle-batch: the output folder %1 is not a folder").arg(path(QStringLiteral("in/a.gif")))},
        {{QStringLiteral("--files-from"), QStringLiteral("no-list")},
         2,
         QStringLiteral("ombrelle-batch: cannot read the list no-list: No such file or directory")},
    };
    for (const Case& c : cases) {
        const Finished done = run(c.arguments);
        EXPECT_EQ(done.status, c.status) << c.arguments.join(u' ').toStdString();
        // Only the first line of standard error is compared.
        EXPECT_EQ(done.err.section(u'\n', 0, 0), c.firstLine);
        EXPECT_TRUE(done.out.isEmpty());
    }
    // The hidden folder is left out of the walk, and counted; --quiet says only the summary.
    const Finished quiet = run({QStringLiteral("--quiet"), QStringLiteral("-r"), QStringLiteral("in")});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("in/.hidden/b.jpg"))));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("in/a.jpg"))));
    // The hidden folder counts as one left-out item in the summary, although it holds a GIF.
    EXPECT_TRUE(quiet.err.startsWith(QStringLiteral("1 converted, 0 failed, 0 skipped, 0 up to date, 1 left out in ")))
        << quiet.err.toStdString();
    // --quiet leaves only the summary: exactly one line on standard error.
    EXPECT_EQ(quiet.err.count(u'\n'), 1);
}

}  // namespace
