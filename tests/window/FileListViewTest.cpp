// The file list's rows and column: positions, duplicates, removal, clearing,
// selection, and the scrolling that appending must not do.
#include "fakes/WindowFixture.h"
#include "window/FileListView.h"

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Each test gets its own list with its one column already added; tests that look at where rows are
// drawn call show() first, because FileRowAt and FileRowRect need an exposed, laid-out view.
class FileListViewTest : public ::testing::Test {
protected:
    std::unique_ptr<FileListView> list = std::make_unique<FileListView>();

    void SetUp() override {
        list->resize(520, 169);
        list->addColumn(QStringLiteral("GIF File(s)"));
        list->setColumnWidthInTwips(7000);
    }

    void show() {
        list->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list.get()));
    }

    // Row n holds "/pics/n.gif", so after a removal a text check shows which rows moved up.
    void appendNumbered(int count) {
        for (int i = 1; i <= count; ++i) list->AppendFileRow(QStringLiteral("/pics/%1.gif").arg(i));
    }

    QStringList rows() const { return RowTexts(*list); }

    // The row under a point just inside the viewport's top-left corner is the first visible row;
    // value_or(0) turns "no row there", as on an empty list, into 0, which no row can equal
    // because rows count from 1.
    int topRow() const { return list->FileRowAt(QPoint(4, 1)).value_or(0); }
};

TEST_F(FileListViewTest, RowsAreTextsByPositionDuplicatesIncluded) {
    EXPECT_EQ(list->FileRowCount(), 0);
    list->AppendFileRow(QStringLiteral("/a/one.gif"));
    list->AppendFileRow(QStringLiteral("/a/two.gif"));
    list->AppendFileRow(QStringLiteral("/a/one.gif"));
    list->AppendFileRow(QStringLiteral("/a/four.gif"));
    EXPECT_EQ(rows(), (QStringList{"/a/one.gif", "/a/two.gif", "/a/one.gif", "/a/four.gif"}));

    list->RemoveFileRow(2);  // the rows after it move up
    EXPECT_EQ(rows(), (QStringList{"/a/one.gif", "/a/one.gif", "/a/four.gif"}));
    // Positions are 1-based: after row 2 goes the rows are one, one, four, so removing 3 drops
    // four and removing 1 drops the first duplicate.
    list->RemoveFileRow(3);
    list->RemoveFileRow(1);
    EXPECT_EQ(rows(), QStringList{"/a/one.gif"});

    list->ClearFileRows();
    EXPECT_EQ(list->FileRowCount(), 0);
    list->ClearFileRows();  // clearing an empty list is harmless
    EXPECT_EQ(list->FileRowCount(), 0);
}

TEST_F(FileListViewTest, OneSelectedRowThatFollowsRemovals) {
    appendNumbered(5);
    EXPECT_EQ(list->SelectedFileRow(), std::nullopt);
    list->SelectFileRow(2);
    list->SelectFileRow(4);  // replaces the selection
    EXPECT_EQ(list->SelectedFileRow(), 4);
    list->RemoveFileRow(1);
    EXPECT_EQ(list->SelectedFileRow(), 3);  // the same row, one place up
    EXPECT_EQ(list->FileRowText(3), QStringLiteral("/pics/4.gif"));
    // Removing the selected row passes the selection to the row that takes its
    // place, so Delete pressed again goes on down the list.
    list->RemoveFileRow(3);
    EXPECT_EQ(list->SelectedFileRow(), 3);
    EXPECT_EQ(list->FileRowText(3), QStringLiteral("/pics/5.gif"));
    list->RemoveFileRow(3);  // the last row: the one above it is selected
    EXPECT_EQ(list->SelectedFileRow(), 2);
    list->SelectFileRow(1);
    // Clearing leaves no selection rather than a row number past the end.
    list->ClearFileRows();
    EXPECT_EQ(list->SelectedFileRow(), std::nullopt);
}

TEST_F(FileListViewTest, ARowReferenceFollowsItsRowAndDiesWithIt) {
    appendNumbered(4);
    // The reference moves with its row: row 3 becomes row 2 once row 1 goes, and an append below
    // it leaves it alone. Removing that row or clearing the list makes FileRowPosition return
    // nullopt.
    const QPersistentModelIndex third = list->FileRowReference(3);
    list->RemoveFileRow(1);
    EXPECT_EQ(list->FileRowPosition(third), 2);
    list->AppendFileRow(QStringLiteral("/pics/5.gif"));
    EXPECT_EQ(list->FileRowPosition(third), 2);
    list->RemoveFileRow(2);
    EXPECT_EQ(list->FileRowPosition(third), std::nullopt);

    const QPersistentModelIndex first = list->FileRowReference(1);
    list->ClearFileRows();
    EXPECT_EQ(list->FileRowPosition(first), std::nullopt);
}

