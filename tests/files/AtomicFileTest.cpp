// Writing a file into place: whatever stands at the name is looked at, never
// followed or written through; a failure leaves the earlier file whole and no
// temporary behind; and a writer killed halfway leaves nothing at all where the
// file system can make unnamed files. Every case runs with the unnamed
// temporary and with the named one that stands in for it.
#include "files/AtomicFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    ASSERT_EQ(file.write(bytes), bytes.size());
}

mode_t typeOf(const QString& path) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) return 0;
    return status.st_mode & S_IFMT;
}

mode_t permissionsOf(const QString& path) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) return 0;
    return status.st_mode & 07777;
}

std::string kindName(TemporaryKind kind) {
    return kind == TemporaryKind::Named ? "Named" : "Unnamed";
}

class AtomicFile : public ::testing::TestWithParam<TemporaryKind> {
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.isValid() && m_elsewhere.isValid()); }
    QString path(const QString& name) const { return m_folder.filePath(name); }
    QString elsewhere(const QString& name) const { return m_elsewhere.filePath(name); }
    QStringList entries() const {
        return QDir(m_folder.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
    SaveResult write(const QString& fileName, const QByteArray& bytes) {
        return WriteFileAtomically(fileName, bytes, GetParam());
    }

    QTemporaryDir m_folder;
    QTemporaryDir m_elsewhere;  // stands for everything outside the output folder
    const QByteArray m_bytes = QByteArrayLiteral("the new file's bytes");
};

TEST_P(AtomicFile, NewFileHoldsTheBytesAndNothingElseIsLeft) {
    const SaveResult result = write(path(QStringLiteral("new.jpg")), m_bytes);
    ASSERT_TRUE(result.ok()) << qPrintable(result.reason());
    EXPECT_EQ(readAll(path(QStringLiteral("new.jpg"))), m_bytes);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("new.jpg")});
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(permissionsOf(path(QStringLiteral("new.jpg"))), 0666 & ~mask);
}

// The permission bits are kept; set-user-ID, set-group-ID and sticky never
// are: a result replacing a program that runs as its owner is no such program.
// Any user may set these bits on a file of their own, so the case holds for
// root and for everyone else.
TEST_P(AtomicFile, ReplacedFileKeepsItsPermissionBitsOnly) {
    const struct {
        mode_t before;
        mode_t after;
    } cases[] = {{0640, 0640}, {06777, 0777}, {04755, 0755}, {01644, 0644}};
    const QString target = path(QStringLiteral("old.jpg"));
    for (const auto& c : cases) {
        writeFile(target, QByteArray(5000, 'x'));
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), c.before), 0);
        const mode_t set = permissionsOf(target);
        if ((set & 07000) != (c.before & 07000))
            GTEST_SKIP() << "the system would not set mode " << std::oct << c.before << " here";
        ASSERT_TRUE(write(target, m_bytes).ok());
        EXPECT_EQ(readAll(target), m_bytes);
        EXPECT_EQ(permissionsOf(target), c.after) << std::oct << c.before;
        EXPECT_EQ(entries(), QStringList{QStringLiteral("old.jpg")});
    }
}

