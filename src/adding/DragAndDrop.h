// Files and folders dropped onto the file list: a dropped file becomes a row as
// it is, a dropped folder is walked and every file of its tree is scanned,
// whatever its type. Only lists of local files and folders can be dropped.
#pragma once

#include <QObject>
#include <QStringList>

#include "window/ListWindow.h"

class QMimeData;

// True when the drag data is a list of local files and folders.
bool IsDroppedFileList(const QMimeData* data);

// The paths of a dropped file list, in the order the dragging program gave them.
QStringList DroppedPaths(const QMimeData* data);

// Appends the rows for the dropped paths: files unchanged, folders walked and
// scanned with "*.*", each after the paths dropped before it.
void ListView1_OLEDragDrop(const ListWindow& window, const QStringList& paths);

// Watches the list's viewport, where the toolkit delivers drags over the list.
// A drop is taken in at once and its paths are added right after, so the
// dragging program is not kept waiting while a folder is walked.
class DropHandling : public QObject {
    Q_OBJECT
public:
    explicit DropHandling(const ListWindow& window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ListWindow m_window;
};

void InstallDropHandling(const ListWindow& window);
