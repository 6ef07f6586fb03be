#include "window/FileListView.h"

#include "window/FileRowModel.h"
#include "window/Twips.h"

#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>

FileListView::FileListView(QWidget* parent) : QTableView(parent), m_rows(new FileRowModel(this)) {
    setModel(m_rows);

    // Details view: the header shows, clicking it does nothing, its divider
    // widens the column, and a column wider than the list scrolls sideways
    // pixel by pixel.
    horizontalHeader()->setVisible(true);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsMovable(false);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalHeader()->setVisible(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setSortingEnabled(false);
    setCornerButtonEnabled(false);
    setShowGrid(false);
    setWordWrap(false);
    setTabKeyNavigation(false);

    // One selected row at a time, no editing in place, and no drag of its own:
    // a row dragged with the mouse is reordered, never carried out of the list.
    // Drops from outside are left to whoever handles them.
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    viewport()->setMouseTracking(true);
    fitRowHeightToFont();
}

void FileListView::addColumn(const QString& header) {
    m_rows->addColumn(header);
}

void FileListView::setColumnWidthInTwips(int twips) {
    setColumnWidth(0, Twips::toPixels(twips));
}

int FileListView::columnCount() const {
    return m_rows->columnCount();
}

QString FileListView::columnHeader() const {
    return m_rows->headerData(0, Qt::Horizontal).toString();
}

bool FileListView::isHeaderHidden() const {
    return horizontalHeader()->isHidden();
}

void FileListView::AppendFileRow(const QString& text) {
    m_rows->append(text);
}

int FileListView::FileRowCount() const {
    return static_cast<int>(m_rows->count());
}

QString FileListView::FileRowText(int position) const {
    return m_rows->text(position - 1);
}

void FileListView::RemoveFileRow(int position) {
    m_rows->remove(position - 1);
}

void FileListView::ClearFileRows() {
    m_rows->clear();
}

std::optional<int> FileListView::SelectedFileRow() const {
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    if (selected.isEmpty()) return std::nullopt;
    return selected.constFirst().row() + 1;
}

void FileListView::SetFileRowText(int position, const QString& text) {
    m_rows->setText(position - 1, text);
}

void FileListView::SelectFileRow(int position) {
    const QModelIndex row = m_rows->index(position - 1, 0);
    m_holdScroll = true;
    selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_holdScroll = false;
}

std::optional<int> FileListView::FileRowAt(const QPoint& viewportPoint) const {
    if (!viewport()->rect().contains(viewportPoint)) return std::nullopt;
    const QModelIndex index = indexAt(viewportPoint);
    if (!index.isValid()) return std::nullopt;
    return index.row() + 1;
}

QRect FileListView::FileRowRect(int position) const {
    return visualRect(m_rows->index(position - 1, 0));
}

void FileListView::ScrollFileRowIntoView(int position) {
    scrollTo(m_rows->index(position - 1, 0), EnsureVisible);
}

QPersistentModelIndex FileListView::FileRowReference(int position) const {
    return QPersistentModelIndex(m_rows->index(position - 1, 0));
}

std::optional<int> FileListView::FileRowPosition(const QPersistentModelIndex& reference) const {
    if (!reference.isValid() || reference.model() != m_rows) return std::nullopt;
    return reference.row() + 1;
}

void FileListView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (m_holdScroll) return;
    // Only ever up or down: a user who scrolled sideways to read long names
    // keeps that position.
    const int sideways = horizontalScrollBar()->value();
    QTableView::scrollTo(index, hint);
    horizontalScrollBar()->setValue(sideways);
}

QModelIndex FileListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
    if (m_rows->count() > 0 && (cursorAction == MoveHome || cursorAction == MoveEnd))
        return m_rows->index(cursorAction == MoveHome ? 0 : static_cast<int>(m_rows->count()) - 1, 0);
    return QTableView::moveCursor(cursorAction, modifiers);
}

void FileListView::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange) fitRowHeightToFont();
}

void FileListView::fitRowHeightToFont() {
    // Rows as tall as the text and a little air, as a details view draws them.
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
}
