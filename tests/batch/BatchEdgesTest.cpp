// ombrelle-batch at the edges of the file system, run as a user runs it: the
// report never destroys a file of the run, no length or depth of path ends the
// run, nothing is left out without a word, --update trusts no link, ".." is
// the system's to resolve, names cannot write on the terminal, and a result
// never carries set-user-ID.
#include "../conversion/ConverterFixtures.h"
#include "BatchFixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fixtures;

namespace {

struct Finished {
    int status;
    QByteArray out;
    QByteArray err;
};

// Root reads and enters every folder: a case about permissions runs the
// program without the capabilities that let it.
QString asAUser() {
    return ::geteuid() == 0 ? QStringLiteral("setpriv --bounding-set=-dac_override,-dac_read_search ") : QString();
}

class BatchEdges : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_root.isValid()); }
    void TearDown() override {
        QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+rwx"), m_root.path()});
        QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), m_root.path()});
    }

    QString path(const QString& name) const { return m_root.filePath(name); }
    QByteArray native(const QString& name) const { return QFile::encodeName(path(name)); }
    void gif(const QString& name) {
        QDir(m_root.path()).mkpath(name.section(u'/', 0, -2));
        WriteFile(path(name), SolidGif(qRgb(200, 30, 30)));
    }

    // Runs the program through the shell: "$0" is the program.
    Finished run(const QString& script, const QByteArray& input = QByteArray()) {
        QProcess process;
        process.setProgram(QStringLiteral("/bin/sh"));
        process.setArguments({QStringLiteral("-c"), script, QStringLiteral(OMBRELLE_BUILD_DIR "/ombrelle-batch")});
        process.setWorkingDirectory(m_root.path());
        process.start();
        process.write(input);
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(300000));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
                process.readAllStandardError()};
    }

    // A folder chain below the test's folder made one name at a time with
    // mkdirat, as deep as no path can name; a GIF at its end. The relative path.
    QByteArray deepGif(const QByteArray& top, int levels, int nameLength) {
        int at = ::open(native(QString::fromLatin1(top)).constData(), O_RDONLY | O_DIRECTORY);
        EXPECT_GE(at, 0);
        QByteArray relative = top;
        for (int i = 0; i < levels; ++i) {
            const QByteArray name = QByteArray(nameLength - 4, 'd') + QByteArray::number(1000 + i);
            EXPECT_EQ(::mkdirat(at, name.constData(), 0755), 0);
            const int next = ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY);
            ::close(at);
            at = next;
            EXPECT_GE(at, 0);
            relative += '/' + name;
        }
        const QByteArray bytes = SolidGif(qRgb(200, 30, 30));
        const int file = ::openat(at, "x.gif", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(file, 0);
        EXPECT_EQ(::write(file, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
        ::close(file);
        ::close(at);
        return relative + "/x.gif";
    }

    QTemporaryDir m_root;
};

// The report is a file like any result: where it would replace a source, the
// list or a result of the run (by name, by another name of the same file, or a
// GIF the shell put after --report), the run is refused before any work.
TEST_F(BatchEdges, TheReportNeverReplacesAFileOfTheRun) {
    gif(QStringLiteral("a.gif"));
    gif(QStringLiteral("b.gif"));
    WriteFile(path(QStringLiteral("p.gif")), OnePng(Qt::blue));
    ASSERT_EQ(::link(native(QStringLiteral("p.gif")).constData(), native(QStringLiteral("p-record")).constData()), 0);
    WriteFile(path(QStringLiteral("list")), "b.gif\n");
    QDir(m_root.path()).mkpath(QStringLiteral("out"));
    WriteFile(path(QStringLiteral("out/b.jpg")), "an earlier result");
    const struct {
        const char* script;
        const char* kept;  // a file that must stay as it was
    } cases[] = {
        {"exec \"$0\" -o out --report *.gif", "a.gif"},                // the shell gives a.gif to --report
        {"exec \"$0\" -o out --report out/b.jpg b.gif", "out/b.jpg"},  // a result
        {"exec \"$0\" -o out --report ./out/../out/b.jpg b.gif", "out/b.jpg"},
        {"exec \"$0\" --report p-record -o out p.gif", "p.gif"},  // another name of a source
        {"exec \"$0\" --files-from list --report list -o out", "list"},
    };
    for (const auto& c : cases) {
        const QByteArray before = ReadFile(path(QLatin1String(c.kept)));
        const Finished done = run(QLatin1String(c.script));
        EXPECT_EQ(done.status, 2) << c.script << "\n" << done.err.toStdString();
        EXPECT_TRUE(done.err.contains("nothing was done")) << c.script << "\n" << done.err.toStdString();
        EXPECT_EQ(ReadFile(path(QLatin1String(c.kept))), before) << c.script;
        EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList(QDir::Files), QStringList{QStringLiteral("b.jpg")})
            << c.script;
    }
}

