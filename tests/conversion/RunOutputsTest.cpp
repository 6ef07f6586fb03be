// What a run may not write over, whatever way the paths are spelled: its own
// source, another listed source, a result already written from another
// source; and that the same source listed twice may write its output again.
#include "ConverterFixtures.h"
#include "conversion/FailureWords.h"
#include "conversion/RunOutputs.h"
#include "files/AtomicFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

TEST(RunOutputs, RefusesSourcesAndEarlierResultsHoweverSpelled) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const auto at = [&](const QString& name) { return root.filePath(name); };
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("a")) && QDir(root.path()).mkpath(QStringLiteral("out")));
    ASSERT_TRUE(QFile::link(at(QStringLiteral("out")), at(QStringLiteral("also-out"))));
    WriteFile(at(QStringLiteral("a/x.gif")), "x");
    WriteFile(at(QStringLiteral("a/y.gif")), "y");
    WriteFile(at(QStringLiteral("a/photo.jpg")), "photo");

    RunOutputs outputs;
    for (const char* source : {"a/x.gif", "a/y.gif", "a/photo.jpg"}) outputs.listSource(at(QLatin1String(source)));
    ASSERT_FALSE(outputs.refusal(at(QStringLiteral("a/x.gif")), at(QStringLiteral("out/x.jpg"))));
    WriteFile(at(QStringLiteral("out/x.jpg")), "result");
    outputs.written(at(QStringLiteral("a/x.gif")), at(QStringLiteral("out/x.jpg")));

    struct Case {
        const char* source;
        const char* output;
        std::optional<RowFault> fault;
        const char* other;
    };
    const Case cases[] = {
        {"a/y.gif", "out/x.jpg", RowFault::AlreadyWritten, "a/x.gif"},
        {"a/y.gif", "also-out/x.jpg", RowFault::AlreadyWritten, "a/x.gif"},  // the same folder through a link
        {"a/y.gif", "out/../out/x.jpg", RowFault::AlreadyWritten, "a/x.gif"},
        {"a/x.gif", "also-out/x.jpg", std::nullopt, ""},  // the same source again
        {"a/../a/x.gif", "out/x.jpg", std::nullopt, ""},  // the same source, spelled otherwise
        {"a/x.gif", "a/photo.jpg", RowFault::ListedSource, "a/photo.jpg"},
        {"a/photo.jpg", "a/photo.jpg", RowFault::OwnSource, ""},
        {"a/y.gif", "out/y.jpg", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const auto refused = outputs.refusal(at(QLatin1String(c.source)), at(QLatin1String(c.output)));
        ASSERT_EQ(refused.has_value(), c.fault.has_value()) << c.source << " -> " << c.output;
        if (!refused) continue;
        EXPECT_EQ(refused->fault, *c.fault) << c.source << " -> " << c.output;
        EXPECT_EQ(refused->path, at(QLatin1String(c.output)));
        if (*c.other) {
            EXPECT_EQ(refused->other, at(QLatin1String(c.other))) << c.source << " -> " << c.output;
        }
    }
    EXPECT_EQ(DescribeRowFailure(*outputs.refusal(at(QStringLiteral("a/y.gif")), at(QStringLiteral("out/x.jpg")))),
              QStringLiteral("x.jpg was already written in this run from ") + at(QStringLiteral("a/x.gif")));
    EXPECT_TRUE(outputs.flush().isEmpty());
}

// A listed path that named nothing is no source, even once a result of the
// run stands there; a source listed during the run is one from then on.
TEST(RunOutputs, SourcesAreTheFilesThatWereThere) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const auto at = [&](const char* name) { return root.filePath(QLatin1String(name)); };
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("a")) && QDir(root.path()).mkpath(QStringLiteral("out")));
    WriteFile(at("a/x.gif"), "x");
    WriteFile(at("a/y.gif"), "y");

    RunOutputs outputs;
    for (const char* source : {"a/x.gif", "a/y.gif", "out/x.jpg"}) outputs.listSource(at(source));
    ASSERT_FALSE(outputs.refusal(at("a/x.gif"), at("out/x.jpg")));
    ASSERT_TRUE(outputs.writeFile(at("out/x.jpg"), "result").ok());
    outputs.written(at("a/x.gif"), at("out/x.jpg"));

    const auto again = outputs.refusal(at("a/y.gif"), at("out/x.jpg"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->fault, RowFault::AlreadyWritten);
    EXPECT_EQ(again->other, at("a/x.gif"));
    EXPECT_FALSE(outputs.refusal(at("a/x.gif"), at("out/x.jpg")));

    WriteFile(at("a/late.jpg"), "late");
    outputs.listSource(at("a/late.jpg"));
    const auto late = outputs.refusal(at("a/y.gif"), at("a/late.jpg"));
    ASSERT_TRUE(late);
    EXPECT_EQ(late->fault, RowFault::ListedSource);
    EXPECT_EQ(ReadFile(at("a/late.jpg")), "late");
}

