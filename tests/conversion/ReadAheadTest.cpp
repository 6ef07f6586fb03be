// Reading ahead on its own: which rows of a plan a worker fetches, and when
// it starts. No threads: the engine asks it under its lock.
#include "ConverterFixtures.h"
#include "conversion/ReadAhead.h"
#include "main/PageCache.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace fixtures;

namespace {

struct PlannedRow {
    explicit PlannedRow(QString rowPath) : path(std::move(rowPath)) {}
    QString path;
    bool waits = true;  // no worker has it yet
    ReadAhead::Row ahead;
};
using Plan = std::vector<std::shared_ptr<PlannedRow>>;

Plan PlanOf(const QStringList& paths) {
    Plan plan;
    for (const QString& path : paths) plan.push_back(std::make_shared<PlannedRow>(path));
    return plan;
}

QStringList PathsOf(const Plan& rows) {
    QStringList paths;
    for (const auto& row : rows) paths << row->path;
    return paths;
}

Plan FetchBehind(ReadAhead& readAhead, const Plan& plan, std::size_t taken) {
    return readAhead.toFetchBehind(plan, *plan.at(taken), [](const PlannedRow& row) { return row.waits; });
}

TEST(ReadAheadTest, RowsFetchedBehindTheWorkersOwnOnceEachWithinTheOpenLimit) {
    const Plan plan = PlanOf({"a", "b", "c", "d", "e", "f"});
    struct Case {
        std::string name;
        bool fromStart;
        int openLimit;
        std::size_t taken;
        QStringList fetched;
    };
    const std::vector<Case> cases = {
        {"off until a file came from the disk", false, 32, 0, {}},
        {"every row behind the taken one", true, 32, 0, {"b", "c", "d", "e", "f"}},
        {"none before the taken one", true, 32, 3, {"e", "f"}},
        {"no more than the open limit", true, 2, 0, {"b", "c"}},
    };
    for (const Case& c : cases) {
        const Plan fresh = PlanOf(PathsOf(plan));
        ReadAhead readAhead(c.fromStart, c.openLimit);
        EXPECT_EQ(PathsOf(FetchBehind(readAhead, fresh, c.taken)), c.fetched) << c.name;
    }

    // Asked once: a second worker behind the first fetches nothing again, and
    // a row a worker already has is not fetched.
    const Plan fresh = PlanOf(PathsOf(plan));
    fresh[2]->waits = false;
    ReadAhead readAhead(true, 32);
    EXPECT_EQ(PathsOf(FetchBehind(readAhead, fresh, 0)), QStringList({"b", "d", "e", "f"}));
    EXPECT_TRUE(FetchBehind(readAhead, fresh, 1).empty());
}

// Files held open ahead count against the limit until their workers take them.
TEST(ReadAheadTest, FilesHeldOpenAheadCountAgainstTheLimit) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QStringList paths;
    for (int i = 0; i < 5; ++i) {
        paths << folder.filePath(QStringLiteral("%1.gif").arg(i));
        CopyFile(TestGif(QStringLiteral("giflib/treescap.gif")), paths.back());
    }
    const Plan plan = PlanOf(paths);
    ReadAhead readAhead(true, 3);
    const Plan first = FetchBehind(readAhead, plan, 0);
    ASSERT_EQ(PathsOf(first), paths.mid(1, 3));
    for (const auto& row : first) row->ahead.keep(ReadAhead::Fetch(row->path));
    // Three files held open: the worker on the second row may open no more.
    EXPECT_TRUE(FetchBehind(readAhead, plan, 1).empty());
    // Its worker takes the second row's file: room for one more.
    EXPECT_NE(plan[1]->ahead.takeFile(), nullptr);
    EXPECT_EQ(PathsOf(FetchBehind(readAhead, plan, 1)), paths.mid(4, 1));

    // A file that cannot be opened is not kept: its worker opens it again.
    PlannedRow missing(folder.filePath(QStringLiteral("missing.gif")));
    missing.ahead.keep(ReadAhead::Fetch(missing.path));
    EXPECT_EQ(missing.ahead.takeFile(), nullptr);
}

// Reading ahead starts once a worker read a file that came from the disk,
// not before; a file read from memory leaves it off.
TEST(ReadAheadTest, StartsOnceAFileCameFromTheDisk) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString warm = folder.filePath(QStringLiteral("warm.gif"));
    const QString cold = folder.filePath(QStringLiteral("cold.gif"));
    CopyFile(TestGif(QStringLiteral("giflib/treescap.gif")), warm);
    CopyFile(TestGif(QStringLiteral("giflib/treescap.gif")), cold);
    ReadAhead readAhead(false, 32);
    {
        PictureFile file(warm);
        ASSERT_TRUE(file.header().size.has_value());
        readAhead.read(file);
        EXPECT_FALSE(readAhead.active()) << "a file read from memory";
    }
    if (!DropFromPageCache(cold)) GTEST_SKIP() << "this file system keeps the file in memory";
    PictureFile file(cold);
    ASSERT_TRUE(file.header().size.has_value());
    readAhead.read(file);
    EXPECT_TRUE(readAhead.active()) << "a file that came from the disk";
}

}  // namespace