// A path longer than the system takes (deeper than PATH_MAX below a walked
// folder; a list line longer than any path the window handles) is a failure
// with the system's reason, and the run goes on with the rest.
TEST_F(BatchEdges, NoLengthOrDepthOfPathEndsTheRun) {
    QDir(m_root.path()).mkpath(QStringLiteral("walked"));
    QDir(m_root.path()).mkpath(QStringLiteral("listed"));
    gif(QStringLiteral("walked/ok.gif"));
    gif(QStringLiteral("listed/ok.gif"));
    deepGif("walked", 20, 250);                           // 5,000 bytes: beyond PATH_MAX
    const QByteArray line = deepGif("listed", 170, 200);  // 34,000 bytes
    const struct {
        const char* script;
        QByteArray input;
        const char* written;
    } cases[] = {
        {"exec \"$0\" -r -o out walked", {}, "out/ok.jpg"},
        {"exec \"$0\" -0 --files-from - -o out", line + '\0' + "listed/ok.gif" + '\0', "out/listed/ok.jpg"},
    };
    for (const auto& c : cases) {
        QDir(path(QStringLiteral("out"))).removeRecursively();
        const Finished done = run(QLatin1String(c.script), c.input);
        EXPECT_EQ(done.status, 1) << c.script << "\n" << done.err.right(400).toStdString();
        EXPECT_TRUE(done.err.contains("/x.gif: ")) << c.script;
        EXPECT_TRUE(done.err.contains("File name too long")) << c.script << "\n" << done.err.right(400).toStdString();
        EXPECT_TRUE(done.err.contains("1 converted, 1 failed")) << c.script << "\n"
                                                                << done.err.right(400).toStdString();
        EXPECT_TRUE(QFile::exists(path(QLatin1String(c.written)))) << c.script;
    }
}

// A folder that can be listed but not entered (r without x): what is below
// it is named, each with the system's reason, and the run fails.
TEST_F(BatchEdges, AFolderListedButNotEnteredLeavesNothingOutInSilence) {
    gif(QStringLiteral("in/ok.gif"));
    gif(QStringLiteral("in/closed/a.gif"));
    gif(QStringLiteral("in/closed/sub/b.gif"));
    ASSERT_EQ(::chmod(native(QStringLiteral("in/closed")).constData(), 0444), 0);
    const Finished done = run(QStringLiteral("exec %1\"$0\" -r -o out in").arg(asAUser()));
    ::chmod(native(QStringLiteral("in/closed")).constData(), 0755);
    EXPECT_EQ(done.status, 75) << "a folder that could not be read may be readable next time\n"
                               << done.err.toStdString();
    EXPECT_TRUE(
        done.err.contains(native(QStringLiteral("in/closed/sub")) + ": cannot read the folder: Permission denied"))
        << done.err.toStdString();
    EXPECT_TRUE(done.err.contains(native(QStringLiteral("in/closed/a.gif")) + ": ")) << done.err.toStdString();
    EXPECT_TRUE(done.err.contains("1 converted, 2 failed")) << done.err.toStdString();
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("out/ok.jpg"))));
}

