// How the file list copes with many rows: appending 100,000 rows (with and
// without letting the window paint between them, as a folder scan does), and
// the single operations on a list that long. A QTreeWidget, the obvious
// alternative, is measured beside it for comparison.
//
// Run: QT_QPA_PLATFORM=offscreen ./file_list_bench [rows]
#include "window/FileListView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Row 1234 gives folder "holiday 12", so each folder holds 100 consecutive rows.
QString rowText(int i) {
    return QStringLiteral("/home/user/Pictures/holiday %1/picture-%2.gif").arg(i / 100).arg(i);
}

double milliseconds(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Each repeat is timed including the event processing that follows it. The times are sorted and
// the element at size/2 is returned: the 26th of 51, or the only time when repeats is 1.
template <class Body>
double medianMs(int repeats, Body&& body) {
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        body();
        QApplication::processEvents();  // the repaint belongs to the cost
        times.push_back(milliseconds(timer));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// With eventsEvery 0, no events run until all rows are in. With 100, events run after rows 0, 100,
// 200 and so on.
template <class List, class Append>
double fill(List& list, int rows, int eventsEvery, Append&& append) {
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rows; ++i) {
        append(list, rowText(i));
        if (eventsEvery && i % eventsEvery == 0) QApplication::processEvents();
    }
    QApplication::processEvents();
    return milliseconds(timer);
}

void benchFileListView(int rows) {
    const auto append = [](FileListView& list, const QString& text) { list.AppendFileRow(text); };
    for (const int every : {0, 100}) {
        // A fresh list for each pass, so both fills start empty.
        FileListView list;
        list.resize(520, 169);
        list.addColumn(QStringLiteral("GIF File(s)"));
        list.show();
        QApplication::processEvents();
        std::printf("FileListView  append %d rows, events every %3d: %8.1f ms\n", rows, every,
                    fill(list, rows, every, append));
        // The single operations are timed only on the list filled without events, which still
        // holds all rows.
        if (every) continue;

        // New rows continue the numbering after the last filled row.
        int next = rows;
        std::printf("FileListView  one more row at %d:            %8.3f ms\n", rows,
                    medianMs(51, [&] { list.AppendFileRow(rowText(next++)); }));
        std::printf("FileListView  remove the middle row:          %8.3f ms\n",
                    medianMs(51, [&] { list.RemoveFileRow(list.FileRowCount() / 2); }));
        std::printf("FileListView  remove the first row:           %8.3f ms\n",
                    medianMs(51, [&] { list.RemoveFileRow(1); }));
        std::printf("FileListView  swap two rows (reorder step):   %8.3f ms\n", medianMs(51, [&] {
                        // Swaps the texts of the middle row and the one after it, then selects the
                        // row that now holds the old middle text.
                        const int a = list.FileRowCount() / 2;
                        const QString text = list.FileRowText(a);
                        list.SetFileRowText(a, list.FileRowText(a + 1));
                        list.SetFileRowText(a + 1, text);
                        list.SelectFileRow(a + 1);
                    }));
        // Clearing empties the list, so it can only be timed once.
        std::printf("FileListView  clear the list:                 %8.3f ms\n",
                    medianMs(1, [&] { list.ClearFileRows(); }));
    }
}

void benchTreeWidget(int rows) {
    const auto append = [](QTreeWidget& tree, const QString& text) {
        tree.addTopLevelItem(new QTreeWidgetItem(QStringList{text}));
    };
    for (const int every : {0, 100}) {
        QTreeWidget tree;
        tree.resize(520, 169);
        // Uniform row heights and no root decoration make the tree show a flat list, like the file
        // list.
        tree.setUniformRowHeights(true);
        tree.setRootIsDecorated(false);
        tree.show();
        QApplication::processEvents();
        std::printf("QTreeWidget   append %d rows, events every %3d: %8.1f ms\n", rows, every,
                    fill(tree, rows, every, append));
        if (every) continue;
        std::printf("QTreeWidget   remove the middle row:          %8.3f ms\n",
                    medianMs(51, [&] { delete tree.takeTopLevelItem(tree.topLevelItemCount() / 2); }));
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // An argument that is not a number converts to 0, and then no rows are appended.
    const int rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    benchFileListView(rows);
    benchTreeWidget(rows);
    return 0;
}
