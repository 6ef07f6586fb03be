// The file list (ListView1): one column of paths, one row per picture waiting to
// be converted. Rows are addressed by their 1-based position in display order;
// the same text may stand in several rows.
#pragma once

#include <QTreeWidget>

#include <optional>

class FileListView : public QTreeWidget {
    Q_OBJECT
public:
    explicit FileListView(QWidget* parent = nullptr);

    // Adds the list's only column (start-up steps 132 and 134).
    void addColumn(const QString& header);
    void setColumnWidthInTwips(int twips);

    void AppendFileRow(const QString& text);
    int FileRowCount() const;
    QString FileRowText(int position) const;
    void RemoveFileRow(int position);
    void ClearFileRows();
    std::optional<int> SelectedFileRow() const;
};
