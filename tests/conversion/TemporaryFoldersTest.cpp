// At start-up, the private folders under TEMP of runs that ended without
// cleaning up are removed with everything in them (no link followed out),
// while those of living runs, and everything else in TEMP, stay.
#include "conversion/TemporaryFolders.h"
#include "main/ChildProcesses.h"

#include "ConverterFixtures.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace fixtures;

namespace {

// A private folder as a living run holds it: made by mkdtemp in parent, its
// lock file flock()ed for as long as this object lives.
class LivingRunFolder {
public:
    explicit LivingRunFolder(const QString& parent) {
        QByteArray pattern = QFile::encodeName(parent + QLatin1Char('/') + QLatin1String(kPrivateFolderPrefix) +
                                               QStringLiteral("XXXXXX"));
        if (::mkdtemp(pattern.data()) == nullptr) return;
        m_lock = ::open((pattern + '/' + kPrivateFolderLockName).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_lock >= 0 && ::flock(m_lock, LOCK_EX) == 0) m_path = QFile::decodeName(pattern);
    }
    ~LivingRunFolder() {
        if (m_lock >= 0) ::close(m_lock);
    }
    LivingRunFolder(const LivingRunFolder&) = delete;
    LivingRunFolder& operator=(const LivingRunFolder&) = delete;

    // Empty when it could not be made.
    const QString& path() const { return m_path; }

private:
    QString m_path;
    int m_lock = -1;
};

// Folders of ended runs go; what is not such a folder stays untouched.
TEST(StaleTempFolders, OnlyFoldersOfEndedRunsGo) {
    QTemporaryDir temp;
    QTemporaryDir outside;
    ASSERT_TRUE(temp.isValid() && outside.isValid());
    const auto at = [&](const QString& name) { return temp.filePath(name); };
    WriteFile(outside.filePath(QStringLiteral("precious")), QByteArrayLiteral("precious"));

    // Ended runs: an unlocked lock file, or none at all (killed before it was made).
    for (const QString& name : {QStringLiteral("ombrelle-Ab12Cd"), QStringLiteral("ombrelle-zz99zz")}) {
        ASSERT_TRUE(QDir().mkdir(at(name)));
        WriteFile(at(name) + QStringLiteral("/temp.gif"), QByteArray(1000, 'g'));
        WriteFile(at(name) + QStringLiteral("/temp.gif.partial-Qx81ab"), QByteArray(10, 'p'));
        ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("precious")), at(name) + QStringLiteral("/link")));
        ASSERT_TRUE(QFile::link(outside.path(), at(name) + QStringLiteral("/folder-link")));
    }
    WriteFile(at(QStringLiteral("ombrelle-Ab12Cd/.lock")), QByteArray());

    // Everything else.
    const LivingRunFolder living(temp.path());
    ASSERT_FALSE(living.path().isEmpty());
    WriteFile(at(QStringLiteral("ombrelle-file00")), QByteArrayLiteral("a file, not a folder"));
    ASSERT_TRUE(QFile::link(outside.path(), at(QStringLiteral("ombrelle-link00"))));
    for (const QString& name :
         {QStringLiteral("ombrelle-toolong1"), QStringLiteral("ombrelle-short"), QStringLiteral("ombrelle-ab_12c"),
          QStringLiteral("other-Ab12Cd"), QStringLiteral("someone-elses")}) {
        ASSERT_TRUE(QDir().mkdir(at(name)));
        WriteFile(at(name) + QStringLiteral("/temp.gif"), QByteArrayLiteral("theirs"));
    }
    if (::geteuid() == 0) {
        ASSERT_TRUE(QDir().mkdir(at(QStringLiteral("ombrelle-nobody"))));
        ASSERT_EQ(::chown(QFile::encodeName(at(QStringLiteral("ombrelle-nobody"))).constData(), 65534, 65534), 0);
    }
    QStringList expected = FolderEntries(temp.path());
    expected.removeAll(QStringLiteral("ombrelle-Ab12Cd"));
    expected.removeAll(QStringLiteral("ombrelle-zz99zz"));

    EXPECT_EQ(RemoveStaleTempFolders(temp.path()), 2);
    EXPECT_EQ(FolderEntries(temp.path()), expected);
    EXPECT_EQ(FolderEntries(living.path()), QStringList{QLatin1String(kPrivateFolderLockName)});
    EXPECT_EQ(ReadFile(outside.filePath(QStringLiteral("precious"))), QByteArrayLiteral("precious"));
    EXPECT_EQ(FolderEntries(outside.path()), QStringList{QStringLiteral("precious")});
    for (const QString& name : {QStringLiteral("ombrelle-toolong1"), QStringLiteral("other-Ab12Cd")})
        EXPECT_EQ(ReadFile(at(name) + QStringLiteral("/temp.gif")), QByteArrayLiteral("theirs"));
    EXPECT_EQ(RemoveStaleTempFolders(temp.filePath(QStringLiteral("missing"))), 0);
}

// The child half of the test below: a run that holds its folder until killed.
TEST(LivingRunChild, HoldsItsFolderUntilKilled) {
    const QString parent = QString::fromLocal8Bit(qgetenv("OMBRELLE_FOLDER_CHILD_TEMP"));
    if (parent.isEmpty()) GTEST_SKIP() << "runs only as the child of FolderOfAKilledRunGoesAtTheNextStart";
    const LivingRunFolder folder(parent);
    ASSERT_FALSE(folder.path().isEmpty());
    WriteFile(folder.path() + QStringLiteral("/temp.gif"), QByteArray(5000, 'g'));
    std::printf("folder %s\n", qPrintable(folder.path()));
    std::fflush(stdout);
    QThread::sleep(600);
}

// A program killed with its folder in use leaves it behind; the next start
// removes it, but not while the program still runs.
TEST(StaleTempFolders, FolderOfAKilledRunGoesAtTheNextStart) {
    SKIP_WHERE_CHILDREN_CONFUSE_TSAN();
    QTemporaryDir temp;
    QTemporaryDir childHome;  // the killed program's own temporary folders go with it
    ASSERT_TRUE(temp.isValid() && childHome.isValid());
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OMBRELLE_FOLDER_CHILD_TEMP"), temp.path());
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(childHome.path());
    program.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=LivingRunChild.HoldsItsFolderUntilKilled")});
    ASSERT_TRUE(program.waitForStarted());
    QString made;
    QDeadlineTimer deadline(60'000);
    while (made.isEmpty() && !deadline.hasExpired()) {
        if (!program.canReadLine() && !program.waitForReadyRead(100)) continue;
        const QByteArray line = program.readLine().trimmed();
        if (line.startsWith("folder ")) made = QString::fromLocal8Bit(line.mid(7));
    }
    ASSERT_FALSE(made.isEmpty()) << "the child never made its folder";

    EXPECT_EQ(RemoveStaleTempFolders(temp.path()), 0);
    EXPECT_TRUE(QFileInfo::exists(made + QStringLiteral("/temp.gif"))) << "a living run's folder was removed";
    program.kill();
    ASSERT_TRUE(program.waitForFinished(60'000));
    EXPECT_TRUE(QFileInfo::exists(made + QStringLiteral("/temp.gif"))) << "nothing cleaned up after the kill";
    EXPECT_EQ(RemoveStaleTempFolders(temp.path()), 1);
    EXPECT_TRUE(FolderEntries(temp.path()).isEmpty());
}

}  // namespace
