// Listing the files of one folder and the tests applied to names and paths:
// pattern matching, existing files, unsafe folder names, attribute values and
// the failure codes of unreadable folders.
#include "adding/FileListing.h"
#include "adding/FolderSystem.h"

#include "FolderTestTree.h"

#include <sys/stat.h>
#include <cerrno>

namespace {

// "*" also matches nothing, so ".gif" and "" match. "?" takes exactly one character. "*.*" matches
// "noext", so no dot is needed. Case is ignored beyond ASCII too, as in "Ünï" against "ü".
TEST(MatchesPattern, WildcardsWithoutRegardToCase) {
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    };
    const Case cases[] = {
        {"a.gif", "*.gif", true},  {"B.GIF", "*.gif", true},  {"x.Gif", "*.GIF", true},    {"a.gifx", "*.gif", false},
        {"a.jpg", "*.gif", false}, {".gif", "*.gif", true},   {"gif", "*.gif", false},     {"a.b.gif", "*.gif", true},
        {"noext", "*.*", true},    {"", "*", true},           {"ab.gif", "?b.gif", true},  {"b.gif", "?b.gif", false},
        {"aXbXc", "a*b*c", true},  {"aXbXd", "a*b*c", false}, {"Ünï.GIF", "ü*.gif", true}, {"a.gif", "a.gif", true},
        {"a.gi", "a.gif", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesPattern(QString::fromUtf8(c.name), QString::fromUtf8(c.pattern)), c.matches)
            << c.name << " ~ " << c.pattern;
}

// Codes below 32, 127 through 159, and "?" are unsafe. 32, 126, 160 and higher, including a
// character outside the basic plane, are safe.
TEST(HasUnsafeCharacters, RefusesControlCodesAndQuestionMarks) {
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("plain"), false},
        {QString(), false},
        {QStringLiteral("tab\there"), true},
        {QString(QChar(31)), true},
        {QString(QChar(32)), false},
        {QString(QChar(126)), false},
        {QString(QChar(127)), true},
        {QString(QChar(128)), true},
        {QString(QChar(159)), true},
        {QString(QChar(160)), false},
        {QStringLiteral("what?"), true},
        {QStringLiteral("Фото 写真 ÿ"), false},
        {QString::fromUcs4(U"emoji \U0001F600"), false},
    };
    for (const auto& [name, unsafe] : cases) EXPECT_EQ(HasUnsafeCharacters(name), unsafe) << name.toStdString();
}

// Links are followed to their target: a link to a file counts and a link to a folder does not. A
// dangling link, a folder, a missing path and an empty path all give false.
TEST(IsExistingFile, OnlyRegularFilesLinksFollowed) {
    TestTree tree;
    tree.file(QStringLiteral("a.gif"));
    tree.folder(QStringLiteral("sub"));
    tree.link(QStringLiteral("to-file"), tree.path(QStringLiteral("a.gif")));
    tree.link(QStringLiteral("to-folder"), tree.path(QStringLiteral("sub")));
    tree.link(QStringLiteral("dangling"), tree.path(QStringLiteral("gone")));
    // A pipe named like a GIF shows that the test goes by the kind of file, not by its name.
    ASSERT_EQ(::mkfifo(QFile::encodeName(tree.path(QStringLiteral("pipe.gif"))).constData(), 0600), 0);

    const std::pair<QString, bool> cases[] = {
        {tree.path(QStringLiteral("a.gif")), true},     {tree.path(QStringLiteral("to-file")), true},
        {tree.path(QStringLiteral("sub")), false},      {tree.path(QStringLiteral("to-folder")), false},
        {tree.path(QStringLiteral("dangling")), false}, {tree.path(QStringLiteral("pipe.gif")), false},
        {tree.path(QStringLiteral("missing")), false},  {QString(), false},
    };
    for (const auto& [path, exists] : cases) EXPECT_EQ(IsExistingFile(path), exists) << path.toStdString();
}

// The folder named "folder.gif" and the pipe are left out of every listing. Hidden and "~" names
// stay, in the order shown. "*.*" gives 6: the five GIFs and notes.txt. A trailing separator on
// the folder changes nothing. A missing folder or a file path gives an empty list, not a failure.
TEST(ListMatchingFiles, NamesOfMatchingFilesHiddenIncludedFoldersLeftOut) {
    TestTree tree;
    for (const char* name : {"b.gif", "A.GIF", ".hidden.gif", "~tmp.gif", "notes.txt", "c.Gif"})
        tree.file(QLatin1String(name));
    tree.folder(QStringLiteral("folder.gif"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(tree.path(QStringLiteral("pipe.gif"))).constData(), 0600), 0);

    const QStringList expected{QStringLiteral(".hidden.gif"), QStringLiteral("A.GIF"), QStringLiteral("b.gif"),
                               QStringLiteral("c.Gif"), QStringLiteral("~tmp.gif")};
    EXPECT_EQ(ListMatchingFiles(tree.root(), QStringLiteral("*.gif")), expected);
    EXPECT_EQ(ListMatchingFiles(tree.root() + kSeparator, QStringLiteral("*.GIF")), expected);
    EXPECT_EQ(ListMatchingFiles(tree.root(), QStringLiteral("*.*")).size(), 6);
    EXPECT_EQ(ListMatchingFiles(tree.root(), QStringLiteral("*.png")), QStringList());
    // A folder that is not there has no files.
    EXPECT_EQ(ListMatchingFiles(tree.path(QStringLiteral("missing")), QStringLiteral("*.*")), QStringList());
    EXPECT_EQ(ListMatchingFiles(tree.path(QStringLiteral("b.gif")), QStringLiteral("*.*")), QStringList());
}

