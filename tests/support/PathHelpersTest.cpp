// The path helpers on their edge cases, once with "\" and once with "/" as the
// separator: the cases are written with "\" and translated for the other run.
#include "support/Failure.h"
#include "support/PathHelpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// An input and its expected result, both written with "\" as the separator.
struct TextCase {
    const char* input;
    const char* expected;
};

// Parameterised on the separator character, so each TEST_P below runs once with "\" and once with
// "/".
class SeparatorTest : public ::testing::TestWithParam<QChar> {
protected:
    QChar sep() const { return GetParam(); }
    // Every backslash becomes the separator under test. In the slash run "\\server" becomes
    // "//server"; in the backslash run the text is unchanged.
    QString withSep(const char* text) const {
        QString result = QString::fromUtf8(text);
        result.replace(QLatin1Char('\\'), sep());
        return result;
    }
    // The helper gets the translated input and is compared with the translated expectation. The
    // raw input is printed on failure so the case can be found in either run.
    template <class Helper>
    void expectCases(Helper helper, std::initializer_list<TextCase> cases) const {
        for (const TextCase& c : cases)
            EXPECT_EQ(helper(withSep(c.input)), withSep(c.expected)) << "input: " << c.input;
    }
};

// The folder keeps everything up to and including the last separator. Without a separator it is
// empty, and a path that already ends in one comes back whole, including a network path's share
// part.
TEST_P(SeparatorTest, GetFolderOfPathKeepsTheLastSeparator) {
    expectCases([&](const QString& path) { return GetFolderOfPath(path, sep()); },
                {{"C:\\dir\\a.gif", "C:\\dir\\"},
                 {"a.gif", ""},
                 {"C:\\dir\\", "C:\\dir\\"},
                 {"", ""},
                 {"\\", "\\"},
                 {"\\\\server\\share\\x.gif", "\\\\server\\share\\"}});
}

// A trailing separator gives an empty name, and a lone leading separator is dropped ("\a" gives
// "a").
TEST_P(SeparatorTest, GetFileNameOfPathTakesWhatFollowsTheLastSeparator) {
    expectCases([&](const QString& path) { return GetFileNameOfPath(path, sep()); },
                {{"C:\\dir\\a.gif", "a.gif"}, {"a.gif", "a.gif"}, {"C:\\dir\\", ""}, {"", ""}, {"\\a", "a"}});
}

// Inside a path each pair of separators becomes one and a leftover single stays: three become two,
// four become two, five become three. At the start a single separator stays, and a run of two,
// four or five becomes two, keeping a network start.
TEST_P(SeparatorTest, CollapseBackslashesPairsLeftToRightAndKeepsARootOrNetworkStart) {
    expectCases([&](const QString& path) { return CollapseBackslashes(path, sep()); },
                {{"C:\\dir\\\\a.jpg", "C:\\dir\\a.jpg"},
                 {"\\\\server\\share\\\\a.gif", "\\\\server\\share\\a.gif"},
                 {"\\dir\\a.gif", "\\dir\\a.gif"},
                 {"\\dir\\\\a.gif", "\\dir\\a.gif"},
                 {"\\\\\\\\\\dir", "\\\\dir"},
                 {"\\", "\\"},
                 {"\\\\", "\\\\"},
                 {"\\\\\\\\", "\\\\"},
                 {"", ""},
                 {"a\\\\\\b", "a\\\\b"},
                 {"a\\\\\\\\b", "a\\\\b"},
                 {"a\\\\\\\\\\b", "a\\\\\\b"},
                 {"D:\\\\a.gif", "D:\\a.gif"},
                 {"no separators", "no separators"}});
}

// With 32767 characters before it, the separator sits at position 32767 and GetFolderOfPath throws
// Overflow. With 32766 characters before it, the folder (characters plus separator) is 32767 long
// and fits.
TEST_P(SeparatorTest, PositionsBeyond32767Overflow) {
    const QString longFolder = QString(32767, QLatin1Char('a')) + sep() + QStringLiteral("b.gif");
    try {
        GetFolderOfPath(longFolder, sep());
        FAIL() << "no overflow";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.code(), FailureCode::Overflow);
    }
    const QString lastFitting = QString(32766, QLatin1Char('a')) + sep() + QStringLiteral("b.gif");
    EXPECT_EQ(GetFolderOfPath(lastFitting, sep()).size(), 32767);
    // The file name helpers hold no position and never overflow.
    EXPECT_EQ(GetFileNameOfPath(longFolder, sep()), QStringLiteral("b.gif"));
    EXPECT_EQ(CollapseBackslashes(longFolder, sep()), longFolder);
}