// Rows into one folder share its open descriptor; the descriptor never sends
// a result anywhere but where its path says once the folder has been removed,
// and a folder that cannot take it fails as a write by path does.
TEST(RunOutputs, WritesEachResultWhereItsPathSaysFromRowToRow) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString out = root.filePath(QStringLiteral("out"));
    const QString other = root.filePath(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkpath(out) && QDir().mkpath(other));

    RunOutputs outputs;
    ASSERT_TRUE(outputs.writeFile(out + QStringLiteral("/1.jpg"), "one").ok());
    ASSERT_TRUE(outputs.writeFile(out + QStringLiteral("/2.jpg"), "two").ok());
    ASSERT_TRUE(outputs.writeFile(other + QStringLiteral("/3.jpg"), "three").ok());
    ASSERT_TRUE(outputs.writeFile(out + QStringLiteral("/4.jpg"), "four").ok());
    EXPECT_EQ(ReadFile(out + QStringLiteral("/2.jpg")), "two");
    EXPECT_EQ(ReadFile(other + QStringLiteral("/3.jpg")), "three");
    EXPECT_EQ(ReadFile(out + QStringLiteral("/4.jpg")), "four");

    // The folder removed and made again between two rows.
    ASSERT_TRUE(QDir(out).removeRecursively() && QDir().mkpath(out));
    ASSERT_TRUE(outputs.writeFile(out + QStringLiteral("/5.jpg"), "five").ok());
    EXPECT_EQ(ReadFile(out + QStringLiteral("/5.jpg")), "five");

    // Removed for good: the failure a write by path gives, nothing left behind.
    ASSERT_TRUE(QDir(out).removeRecursively());
    const SaveResult gone = outputs.writeFile(out + QStringLiteral("/6.jpg"), "six");
    EXPECT_FALSE(gone.ok());
    EXPECT_EQ(gone.fault, SaveFault::Folder);
    EXPECT_EQ(gone.systemError, ENOENT);
    EXPECT_FALSE(QDir(out).exists());

    // A folder where the output's name is: left alone, as by path, whether
    // the write looks itself or takes what the refusal check saw.
    ASSERT_TRUE(QDir().mkpath(other + QStringLiteral("/7.jpg")));
    const SaveFault byPath = WriteFileAtomically(other + QStringLiteral("/7.jpg"), "seven").fault;
    EXPECT_EQ(byPath, SaveFault::NotAFile);
    const SaveResult folder = outputs.writeFile(other + QStringLiteral("/7.jpg"), "seven");
    EXPECT_EQ(folder.fault, byPath);
    EXPECT_FALSE(outputs.refusal(other + QStringLiteral("/1.gif"), other + QStringLiteral("/7.jpg")));
    EXPECT_EQ(outputs.writeFile(other + QStringLiteral("/7.jpg"), "seven").fault, byPath);
    EXPECT_TRUE(QFileInfo(other + QStringLiteral("/7.jpg")).isDir());

    // An earlier result replaced after the check: the new one takes its place
    // and its permissions.
    ASSERT_TRUE(QFile::setPermissions(other + QStringLiteral("/3.jpg"), QFile::ReadOwner | QFile::WriteOwner));
    const QFile::Permissions before = QFile::permissions(other + QStringLiteral("/3.jpg"));
    EXPECT_FALSE(outputs.refusal(other + QStringLiteral("/1.gif"), other + QStringLiteral("/3.jpg")));
    ASSERT_TRUE(outputs.writeFile(other + QStringLiteral("/3.jpg"), "three again").ok());
    EXPECT_EQ(ReadFile(other + QStringLiteral("/3.jpg")), "three again");
    EXPECT_EQ(QFile::permissions(other + QStringLiteral("/3.jpg")), before);
}

// Below the output root every folder is held open from the root down, never
// gone through by a link: a folder swapped for a link to elsewhere, between
// two rows or while a result is being written (the swap made at the last
// moment through the hook that is asked before the name is taken), is a
// failure of the rows that would go there, and nothing lands elsewhere.
TEST(RunOutputs, AFolderSwappedForALinkIsNeverWrittenThrough) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const auto at = [&](const QString& name) { return root.filePath(name); };
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("out"))) && QDir().mkpath(at(QStringLiteral("elsewhere"))));
    const auto swap = [&](const QString& folder) {
        EXPECT_TRUE(
            QFile::rename(at(QStringLiteral("out/")) + folder, at(QStringLiteral("elsewhere/moved-")) + folder));
        EXPECT_TRUE(QFile::link(at(QStringLiteral("elsewhere")), at(QStringLiteral("out/")) + folder));
    };
    struct Case {
        const char* folder;
        bool whileWriting;  // swapped inside the write, else between rows
    };
    for (const Case c : {Case{"a", false}, Case{"b/c", true}}) {
        const QString folder = QLatin1String(c.folder);
        const QString top = folder.section(u'/', 0, 0);
        // The swap inside the write comes through the writer's last word
        // before a name is taken, armed once the first row is in place.
        bool armed = false;
        bool swapped = false;
        BeforePlacing racing;
        if (c.whileWriting)
            racing = [&](int, const QByteArray&, const NameLookup&) {
                if (armed && !swapped) {
                    swap(top);
                    swapped = true;
                }
                return SaveResult{};
            };
        RunOutputs outputs(at(QStringLiteral("out")), racing);
        ASSERT_TRUE(outputs.writeFile(at(QStringLiteral("out/%1/1.jpg").arg(folder)), "one").ok());
        EXPECT_EQ(ReadFile(at(QStringLiteral("out/%1/1.jpg").arg(folder))), "one");
        if (c.whileWriting)
            armed = true;
        else
            swap(top);
        const SaveResult second = outputs.writeFile(at(QStringLiteral("out/%1/2.jpg").arg(folder)), "two");
        EXPECT_EQ(swapped, c.whileWriting) << c.folder;
        EXPECT_FALSE(second.ok()) << c.folder;
        EXPECT_EQ(second.fault, SaveFault::Folder) << c.folder;
        EXPECT_FALSE(second.reason().isEmpty());
        QDirIterator written(at(QStringLiteral("elsewhere")), {QStringLiteral("2.jpg")}, QDir::Files | QDir::Hidden,
                             QDirIterator::Subdirectories);
        EXPECT_FALSE(written.hasNext()) << "written outside the output folder: " << written.next().toStdString();
        QFile::remove(at(QStringLiteral("out/")) + top);
    }
}

}  // namespace
