// What the mouse and the keyboard do to the file list in the window: removing
// the selected row, reordering by dragging, the edge scrolling, the pointers.
#include "app/Form1.h"
#include "fakes/FakePlatform.h"
#include "fakes/WindowFixture.h"
#include "window/FileListBehaviour.h"
#include "window/FileListView.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The window is started, shown and exposed before each test, so row rectangles and mouse positions
// map onto a real viewport. The fake pointer starts at y 335, between the scrolling thresholds 305
// and 365 used below, so no edge scrolling happens unless a test moves it.
class FileListBehaviourTest : public StartedWindowTest {
protected:
    void SetUp() override {
        platform.pointerPosition = QPoint(400, 335);  // between the scroll thresholds
        startWindow();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    // qtestMouseButtons is QTest's record of held buttons, shared by all tests, so a press left by
    // a failed assertion would leak into the next test.
    void TearDown() override {
        // A test that stopped half-way leaves no button held for the next one.
        if (list && QTestPrivate::qtestMouseButtons != Qt::NoButton)
            QTest::mouseRelease(list->viewport(), Qt::LeftButton);
    }

    // processEvents lets the view lay out the new rows before their positions are measured.
    void fill(const QStringList& texts) {
        for (const QString& text : texts) list->AppendFileRow(text);
        QApplication::processEvents();
    }

    FileListBehaviour& behaviour() const { return *FileListBehaviour::of(*list); }
    QWidget* viewport() const { return list->viewport(); }
    // Rows are counted from 1 here: FileRowRect(count) is the last row.
    QPoint over(int position) const { return list->FileRowRect(position).center(); }
    QPoint belowTheRows() const {
        const int count = list->FileRowCount();
        // Six pixels under the last row, or y 10 on an empty list, a point that lands on no row.
        const int y = count == 0 ? 10 : list->FileRowRect(count).bottom() + 6;
        return QPoint(10, y);
    }
    // The row under a point just inside the viewport's top-left corner, or 0 if there is none.
    int topRow() const { return list->FileRowAt(QPoint(4, 1)).value_or(0); }

    void press(QPoint at) { QTest::mousePress(viewport(), Qt::LeftButton, {}, at); }
    void moveTo(QPoint at) { QTest::mouseMove(viewport(), at); }
    void release(QPoint at) { QTest::mouseRelease(viewport(), Qt::LeftButton, {}, at); }
    // A move with no button held, sent straight to the viewport; the list must not reorder on it.
    void hoverTo(QPoint at) {
        QMouseEvent move(QEvent::MouseMove, at, viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(viewport(), &move);
    }
    // As the toolkit delivers a double-click: press, release, double-click, release.
    void doubleClick(QPoint at) {
        QTest::mousePress(viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(viewport(), Qt::LeftButton, {}, at);
    }
    // Presses over `from`, moves over each listed row in turn, then releases over the last one;
    // with no moves it is a plain click on `from`.
    void drag(int from, const QList<int>& over_) {
        press(over(from));
        for (const int position : over_) moveTo(over(position));
        release(over(over_.isEmpty() ? from : over_.constLast()));
    }

    // The program folder is where the list looks for drag.ico.
    void writeProgramFile(const QString& name, const QByteArray& bytes) {
        QFile file(programFolder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
};

// A 32×32 icon with a black diagonal, encoded by Qt's ico writer. EXPECT is used because ASSERT
// cannot return a value.
QByteArray iconFile() {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int i = 0; i < 32; ++i) image.setPixelColor(i, 31 - i, Qt::black);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "ico");
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return buffer.data();
}

const QStringList kFour{"/p/one.gif", "/p/two.gif", "/p/three.gif", "/p/four.gif"};

// ---- removal ----------------------------------------------------------------

enum class Removal { DoubleClickOnRow2, DoubleClickBelowRows, Delete, ShiftDelete, CtrlAltDelete, Backspace };

// `selected` is a 1-based row to select first, 0 for none; `busy` puts the window pointer into
// Wait.
struct RemovalCase {
    const char* name;
    QStringList rows;
    int selected;  // 0: none
    Removal action;
    bool busy;
    QStringList expected;
};

// Delete with any modifiers removes the selected row. A double-click on a row removes that row
// (row 2 even when row 1 was selected), and a double-click below the rows removes the selected
// one. Of two equal texts the selected first goes. Backspace, no selection or a Wait pointer leave
// the rows unchanged.
TEST_F(FileListBehaviourTest, RemovalTakesTheSelectedRowUnlessBusy) {
    const QStringList three{"/p/a.gif", "/p/b.gif", "/p/c.gif"};
    const RemovalCase cases[] = {
        {"double-click on a row takes that row", three, 1, Removal::DoubleClickOnRow2, false, {"/p/a.gif", "/p/c.gif"}},
        {"double-click below the rows takes the selected one",
         three,
         3,
         Removal::DoubleClickBelowRows,
         false,
         {"/p/a.gif", "/p/b.gif"}},
        {"Delete", three, 1, Removal::Delete, false, {"/p/b.gif", "/p/c.gif"}},
        {"Shift+Delete", three, 2, Removal::ShiftDelete, false, {"/p/a.gif", "/p/c.gif"}},
        {"Ctrl+Alt+Delete", three, 3, Removal::CtrlAltDelete, false, {"/p/a.gif", "/p/b.gif"}},
        {"the one row", {"/p/only.gif"}, 1, Removal::Delete, false, {}},
        {"the first of two same texts", {"/p/a.gif", "/p/a.gif"}, 1, Removal::Delete, false, {"/p/a.gif"}},
        {"other keys leave the rows", three, 2, Removal::Backspace, false, three},
        {"no selection, no removal", three, 0, Removal::Delete, false, three},
        {"double-click below with no selection", three, 0, Removal::DoubleClickBelowRows, false, three},
        {"empty list, Delete", {}, 0, Removal::Delete, false, {}},
        {"empty list, double-click", {}, 0, Removal::DoubleClickBelowRows, false, {}},
        {"Delete while busy", three, 2, Removal::Delete, true, three},
        {"Shift+Delete while busy", three, 2, Removal::ShiftDelete, true, three},
        {"double-click while busy", three, 1, Removal::DoubleClickOnRow2, true, three},
    };
    for (const RemovalCase& c : cases) {
        SCOPED_TRACE(c.name);
        list->ClearFileRows();
        fill(c.rows);
        if (c.selected) list->SelectFileRow(c.selected);
        form->pointer().set(c.busy ? WindowPointer::State::Wait : WindowPointer::State::Normal);
        list->setFocus();
        switch (c.action) {
            case Removal::DoubleClickOnRow2:
                doubleClick(over(2));
                break;
            case Removal::DoubleClickBelowRows:
                doubleClick(belowTheRows());
                break;
            case Removal::Delete:
                QTest::keyClick(list, Qt::Key_Delete);
                break;
            case Removal::ShiftDelete:
                QTest::keyClick(list, Qt::Key_Delete, Qt::ShiftModifier);
                break;
            case Removal::CtrlAltDelete:
                QTest::keyClick(list, Qt::Key_Delete, Qt::ControlModifier | Qt::AltModifier);
                break;
            case Removal::Backspace:
                QTest::keyClick(list, Qt::Key_Backspace);
                break;
        }
        EXPECT_EQ(rows(), c.expected);
        // The pointer is reset so that the next case does not start busy.
        form->pointer().set(WindowPointer::State::Normal);
    }
    EXPECT_TRUE(platform.messages.isEmpty());
}

// ---- reordering -------------------------------------------------------------

struct ReorderCase {
    const char* name;
    QStringList rows;
    int pressed;
    QList<int> movesOver;
    QStringList expected;
    std::optional<int> selected;
};

// A press on row 1 followed by moves over 2, 3 and 4 swaps one.gif one place down on each move. A
// jump from 1 straight over 4 swaps only rows 1 and 4. In a, x, a, row 1 swaps with x, then stops
// next to the equal text, leaving row 2 selected.
TEST_F(FileListBehaviourTest, DraggingSwapsRowsAndNeverSameTexts) {
    const ReorderCase cases[] = {
        {"slow move down", kFour, 1, {1, 2, 3, 4}, {"/p/two.gif", "/p/three.gif", "/p/four.gif", "/p/one.gif"}, 4},
        {"jump from the first row to the fourth",
         kFour,
         1,
         {4},
         {"/p/four.gif", "/p/two.gif", "/p/three.gif", "/p/one.gif"},
         4},
        {"slow move up", kFour, 4, {3, 2, 1}, {"/p/four.gif", "/p/one.gif", "/p/two.gif", "/p/three.gif"}, 1},
        {"down and back", kFour, 2, {3, 2}, kFour, 2},
        {"identical texts", {"/p/same.gif", "/p/same.gif"}, 1, {2, 1, 2}, {"/p/same.gif", "/p/same.gif"}, 1},
        {"identical texts stop the row",
         {"/p/a.gif", "/p/x.gif", "/p/a.gif"},
         1,
         {2, 3},
         {"/p/x.gif", "/p/a.gif", "/p/a.gif"},
         2},
        {"a single row stays", {"/p/only.gif"}, 1, {1, 1}, {"/p/only.gif"}, 1},
    };
    for (const ReorderCase& c : cases) {
        SCOPED_TRACE(c.name);
        list->ClearFileRows();
        fill(c.rows);
        drag(c.pressed, c.movesOver);
        EXPECT_EQ(rows(), c.expected);
        EXPECT_EQ(list->SelectedFileRow(), c.selected);
        // Every drag ends with the list disarmed, whatever it moved.
        EXPECT_FALSE(behaviour().reorderArmed());
    }
}

// The press arms the list and records the pressed row, not the older selection. The swap happens
// on the move, and the moving row follows one.gif to row 2 and keeps that value after release.
TEST_F(FileListBehaviourTest, APressAndDragMovesThePressedRowBeforeAnyRelease) {
    fill(kFour);
    list->SelectFileRow(3);  // an older selection does not matter
    press(over(1));
    EXPECT_TRUE(behaviour().reorderArmed());
    EXPECT_EQ(behaviour().movingRow(), 1);
    moveTo(over(2));
    EXPECT_EQ(rows(), (QStringList{"/p/two.gif", "/p/one.gif", "/p/three.gif", "/p/four.gif"}));
    EXPECT_EQ(behaviour().movingRow(), 2);
    release(over(2));
    EXPECT_FALSE(behaviour().reorderArmed());
    EXPECT_EQ(behaviour().movingRow(), 2);  // survives the release
}

TEST_F(FileListBehaviourTest, TheMovingRowSurvivesTheReleaseAndFollowsItsRow) {
    fill(kFour);
    drag(1, {});       // a click on one.gif
    hoverTo(over(3));  // no button: nothing moves
    EXPECT_EQ(rows(), kFour);

    // A press beside the rows arms the list again with the row clicked last.
    list->RemoveFileRow(4);
    list->AppendFileRow(QStringLiteral("/p/four.gif"));
    press(belowTheRows());
    EXPECT_EQ(list->SelectedFileRow(), 1);
    moveTo(over(3));
    release(over(3));
    EXPECT_EQ(rows(), (QStringList{"/p/three.gif", "/p/two.gif", "/p/one.gif", "/p/four.gif"}));

    // Rows removed before it move it up; once it is removed itself nothing swaps.
    list->RemoveFileRow(1);
    EXPECT_EQ(behaviour().movingRow(), 2);
    list->SelectFileRow(2);
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(behaviour().movingRow(), std::nullopt);
    const QStringList left = rows();
    press(belowTheRows());
    moveTo(over(1));
    moveTo(over(2));
    release(over(2));
    EXPECT_EQ(rows(), left);
}

// On an empty list the press still arms, but there is no moving row, so nothing changes and no
// error box appears.
TEST_F(FileListBehaviourTest, PressingOnAnEmptyListMovesNothing) {
    press(QPoint(20, 20));
    EXPECT_TRUE(behaviour().reorderArmed());
    moveTo(QPoint(20, 40));
    release(QPoint(20, 40));
    EXPECT_EQ(list->FileRowCount(), 0);
    EXPECT_EQ(behaviour().movingRow(), std::nullopt);
    EXPECT_TRUE(platform.messages.isEmpty());
}

// ---- scrolling near the screen's edges ----------------------------------------

struct ScrollCase {
    const char* name;
    int pointerY;
    int topChange;  // rows the list scrolls: -1 up, 0, +1 down
};

// With row 5 at the top, row 6 is dragged over row 5. The swap always happens; with the pointer
// above y 305 the list also scrolls up one row to show row 4, and from 305 on it stays.
TEST_F(FileListBehaviourTest, ASwapNearTheTopOfTheScreenShowsTheRowAbove) {
    const ScrollCase cases[] = {
        {"well above", 20, -1}, {"just above", 304, -1}, {"at 305", 305, 0}, {"at 364", 364, 0}, {"at 365", 365, 0},
    };
    QStringList many;
    for (int i = 1; i <= 30; ++i) many << QStringLiteral("/p/%1.gif").arg(i);
    for (const ScrollCase& c : cases) {
        SCOPED_TRACE(c.name);
        list->ClearFileRows();
        fill(many);
        list->verticalScrollBar()->setValue(4);
        QApplication::processEvents();
        ASSERT_EQ(topRow(), 5);

        platform.pointerPosition = QPoint(100, c.pointerY);
        drag(6, {5});  // a swap with row 5; row 4 is out of view
        EXPECT_EQ(list->FileRowText(5), QStringLiteral("/p/6.gif"));
        EXPECT_EQ(topRow(), 5 + c.topChange);
    }
}

// The last whole row is found by measurement, and the row before it is dragged over it. With the
// pointer at y 365 or lower the list scrolls down one row, so that the next row shows whole; at
// 364 or higher up nothing scrolls.
TEST_F(FileListBehaviourTest, ASwapNearTheBottomOfTheScreenShowsTheRowBelow) {
    const ScrollCase cases[] = {{"at 364", 364, 0}, {"at 365", 365, +1}, {"far below", 1000, +1}, {"above", 100, 0}};
    QStringList many;
    for (int i = 1; i <= 30; ++i) many << QStringLiteral("/p/%1.gif").arg(i);
    for (const ScrollCase& c : cases) {
        SCOPED_TRACE(c.name);
        list->ClearFileRows();
        fill(many);
        list->verticalScrollBar()->setValue(0);
        // The last row that shows whole; the one after it is cut or hidden.
        int lastWhole = 1;
        while (list->FileRowRect(lastWhole + 1).bottom() < viewport()->height()) ++lastWhole;
        ASSERT_LT(lastWhole, 20);

        platform.pointerPosition = QPoint(100, c.pointerY);
        drag(lastWhole - 1, {lastWhole});
        EXPECT_EQ(list->FileRowText(lastWhole), QStringLiteral("/p/%1.gif").arg(lastWhole - 1));
        EXPECT_EQ(topRow(), 1 + c.topChange);  // one row at most
        if (c.topChange) {
            const QRect next = list->FileRowRect(lastWhole + 1);
            EXPECT_LE(next.bottom(), viewport()->height());
        }
    }
}

// A move over itself or over an equal text swaps nothing, so nothing scrolls even with the pointer
// far above or below. A swap into row 1 near the top cannot scroll any further up.
TEST_F(FileListBehaviourTest, NoSwapNoScroll) {
    QStringList rowsWithTwins;
    for (int i = 1; i <= 30; ++i) rowsWithTwins << QStringLiteral("/p/%1.gif").arg(i);
    rowsWithTwins[4] = rowsWithTwins[5];  // rows 5 and 6 have the same text
    fill(rowsWithTwins);
    list->verticalScrollBar()->setValue(4);
    QApplication::processEvents();

    for (const int y : {10, 2000}) {
        platform.pointerPosition = QPoint(100, y);
        drag(6, {6, 5});  // over itself, then over its twin
        EXPECT_EQ(topRow(), 5);
        EXPECT_EQ(rows(), rowsWithTwins);
    }

    // A swap with the first row has nothing above it to show.
    list->verticalScrollBar()->setValue(0);
    platform.pointerPosition = QPoint(100, 10);
    drag(2, {1});
    EXPECT_EQ(topRow(), 1);
    EXPECT_EQ(list->FileRowText(1), QStringLiteral("/p/2.gif"));
}

// ---- pointers -----------------------------------------------------------------

struct DragPointerCase {
    const char* name;
    std::optional<QByteArray> dragIco;
    bool dragPointerShown;
};

// The drag pointer is loaded from drag.ico in the program folder only when the press lands on a
// row. A missing or undecodable file leaves the arrow. The reordering uses the list's own mouse
// handling, not a Qt drag, and the release restores the arrow.
TEST_F(FileListBehaviourTest, TheDragPointerComesFromItsFileWhenARowIsClicked) {
    const DragPointerCase cases[] = {
        {"a readable drag.ico", iconFile(), true},
        {"no drag.ico", std::nullopt, false},
        {"an unreadable drag.ico", QByteArray("not an icon at all"), false},
    };
    for (const DragPointerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The file left by the previous case is removed first, so each case sees only its own
        // drag.ico.
        QFile::remove(programFolder.filePath(QStringLiteral("drag.ico")));
        if (c.dragIco) writeProgramFile(QStringLiteral("drag.ico"), *c.dragIco);
        list->ClearFileRows();
        fill(kFour);

        press(belowTheRows());  // not a row: no drag pointer yet
        EXPECT_EQ(list->cursor().shape(), Qt::ArrowCursor);
        release(belowTheRows());

        press(over(2));
        EXPECT_EQ(list->cursor().shape(), c.dragPointerShown ? Qt::BitmapCursor : Qt::ArrowCursor);
        EXPECT_FALSE(list->dragEnabled());  // the list starts no drag of its own
        moveTo(over(3));
        release(over(3));
        EXPECT_EQ(list->cursor().shape(), Qt::ArrowCursor);
        EXPECT_EQ(list->FileRowText(3), QStringLiteral("/p/two.gif"));
    }
    EXPECT_TRUE(platform.messages.isEmpty());
}

// Hovering over the list turns a Custom pointer into Normal but leaves Wait alone. Reordering
// still works while busy, and the list itself then shows the window's wait cursor.
TEST_F(FileListBehaviourTest, MovingOverTheListGivesTheNormalPointerUnlessBusy) {
    fill(kFour);
    form->pointer().set(WindowPointer::State::Custom);
    hoverTo(over(1));
    EXPECT_EQ(form->pointer().state(), WindowPointer::State::Normal);

    form->pointer().set(WindowPointer::State::Wait);
    hoverTo(over(2));
    press(over(1));
    moveTo(over(2));  // reordering goes on while busy
    release(over(2));
    EXPECT_EQ(form->pointer().state(), WindowPointer::State::Wait);
    EXPECT_TRUE(form->pointer().busy());
    EXPECT_EQ(rows(), (QStringList{"/p/two.gif", "/p/one.gif", "/p/three.gif", "/p/four.gif"}));
    EXPECT_EQ(list->cursor().shape(), Qt::WaitCursor);  // the list shows the window's wait pointer
    form->pointer().set(WindowPointer::State::Normal);
}

// The same hint appears over a row and over the empty space below the rows.
TEST_F(FileListBehaviourTest, TheTooltipShowsOverRowsAndEmptySpace) {
    fill(kFour);
    for (const QPoint at : {over(2), belowTheRows()}) {
        QHelpEvent help(QEvent::ToolTip, at, viewport()->mapToGlobal(at));
        QApplication::sendEvent(viewport(), &help);
        EXPECT_EQ(QToolTip::text(), QStringLiteral("Drag and drop files here. Double-click item to remove it. Move | "
                                                   "line to right and out of window to reveal full names."));
        QToolTip::hideText();
    }
}

}  // namespace
