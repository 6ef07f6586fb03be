#include "window/FileListBehaviour.h"

#include "platform/Platform.h"
#include "support/ErrorReport.h"
#include "window/CursorFile.h"
#include "window/FileListView.h"
#include "window/WindowPointer.h"

#include <QKeyEvent>
#include <QMouseEvent>

FileListBehaviour::FileListBehaviour(const ListWindow& window)
    : QObject(&window.list), m_window(window), m_list(window.list), m_viewport(window.list.viewport()) {
    setObjectName(QStringLiteral("FileListBehaviour"));
    m_list.installEventFilter(this);
    m_viewport->installEventFilter(this);
}

FileListBehaviour* FileListBehaviour::of(const FileListView& list) {
    return list.findChild<FileListBehaviour*>(QStringLiteral("FileListBehaviour"), Qt::FindDirectChildrenOnly);
}

std::optional<int> FileListBehaviour::movingRow() const {
    return m_list.FileRowPosition(m_movingRow);
}

bool FileListBehaviour::eventFilter(QObject* watched, QEvent* event) {
    // Compared by address only: events still arrive while the list is being
    // taken down, when it can no longer be asked for its viewport.
    if (watched == m_viewport) return viewportEvent(event);
    if (watched == &m_list && event->type() == QEvent::KeyPress) {
        bool handled = false;
        RunHandler(m_window.platform, m_window.owner,
                   [&] { handled = ListView1_KeyDown(*static_cast<QKeyEvent*>(event)); });
        return handled;
    }
    return false;
}

bool FileListBehaviour::viewportEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            RunHandler(m_window.platform, m_window.owner, [&] { ListView1_MouseDown(); });
            if (mouse->button() != Qt::LeftButton) return false;
            // The click that picks the row to move: the row is selected on the
            // press itself, so the movements that follow already carry it.
            // A press beside the rows selects nothing and keeps the old row.
            const std::optional<int> row = m_list.FileRowAt(mouse->position().toPoint());
            if (!row) return true;
            m_list.SelectFileRow(*row);
            RunHandler(m_window.platform, m_window.owner, [&] { ListView1_ItemClick(); });
            return true;
        }
        case QEvent::MouseMove: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            RunHandler(m_window.platform, m_window.owner, [&] { ListView1_MouseMove(mouse->position().toPoint()); });
            // With a button held the movement belongs to the reordering alone:
            // the view would otherwise drag the selection along.
            return mouse->buttons() != Qt::NoButton;
        }
        case QEvent::MouseButtonRelease:
            RunHandler(m_window.platform, m_window.owner, [&] { ListView1_MouseUp(); });
            return false;
        case QEvent::MouseButtonDblClick:
            if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
            RunHandler(m_window.platform, m_window.owner, [&] { ListView1_DblClick(); });
            return true;
        default:
            return false;
    }
}

void FileListBehaviour::ListView1_MouseDown() {
    m_reorderArmed = true;
}

void FileListBehaviour::ListView1_ItemClick() {
    // The drag pointer is read at every click; without a readable "drag.ico"
    // the list keeps the pointer it has.
    if (const auto drag = LoadCursorFile(m_window.programFile(QStringLiteral("drag.ico")))) m_list.setCursor(*drag);
    m_list.setDragEnabled(false);
    const std::optional<int> selected = m_list.SelectedFileRow();
    m_movingRow = selected ? m_list.FileRowReference(*selected) : QPersistentModelIndex();
}

void FileListBehaviour::ListView1_MouseMove(const QPoint& viewportPoint) {
    WindowPointer& pointer = m_window.pointer;
    if (!pointer.busy() && pointer.state() != WindowPointer::State::Normal) pointer.set(WindowPointer::State::Normal);
    if (!m_reorderArmed) return;

    m_rowUnderPointer = m_list.FileRowAt(viewportPoint);
    const std::optional<int> moving = movingRow();
    if (m_rowUnderPointer && moving && m_list.FileRowText(*moving) != m_list.FileRowText(*m_rowUnderPointer)) {
        // Swap the two texts; the row under the pointer becomes the one moved.
        const int under = *m_rowUnderPointer;
        const QString movingText = m_list.FileRowText(*moving);
        m_list.SetFileRowText(*moving, m_list.FileRowText(under));
        m_list.SetFileRowText(under, movingText);
        m_list.SelectFileRow(under);
        m_movingRow = m_list.FileRowReference(under);

        // Near the top or the bottom of the screen the list shows one more row
        // in the direction of the movement.
        const int screenY = m_window.platform.pointerScreenPosition().y();
        if (screenY < kScrollUpBelowY && under > 1)
            m_list.ScrollFileRowIntoView(under - 1);
        else if (screenY >= kScrollDownFromY && under + 1 <= m_list.FileRowCount())
            m_list.ScrollFileRowIntoView(under + 1);
    }
    m_rowUnderPointer.reset();
}

void FileListBehaviour::ListView1_MouseUp() {
    m_reorderArmed = false;
    // Back to the window's own pointer: the arrow, or the wait pointer while busy.
    m_list.unsetCursor();
}

void FileListBehaviour::ListView1_DblClick() {
    RemoveSelectedRow();
}

bool FileListBehaviour::ListView1_KeyDown(const QKeyEvent& event) {
    if (event.key() != Qt::Key_Delete) return false;
    RemoveSelectedRow();
    return true;
}

void FileListBehaviour::RemoveSelectedRow() {
    if (m_window.pointer.busy()) return;
    if (m_list.FileRowCount() == 0) return;
    if (const std::optional<int> selected = m_list.SelectedFileRow()) m_list.RemoveFileRow(*selected);
}