// The link is replaced by the file; whatever it pointed at, here or outside
// the folder, stays exactly as it was.
TEST_P(AtomicFile, SymbolicLinkIsReplacedAsALinkAndItsTargetIsNeverTouched) {
    const QString victim = elsewhere(QStringLiteral("victim.dat"));
    writeFile(victim, QByteArrayLiteral("someone else's data"));
    const QString fifo = elsewhere(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = elsewhere(QStringLiteral("a-folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString sibling = path(QStringLiteral("sibling.jpg"));
    writeFile(sibling, QByteArrayLiteral("a sibling"));

    struct Case {
        std::string name;
        QString target;
        std::function<void()> expectUntouched;
    };
    const std::vector<Case> cases = {
        {"file_outside_the_folder",
         QStringLiteral("../") + QFileInfo(m_elsewhere.path()).fileName() + QStringLiteral("/victim.dat"),
         [&] { EXPECT_EQ(readAll(victim), QByteArrayLiteral("someone else's data")); }},
        {"absolute_link_outside", victim,
         [&] { EXPECT_EQ(readAll(victim), QByteArrayLiteral("someone else's data")); }},
        {"fifo_outside", fifo, [&] { EXPECT_EQ(typeOf(fifo), mode_t(S_IFIFO)); }},
        {"device", QStringLiteral("/dev/null"),
         [&] { EXPECT_EQ(typeOf(QStringLiteral("/dev/null")), mode_t(S_IFCHR)); }},
        {"folder_outside", folder, [&] { EXPECT_TRUE(QDir(folder).isEmpty()); }},
        {"missing_file", elsewhere(QStringLiteral("missing.dat")),
         [&] { EXPECT_FALSE(QFileInfo::exists(elsewhere(QStringLiteral("missing.dat")))); }},
        {"file_in_the_same_folder", QStringLiteral("sibling.jpg"),
         [&] { EXPECT_EQ(readAll(sibling), QByteArrayLiteral("a sibling")); }},
    };
    for (const Case& c : cases) {
        const QString link = path(QStringLiteral("v.jpg"));
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(c.target, link)) << c.name;
        const SaveResult result = write(link, m_bytes);
        EXPECT_TRUE(result.ok()) << c.name << ": " << qPrintable(result.reason());
        EXPECT_EQ(typeOf(link), mode_t(S_IFREG)) << c.name << ": the link is now the file";
        EXPECT_EQ(readAll(link), m_bytes) << c.name;
        c.expectUntouched();
        EXPECT_EQ(entries(), (QStringList{QStringLiteral("sibling.jpg"), QStringLiteral("v.jpg")})) << c.name;
    }
}

// A folder, device, FIFO or socket at the name is left alone and the save
// fails, saying what is in the way. (A FIFO that were opened would block.)
TEST_P(AtomicFile, WhatIsNoRegularFileIsLeftAlone) {
    const QString fifo = path(QStringLiteral("fifo.jpg"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = path(QStringLiteral("folder.jpg"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString socketPath = path(QStringLiteral("socket.jpg"));
    const QByteArray socketName = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(static_cast<std::size_t>(socketName.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketName.constData(), static_cast<std::size_t>(socketName.size()));
    const int socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socketFd, 0);
    ASSERT_EQ(::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    struct Case {
        QString path;
        mode_t type;
        int systemError;
    };
    const Case cases[] = {
        {fifo, S_IFIFO, 0},
        {folder, S_IFDIR, EISDIR},
        {socketPath, S_IFSOCK, 0},
        {QStringLiteral("/dev/null"), S_IFCHR, 0},
    };
    for (const Case& c : cases) {
        const SaveResult result = write(c.path, m_bytes);
        EXPECT_EQ(result.status, JpegStatus::CannotWrite) << qPrintable(c.path);
        EXPECT_EQ(result.fault, SaveFault::NotAFile) << qPrintable(c.path);
        EXPECT_EQ(result.systemError, c.systemError) << qPrintable(c.path);
        EXPECT_TRUE(result.reason().contains(QStringLiteral("pipe")) == (c.type == S_IFIFO)) << qPrintable(c.path);
        EXPECT_FALSE(result.reason().isEmpty()) << qPrintable(c.path);
        EXPECT_EQ(typeOf(c.path), c.type) << qPrintable(c.path);
    }
    ::close(socketFd);
    EXPECT_TRUE(QDir(folder).isEmpty());
    EXPECT_EQ(entries(),
              (QStringList{QStringLiteral("fifo.jpg"), QStringLiteral("folder.jpg"), QStringLiteral("socket.jpg")}));
}

// A write that fails halfway (here: past the process's file size limit) leaves
// the earlier file whole and no temporary behind, and says why.
TEST_P(AtomicFile, WriteFailingHalfwayLeavesTheEarlierFileWhole) {
    const QString target = path(QStringLiteral("photo.jpg"));
    writeFile(target, QByteArrayLiteral("earlier contents"));
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{4096, before.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const SaveResult result = write(target, QByteArray(100000, 'y'));
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(result.status, JpegStatus::CannotWrite);
    EXPECT_EQ(result.fault, SaveFault::System);
    EXPECT_EQ(result.systemError, EFBIG);
    EXPECT_EQ(readAll(target), QByteArrayLiteral("earlier contents"));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("photo.jpg")});
}

TEST_P(AtomicFile, FolderThatWentAwayIsTheFolderFault) {
    const QString gone = path(QStringLiteral("gone"));
    ASSERT_TRUE(QDir().mkpath(gone));
    ASSERT_TRUE(QDir(gone).removeRecursively());
    const SaveResult result = write(gone + QStringLiteral("/x.jpg"), m_bytes);
    EXPECT_EQ(result.status, JpegStatus::CannotWrite);
    EXPECT_TRUE(result.folderAtFault());
    EXPECT_EQ(result.systemError, ENOENT);
}

INSTANTIATE_TEST_SUITE_P(Temporary, AtomicFile,
                         ::testing::Values(TemporaryKind::UnnamedWherePossible, TemporaryKind::Named),
                         [](const auto& param) { return kindName(param.param); });

constexpr qsizetype kChildFileSize = 128 * 1024 * 1024;

// The child half of the test below: writes a large file until it is killed.
TEST(AtomicFileChild, WritesUntilKilled) {
    const QByteArray target = qgetenv("OMBRELLE_ATOMIC_CHILD_TARGET");
    if (target.isEmpty()) GTEST_SKIP() << "runs only as the child of WriterKilledHalfway";
    const TemporaryKind kind =
        qgetenv("OMBRELLE_ATOMIC_CHILD_KIND") == "named" ? TemporaryKind::Named : TemporaryKind::UnnamedWherePossible;
    const QByteArray bytes(kChildFileSize, 'z');
    std::fputs("writing\n", stdout);
    std::fflush(stdout);
    for (;;) WriteFileAtomically(QFile::decodeName(target), bytes, kind);
}

// A writer killed while it writes: with the unnamed temporary nothing but
// the finished file can ever be seen; the named one is left behind (which is
// why it is only the fallback). The verdict is drawn only from runs that were
// killed before the first file was complete.
TEST(AtomicFileKilled, UnnamedTemporaryLeavesNothingBehind) {
    struct Case {
        const char* kind;
        bool leavesATemporary;
    };
    for (const Case c : {Case{"unnamed", false}, Case{"named", true}}) {
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString target = folder.filePath(QStringLiteral("big.jpg"));
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("OMBRELLE_ATOMIC_CHILD_TARGET"), target);
        environment.insert(QStringLiteral("OMBRELLE_ATOMIC_CHILD_KIND"), QLatin1String(c.kind));
        child.setProcessEnvironment(environment);
        // The child's own temporary folders, left by the kill, go with this one.
        QTemporaryDir childHome;
        ASSERT_TRUE(childHome.isValid());
        child.setWorkingDirectory(childHome.path());
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=AtomicFileChild.WritesUntilKilled")});
        ASSERT_TRUE(child.waitForStarted());
        // Past the test framework's own lines, up to the child's word that it begins.
        bool writing = false;
        while (!writing) {
            while (!writing && child.canReadLine()) writing = child.readLine().trimmed() == "writing";
            if (!writing) {
                ASSERT_TRUE(child.waitForReadyRead(60'000)) << "the child never began";
            }
        }
        ::usleep(20'000);
        child.kill();
        ASSERT_TRUE(child.waitForFinished(60'000));

        const QStringList left =
            QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        if (left.contains(QStringLiteral("big.jpg"))) {
            EXPECT_EQ(QFileInfo(target).size(), kChildFileSize) << c.kind << ": a partial file at the name";
            continue;  // the first file was finished before the kill: nothing to judge
        }
        if (c.leavesATemporary) {
            EXPECT_EQ(left.size(), 1) << c.kind;
        } else {
            EXPECT_TRUE(left.isEmpty()) << c.kind << ": " << qPrintable(left.join(QLatin1Char(' ')));
        }
    }
}

}  // namespace