// 130 zero-padded names make name order the same as creation order, so a name lost or repeated
// anywhere in a large folder shows up.
TEST(ListMatchingFiles, ManyFilesInOneFolder) {
    TestTree tree;
    QStringList expected;
    for (int i = 0; i < 130; ++i) {
        const QString name = QStringLiteral("p%1.gif").arg(i, 3, 10, QLatin1Char('0'));
        tree.file(name);
        expected.append(name);
    }
    EXPECT_EQ(ListMatchingFiles(tree.root(), QStringLiteral("*.gif")), expected);
}

// The values add up: a file gives 32 and a folder 16. A name starting with a dot adds 2, as in 34
// and 18. A link adds 1024 to its target's value, as in 1056 = 1024 + 32 and 1040 = 1024 + 16. A
// trailing separator gives the same value.
TEST(FolderSystem, AttributeValuesAsTheWalkCountsThem) {
    TestTree tree;
    tree.file(QStringLiteral("a.gif"));
    tree.file(QStringLiteral(".dot.gif"));
    tree.folder(QStringLiteral("sub"));
    tree.folder(QStringLiteral(".hidden"));
    tree.link(QStringLiteral("to-file"), tree.path(QStringLiteral("a.gif")));
    tree.link(QStringLiteral("to-folder"), tree.path(QStringLiteral("sub")));
    const FolderSystem& system = FolderSystem::real();

    const std::pair<const char*, int> cases[] = {
        {"a.gif", 32},   {".dot.gif", 34},  {"sub", 16},         {"sub/", 16},
        {".hidden", 18}, {"to-file", 1056}, {"to-folder", 1040},
    };
    // Everything here was made by the user running the test, so nothing is read-only.
    for (const auto& [relative, value] : cases)
        EXPECT_EQ(system.attributes(tree.path(QLatin1String(relative))), value) << relative;
    // A link to a folder has the same identity as the folder it points to.
    EXPECT_EQ(system.identity(tree.path(QStringLiteral("to-folder"))),
              system.identity(tree.path(QStringLiteral("sub"))));
    EXPECT_TRUE(system.isRoot(QStringLiteral("/")));
    // A doubled separator still counts as the root.
    EXPECT_TRUE(system.isRoot(QStringLiteral("//")));
    EXPECT_FALSE(system.isRoot(tree.root()));
}

// Links to folders count as subfolders, while a dangling link and a file do not. Names come back
// in the order shown, with ".dot" first and "Фото" last.
TEST(FolderSystem, SubFoldersInNameOrderLinksToFoldersIncluded) {
    TestTree tree;
    for (const char* name : {"b", "A", "c", ".dot", "Фото"}) tree.folder(QString::fromUtf8(name));
    tree.file(QStringLiteral("file.gif"));
    tree.link(QStringLiteral("link"), tree.path(QStringLiteral("b")));
    tree.link(QStringLiteral("dangling"), tree.path(QStringLiteral("gone")));
    EXPECT_EQ(FolderSystem::real().subFolderNames(tree.root()),
              QStringList({QStringLiteral(".dot"), QStringLiteral("A"), QStringLiteral("b"), QStringLiteral("c"),
                           QStringLiteral("link"), QStringLiteral("Фото")}));
}

// Refused access and refused permission both give 70. A missing path and a path that is not a
// folder both give 76. An input/output error gives 75.
TEST(FolderSystem, UnreadableFoldersFailWithTheirCodes) {
    TestTree tree;
    tree.file(QStringLiteral("file"));
    const std::pair<int, int> errors[] = {{EACCES, 70}, {EPERM, 70}, {ENOENT, 76}, {ENOTDIR, 76}, {EIO, 75}};
    for (const auto& [error, code] : errors) EXPECT_EQ(FailureOfErrno(error).code(), code) << error;

    const std::pair<QString, int> folders[] = {{tree.path(QStringLiteral("missing")), 76},
                                               {tree.path(QStringLiteral("file")), 76}};
    // Listing a missing folder or a file throws a Failure with code 76 rather than returning an
    // empty list, unlike ListMatchingFiles.
    for (const auto& [folder, code] : folders) {
        try {
            FolderSystem::real().subFolderNames(folder);
            ADD_FAILURE() << "listed " << folder.toStdString();
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.code(), code) << folder.toStdString();
        }
    }
}

}  // namespace