// --update: a link at the result's name is no result, however new its target.
TEST_F(BatchEdges, UpdateTrustsNoLink) {
    gif(QStringLiteral("x.gif"));
    QDir(m_root.path()).mkpath(QStringLiteral("out"));
    QDir(m_root.path()).mkpath(QStringLiteral("elsewhere"));
    WriteFile(path(QStringLiteral("elsewhere/new.jpg")), "not a result");
    const timespec future[2] = {{4102444800, 0}, {4102444800, 0}};  // 2100
    ASSERT_EQ(::utimensat(AT_FDCWD, native(QStringLiteral("elsewhere/new.jpg")).constData(), future, 0), 0);
    ASSERT_TRUE(QFile::link(path(QStringLiteral("elsewhere/new.jpg")), path(QStringLiteral("out/x.jpg"))));
    // --replace: a link is no result of this source either, so without it the name is refused.
    const Finished done = run(QStringLiteral("exec \"$0\" --update --replace -o out x.gif"));
    EXPECT_EQ(done.status, 0) << done.err.toStdString();
    EXPECT_TRUE(done.err.contains("1 converted, 0 failed, 0 skipped, 0 up to date")) << done.err.toStdString();
    EXPECT_EQ(ReadFile(path(QStringLiteral("elsewhere/new.jpg"))), "not a result");
    struct stat result {};
    ASSERT_EQ(::lstat(native(QStringLiteral("out/x.jpg")).constData(), &result), 0);
    EXPECT_TRUE(S_ISREG(result.st_mode));
}

// "link/../only.gif" is the file open(2) finds: ".." of the folder the link
// leads to. Given on the command line, its result goes next to that file; in
// a list below an output folder, a path with ".." is not mirrored.
TEST_F(BatchEdges, DotDotIsResolvedByTheSystem) {
    gif(QStringLiteral("elsewhere/only.gif"));
    QDir(m_root.path()).mkpath(QStringLiteral("elsewhere/sub"));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("elsewhere/sub")), path(QStringLiteral("link"))));
    const Finished given = run(QStringLiteral("exec \"$0\" link/../only.gif"));
    EXPECT_EQ(given.status, 0) << given.err.toStdString();
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("elsewhere/only.jpg"))));

    const Finished listed = run(QStringLiteral("exec \"$0\" --files-from - -o out"), "link/../only.gif\n");
    EXPECT_EQ(listed.status, 0) << listed.err.toStdString();
    EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("only.jpg")});
}

// A name with a new line and terminal escape sequences in it cannot forge a
// line or move the cursor: failures, the progress lines of --dry-run and the
// summary show it escaped.
TEST_F(BatchEdges, NamesCannotWriteOnTheTerminal) {
    QDir(m_root.path()).mkpath(QStringLiteral("in"));
    const QByteArray forged = "evil\n\x1b[1A\x1b[2K0 failed\t\x7f.gif";
    WriteFile(QFile::decodeName(native(QStringLiteral("in/")) + forged), "GIF89a damaged");
    const QByteArray shown = "evil\\n\\x1b[1A\\x1b[2K0 failed\\t\\x7f.gif";
    const Finished failed = run(QStringLiteral("exec \"$0\" in"));
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(failed.err.contains(shown + ": ")) << failed.err.toStdString();
    const Finished dry = run(QStringLiteral("exec \"$0\" --dry-run -o out in"));
    EXPECT_TRUE(dry.out.contains(shown + " -> ")) << dry.out.toStdString();
    for (const QByteArray& said : {failed.err, dry.out}) {
        EXPECT_FALSE(said.contains('\x1b')) << said.toStdString();
        EXPECT_FALSE(said.contains('\x7f'));
        EXPECT_FALSE(said.contains('\t'));
    }
    EXPECT_EQ(failed.err.count('\n'), 3) << "one line for the failure, the log's progress line, the summary";
}

// A result that replaces a set-user-ID file (left by another user in a shared
// folder) keeps its permission bits and none of the three others. Any user may
// set these bits on a file of their own, so the case holds with or without root.
TEST_F(BatchEdges, AResultNeverCarriesSetUserId) {
    gif(QStringLiteral("x.gif"));
    QDir(m_root.path()).mkpath(QStringLiteral("out"));
    WriteFile(path(QStringLiteral("out/x.jpg")), "an earlier file");
    ASSERT_EQ(::chmod(native(QStringLiteral("out/x.jpg")).constData(), 07777), 0);
    struct stat before {};
    ASSERT_EQ(::stat(native(QStringLiteral("out/x.jpg")).constData(), &before), 0);
    if ((before.st_mode & 06000) != 06000) GTEST_SKIP() << "this file system keeps no set-user-ID bit";
    const Finished done = run(QStringLiteral("exec \"$0\" --replace -o out x.gif"));
    EXPECT_EQ(done.status, 0) << done.err.toStdString();
    struct stat after {};
    ASSERT_EQ(::stat(native(QStringLiteral("out/x.jpg")).constData(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0777u);
}

}  // namespace