TEST_F(FileListViewTest, AppendingNeverScrolls) {
    show();
    appendNumbered(40);
    QApplication::processEvents();
    EXPECT_EQ(topRow(), 1);
    for (int i = 0; i < 30; ++i) list->AppendFileRow(QStringLiteral("/more/%1.gif").arg(i));
    QApplication::processEvents();
    EXPECT_EQ(topRow(), 1);

    // Nor when a row is selected or the list is scrolled elsewhere.
    list->SelectFileRow(3);
    list->verticalScrollBar()->setValue(10);
    QApplication::processEvents();
    const int top = topRow();
    // Makes sure the view really scrolled, so the equality after the appends does not pass
    // trivially.
    ASSERT_GT(top, 1);
    for (int i = 0; i < 30; ++i) list->AppendFileRow(QStringLiteral("/later/%1.gif").arg(i));
    QApplication::processEvents();
    EXPECT_EQ(topRow(), top);
    EXPECT_EQ(list->SelectedFileRow(), 3);
}

TEST_F(FileListViewTest, SelectingDoesNotScrollAndShowingARowKeepsTheSidewaysPosition) {
    show();
    appendNumbered(60);
    list->setColumnWidth(0, 2000);  // the user widened the column past the list
    QApplication::processEvents();
    // Makes sure the widened column gives the scroll bar room for 300, so setValue(300) is not
    // clamped.
    ASSERT_GT(list->horizontalScrollBar()->maximum(), 300);
    list->horizontalScrollBar()->setValue(300);

    list->SelectFileRow(50);
    QApplication::processEvents();
    EXPECT_EQ(topRow(), 1);

    list->ScrollFileRowIntoView(50);
    QApplication::processEvents();
    const QRect row = list->FileRowRect(50);
    // A one-pixel strip at x 0 over the row's height tests only that the row is visible
    // vertically, whatever the sideways offset.
    EXPECT_TRUE(list->viewport()->rect().contains(QRect(0, row.top(), 1, row.height())));
    EXPECT_EQ(list->horizontalScrollBar()->value(), 300);

    // The keyboard's own scrolling keeps it too.
    list->setFocus();
    // Home makes the first row current, so the view scrolls back up while the sideways position
    // stays at 300.
    QTest::keyClick(list.get(), Qt::Key_Home);
    QApplication::processEvents();
    EXPECT_EQ(topRow(), 1);
    EXPECT_EQ(list->horizontalScrollBar()->value(), 300);
}

TEST_F(FileListViewTest, OnlyPointsOverARowNameOne) {
    show();
    appendNumbered(3);
    QApplication::processEvents();
    const QRect second = list->FileRowRect(2);
    EXPECT_EQ(list->FileRowAt(second.center()), 2);
    // Points outside every row give nullopt, never the nearest row.
    EXPECT_EQ(list->FileRowAt(QPoint(4, list->FileRowRect(3).bottom() + 5)), std::nullopt);  // below the rows
    EXPECT_EQ(list->FileRowAt(QPoint(4, -3)), std::nullopt);                                 // over the header
    // The 467-pixel column is narrower than the 520-pixel list, so 10 pixels past its edge is
    // still inside the viewport.
    EXPECT_EQ(list->FileRowAt(QPoint(list->columnWidth(0) + 10, second.center().y())), std::nullopt);
}

TEST_F(FileListViewTest, TheColumnComesAtStartUpAndItsHeaderIgnoresClicks) {
    // Built outside the fixture, so it has no column until one is added; 7000 twips is expected to
    // come out as 467 pixels.
    FileListView fresh;
    EXPECT_EQ(fresh.columnCount(), 0);
    fresh.addColumn(QStringLiteral("GIF File(s)"));
    fresh.setColumnWidthInTwips(7000);
    EXPECT_EQ(fresh.columnCount(), 1);
    EXPECT_EQ(fresh.columnHeader(), QStringLiteral("GIF File(s)"));
    EXPECT_EQ(fresh.columnWidth(0), 467);

    show();
    list->AppendFileRow(QStringLiteral("/b.gif"));
    list->AppendFileRow(QStringLiteral("/a.gif"));
    QApplication::processEvents();
    QHeaderView* header = list->horizontalHeader();
    // The click lands near the header's left edge, over the column title.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(20, header->height() / 2));
    EXPECT_EQ(rows(), (QStringList{"/b.gif", "/a.gif"}));  // no sorting
    EXPECT_EQ(list->SelectedFileRow(), std::nullopt);      // no selection of the column
}

TEST_F(FileListViewTest, AHundredThousandRowsStayInOrder) {
    // Removing row 50000 moves every later row up one place: row 50000 then holds /pics/50001.gif,
    // and the last row, 99999, holds /pics/100000.gif.
    appendNumbered(100000);
    ASSERT_EQ(list->FileRowCount(), 100000);
    list->RemoveFileRow(50000);
    EXPECT_EQ(list->FileRowCount(), 99999);
    EXPECT_EQ(list->FileRowText(49999), QStringLiteral("/pics/49999.gif"));
    EXPECT_EQ(list->FileRowText(50000), QStringLiteral("/pics/50001.gif"));
    EXPECT_EQ(list->FileRowText(99999), QStringLiteral("/pics/100000.gif"));
    list->ClearFileRows();
    EXPECT_EQ(list->FileRowCount(), 0);
}

}  // namespace
