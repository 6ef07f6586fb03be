// The run's private folders under TEMP: made private and locked, removed with
// everything in them; and, at the next start, the folders of runs that ended
// without cleaning up are removed while those of living runs, and everything
// else in TEMP, stay.
#include "conversion/TemporaryFolders.h"

#include "ConverterFixtures.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

using namespace fixtures;

namespace {

mode_t permissionsOf(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST(PrivateTempFolder, IsPrivateLockedAndGoesWithEverythingInIt) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    QString made;
    {
        PrivateTempFolder folder;
        ASSERT_EQ(folder.create(temp.path()), 0);
        made = folder.path();
        EXPECT_EQ(QFileInfo(made).absolutePath(), QFileInfo(temp.path()).absoluteFilePath());
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^ombrelle-[A-Za-z0-9]{6}$"))
                        .match(QFileInfo(made).fileName())
                        .hasMatch())
            << qPrintable(made);
        EXPECT_EQ(permissionsOf(made), 0700u);
        EXPECT_EQ(FolderEntries(made), QStringList{QLatin1String(kPrivateFolderLockName)});
        // What a run leaves in it: the converter's picture and a partial file
        // in a folder of its own, and a link that must not be followed out.
        WriteFile(made + QStringLiteral("/temp.gif"), QByteArrayLiteral("GIF89a"));
        ASSERT_TRUE(QDir(made).mkdir(QStringLiteral("inner")));
        WriteFile(made + QStringLiteral("/inner/part"), QByteArrayLiteral("part"));
        WriteFile(temp.filePath(QStringLiteral("outside.txt")), QByteArrayLiteral("stays"));
        ASSERT_TRUE(QFile::link(temp.filePath(QStringLiteral("outside.txt")), made + QStringLiteral("/link")));
        ASSERT_TRUE(QFile::link(temp.path(), made + QStringLiteral("/link-to-temp")));
        EXPECT_EQ(RemoveStaleTempFolders(temp.path()), 0) << "the folder of a living run stays";
        EXPECT_TRUE(QFileInfo::exists(made + QStringLiteral("/temp.gif")));
    }
    EXPECT_FALSE(QFileInfo::exists(made));
    EXPECT_EQ(FolderEntries(temp.path()), QStringList{QStringLiteral("outside.txt")});
    EXPECT_EQ(ReadFile(temp.filePath(QStringLiteral("outside.txt"))), QByteArrayLiteral("stays"));
}

TEST(PrivateTempFolder, FolderThatCannotBeMadeGivesTheReason) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    PrivateTempFolder folder;
    EXPECT_EQ(folder.create(temp.filePath(QStringLiteral("missing"))), ENOENT);
    EXPECT_TRUE(folder.path().isEmpty());
    WriteFile(temp.filePath(QStringLiteral("a-file")), QByteArrayLiteral("x"));
    EXPECT_EQ(folder.create(temp.filePath(QStringLiteral("a-file"))), ENOTDIR);
    if (::geteuid() != 0) {
        const QString locked = temp.filePath(QStringLiteral("locked"));
        ASSERT_TRUE(QDir().mkdir(locked));
        ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        EXPECT_EQ(folder.create(locked), EACCES);
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    EXPECT_TRUE(folder.path().isEmpty());
    // A second create gives a new folder and removes the first.
    ASSERT_EQ(folder.create(temp.path()), 0);
    const QString first = folder.path();
    ASSERT_EQ(folder.create(temp.path()), 0);
    EXPECT_NE(folder.path(), first);
    EXPECT_FALSE(QFileInfo::exists(first));
}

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
    PrivateTempFolder living;
    ASSERT_EQ(living.create(temp.path()), 0);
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
TEST(PrivateTempFolderChild, HoldsItsFolderUntilKilled) {
    const QString parent = QString::fromLocal8Bit(qgetenv("OMBRELLE_FOLDER_CHILD_TEMP"));
    if (parent.isEmpty()) GTEST_SKIP() << "runs only as the child of FolderOfAKilledRunGoesAtTheNextStart";
    PrivateTempFolder folder;
    ASSERT_EQ(folder.create(parent), 0);
    WriteFile(folder.path() + QStringLiteral("/temp.gif"), QByteArray(5000, 'g'));
    std::printf("folder %s\n", qPrintable(folder.path()));
    std::fflush(stdout);
    QThread::sleep(600);
}

// A program killed with its folder in use leaves it behind; the next start
// removes it, but not while the program still runs.
TEST(StaleTempFolders, FolderOfAKilledRunGoesAtTheNextStart) {
    QTemporaryDir temp;
    QTemporaryDir childHome;  // the killed program's own temporary folders go with it
    ASSERT_TRUE(temp.isValid() && childHome.isValid());
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OMBRELLE_FOLDER_CHILD_TEMP"), temp.path());
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(childHome.path());
    program.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=PrivateTempFolderChild.HoldsItsFolderUntilKilled")});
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