// The name generator gives the two instantiations readable suffixes, "Backslash" and "Slash",
// instead of parameter indices.
INSTANTIATE_TEST_SUITE_P(BothSeparators, SeparatorTest, ::testing::Values(QLatin1Char('\\'), QLatin1Char('/')),
                         [](const ::testing::TestParamInfo<QChar>& param) {
                             return param.param == QLatin1Char('/') ? std::string("Slash") : std::string("Backslash");
                         });

// Only the last full stop and what follows go: ".gif" stays whole, "..gif" keeps ".", a trailing
// "a." loses its full stop, and an upper-case extension is removed like a lower-case one.
TEST(StripExtension, RemovesOnlyTheLastExtension) {
    const TextCase cases[] = {{"a.gif", "a"}, {"a.b.gif", "a.b"}, {"noext", "noext"}, {".gif", ".gif"},
                              {"", ""},       {"a.", "a"},        {"..gif", "."},     {"a b.GIF", "a b"}};
    for (const TextCase& c : cases)
        EXPECT_EQ(StripExtension(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
}

// 32767 leading characters put the full stop at position 32767, which throws. At 32766 it fits,
// and the stem is exactly 32766 long.
TEST(StripExtension, AFullStopBeyond32767Overflows) {
    EXPECT_THROW(StripExtension(QString(32767, QLatin1Char('a')) + QStringLiteral(".gif")), Failure);
    EXPECT_EQ(StripExtension(QString(32766, QLatin1Char('a')) + QStringLiteral(".gif")).size(), 32766);
}

// Each test gets its own temporary folder, removed with the fixture; path() names a file inside
// it.
class FileHelpers : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    void write(const QString& name, const QByteArray& bytes) const {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray read(const QString& name) const {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// FolderExists is true only for folders, with or without a trailing slash. FileExists is true for
// both the file and the folder. An empty path, a path through a file, and a missing non-ASCII name
// give false for both.
TEST_F(FileHelpers, ExistenceTests) {
    write(QStringLiteral("a.gif"), "x");
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    struct Case {
        QString path;
        bool folder;
        bool exists;
    };
    const Case cases[] = {{path(QStringLiteral("a.gif")), false, true},
                          {path(QStringLiteral("sub")), true, true},
                          {path(QStringLiteral("sub/")), true, true},
                          {path(QStringLiteral("missing")), false, false},
                          {QString(), false, false},
                          {path(QStringLiteral("a.gif/x")), false, false},
                          {path(QStringLiteral("ünïcödé")), false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(FolderExists(c.path), c.folder) << c.path.toStdString();
        EXPECT_EQ(FileExists(c.path), c.exists) << c.path.toStdString();
    }
}

// A file whose permissions are owner-read only is still removed. A missing file, an empty path and
// a folder raise nothing, and the folder is left in place.
TEST_F(FileHelpers, DeleteFileQuietlyNeverFails) {
    write(QStringLiteral("plain"), "x");
    write(QStringLiteral("readonly"), "x");
    QFile::setPermissions(path(QStringLiteral("readonly")), QFileDevice::ReadOwner);

    DeleteFileQuietly(path(QStringLiteral("plain")));
    DeleteFileQuietly(path(QStringLiteral("readonly")));
    EXPECT_FALSE(FileExists(path(QStringLiteral("plain"))));
    EXPECT_FALSE(FileExists(path(QStringLiteral("readonly"))));

    EXPECT_NO_THROW(DeleteFileQuietly(path(QStringLiteral("missing"))));
    EXPECT_NO_THROW(DeleteFileQuietly(QString()));
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    EXPECT_NO_THROW(DeleteFileQuietly(path(QStringLiteral("folder"))));
    EXPECT_TRUE(FolderExists(path(QStringLiteral("folder"))));
}

// Unlike the quiet variant, a failed deletion of a missing file surfaces as a Failure.
TEST_F(FileHelpers, DeleteFileForcedPassesFailuresOn) {
    EXPECT_THROW(DeleteFileForced(path(QStringLiteral("missing"))), Failure);
}

}  // namespace
