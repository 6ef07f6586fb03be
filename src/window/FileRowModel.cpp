/*
 * Keeps the file list's texts in a QList and reports each change to attached views through the
 * model's begin and end notifications, so views and persistent indexes stay in step with the list.
 * Rows can exist before any column does, and views show no cells until addColumn runs; a second
 * addColumn only renames the header.
 */
#include "window/FileRowModel.h"

FileRowModel::FileRowModel(QObject* parent) : QAbstractTableModel(parent) {}

void FileRowModel::addColumn(const QString& header) {
    if (m_hasColumn) {
        m_header = header;
        Q_EMIT headerDataChanged(Qt::Horizontal, 0, 0);
        return;
    }
    beginInsertColumns(QModelIndex(), 0, 0);
    m_header = header;
    m_hasColumn = true;
    endInsertColumns();
}

void FileRowModel::append(const QString& text) {
    // The new row always goes at the end: with 3 texts stored it becomes row 3, and the insertion
    // is announced before the list grows.
    const int row = static_cast<int>(m_rows.size());
    beginInsertRows(QModelIndex(), row, row);
    m_rows.append(text);
    endInsertRows();
}

void FileRowModel::setText(int row, const QString& text) {
    m_rows[row] = text;
    // Without a column there is no cell to redraw, so nothing is announced.
    if (m_hasColumn) Q_EMIT dataChanged(index(row, 0), index(row, 0), {Qt::DisplayRole});
}

void FileRowModel::remove(int row) {
    // Announcing the removal invalidates persistent indexes to this row and shifts those after it
    // up by one.
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    endRemoveRows();
}

void FileRowModel::clear() {
    // An empty list skips the reset, so views keep their state.
    if (m_rows.isEmpty()) return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

int FileRowModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int FileRowModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() || !m_hasColumn ? 0 : 1;
}

QVariant FileRowModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.column() != 0 || index.row() >= m_rows.size()) return {};
    return m_rows.at(index.row());
}

QVariant FileRowModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && section == 0 && m_hasColumn && role == Qt::DisplayRole) return m_header;
    return {};
}

Qt::ItemFlags FileRowModel::flags(const QModelIndex& index) const {
    // Selectable, never editable, never dragged out.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}
