// The file list (ListView1): one column of paths, one row per picture waiting to
// be converted. Rows are addressed by their 1-based position in display order;
// the same text may stand in several rows. A table view over a model of plain
// texts, so that a list of a hundred thousand rows still appends and removes
// at once. What the mouse and the keyboard do to it is FileListBehaviour's.
#pragma once

#include <QPersistentModelIndex>
#include <QTableView>

#include <optional>

class FileRowModel;

class FileListView : public QTableView {
    Q_OBJECT
public:
    explicit FileListView(QWidget* parent = nullptr);

    // Adds the list's only column (start-up steps 132 and 134).
    void addColumn(const QString& header);
    void setColumnWidthInTwips(int twips);
    int columnCount() const;  // 0 until start-up adds the column
    QString columnHeader() const;
    bool isHeaderHidden() const;

    // Appending never scrolls the list.
    void AppendFileRow(const QString& text);
    int FileRowCount() const;
    QString FileRowText(int position) const;
    void RemoveFileRow(int position);
    void ClearFileRows();
    std::optional<int> SelectedFileRow() const;

    // For the list's own behaviour.
    void SetFileRowText(int position, const QString& text);
    // Makes the row the one selected row without scrolling to it.
    void SelectFileRow(int position);
    // The row under a point of the viewport, or none (outside the rows, or over
    // the header or a scroll bar).
    std::optional<int> FileRowAt(const QPoint& viewportPoint) const;
    // The row's rectangle in viewport coordinates (empty when it has no column).
    QRect FileRowRect(int position) const;
    // Scrolls up or down just enough to show the whole row; the sideways
    // position stays.
    void ScrollFileRowIntoView(int position);
    // A reference that follows its row while rows before it come and go, and
    // turns invalid when the row itself is removed.
    QPersistentModelIndex FileRowReference(int position) const;
    std::optional<int> FileRowPosition(const QPersistentModelIndex& reference) const;

    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

protected:
    // Home and End go to the first and the last row, as in any list.
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void changeEvent(QEvent* event) override;

private:
    void fitRowHeightToFont();

    FileRowModel* m_rows;
    bool m_holdScroll = false;
};
