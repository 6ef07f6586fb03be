// The rows of the file list: one text per row, in display order. A plain table
// model with no column until the list's column is added at start-up; appending
// and removing a row cost no more than moving the texts that follow it.
#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>

class FileRowModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit FileRowModel(QObject* parent = nullptr);

    void addColumn(const QString& header);

    // 0-based rows; the list view turns them into the 1-based positions it offers.
    qsizetype count() const { return m_rows.size(); }
    const QString& text(int row) const { return m_rows.at(row); }
    void append(const QString& text);
    void setText(int row, const QString& text);
    void remove(int row);
    void clear();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QList<QString> m_rows;
    QString m_header;
    bool m_hasColumn = false;
};
