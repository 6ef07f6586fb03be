#include "window/FileListView.h"

#include "window/Twips.h"

#include <QHeaderView>

FileListView::FileListView(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(0);
    setHeaderHidden(false);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    header()->setStretchLastSection(false);
    header()->setSectionsClickable(false);
    header()->setSectionResizeMode(QHeaderView::Interactive);
}

void FileListView::addColumn(const QString& header) {
    setColumnCount(1);
    setHeaderLabels({header});
}

void FileListView::setColumnWidthInTwips(int twips) { setColumnWidth(0, Twips::toPixels(twips)); }

void FileListView::AppendFileRow(const QString& text) { addTopLevelItem(new QTreeWidgetItem(QStringList{text})); }

int FileListView::FileRowCount() const { return topLevelItemCount(); }

QString FileListView::FileRowText(int position) const { return topLevelItem(position - 1)->text(0); }

void FileListView::RemoveFileRow(int position) { delete takeTopLevelItem(position - 1); }

void FileListView::ClearFileRows() { clear(); }

std::optional<int> FileListView::SelectedFileRow() const {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    if (selected.isEmpty()) return std::nullopt;
    return indexOfTopLevelItem(selected.constFirst()) + 1;
}
