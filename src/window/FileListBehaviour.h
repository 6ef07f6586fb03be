// What the mouse and the keyboard do to the file list: removing the selected row
// (double-click anywhere in the list, or Delete with any modifiers) unless the
// window is busy, and reordering rows by dragging one of them up or down.
//
// Reordering swaps the row being moved with the row under the pointer; it never
// inserts, and two rows with the same text are never swapped. Qt reports a click
// on release, so a left press on a row counts as the click that picks the row to
// move: a press and drag moves the row pressed, whatever order the events come in.
#pragma once

#include <QObject>
#include <QPersistentModelIndex>

#include "window/ListWindow.h"

#include <optional>

class FileListView;
class QKeyEvent;
class QMouseEvent;

class FileListBehaviour final : public QObject {
    Q_OBJECT
public:
    // Watches the window's ListView1; owned by it.
    explicit FileListBehaviour(const ListWindow& window);

    static FileListBehaviour* of(const FileListView& list);

    // Pointer rows above and below these screen heights scroll the list while a
    // row is moved.
    static constexpr int kScrollUpBelowY = 305;
    static constexpr int kScrollDownFromY = 365;

    bool reorderArmed() const { return m_reorderArmed; }
    // The position of the row being moved, or none (never clicked, or removed since).
    std::optional<int> movingRow() const;

    // The list's handlers, named after its events.
    void ListView1_MouseDown();
    void ListView1_ItemClick();
    void ListView1_MouseMove(const QPoint& viewportPoint);
    void ListView1_MouseUp();
    void ListView1_DblClick();
    // True when the key was the list's to handle (Delete).
    bool ListView1_KeyDown(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool viewportEvent(QEvent* event);
    void RemoveSelectedRow();

    ListWindow m_window;
    FileListView& m_list;
    QObject* m_viewport;
    bool m_reorderArmed = false;
    QPersistentModelIndex m_movingRow;
    std::optional<int> m_rowUnderPointer;
};
