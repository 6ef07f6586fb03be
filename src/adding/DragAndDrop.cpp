/*
 * Accepts files dropped on the list. An event filter on the list's viewport allows a drag only
 * when every URL is a non-empty local file. On drop it takes each path's bytes and defers the
 * adding to a zero-delay timer, so the drop event returns first. Folders expand into every
 * matching file of their tree, and other paths are appended as they are. All names share one
 * RefusedNames, which is told once at the end.
 */
#include "adding/DragAndDrop.h"

#include "adding/FileListing.h"
#include "adding/FolderWalk.h"
#include "adding/NameCheck.h"
#include "files/NativePath.h"
#include "support/ErrorReport.h"
#include "support/Failure.h"
#include "support/PathHelpers.h"
#include "window/FileListView.h"
#include "window/ListWindow.h"

#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

namespace {

// Every file of one dropped folder's tree, folder after folder.
void addFolderTree(const ListWindow& window, const QString& droppedFolder, RefusedNames& refused) {
    // Queue entries carry a trailing separator, which is chopped again below.
    QStringList folderQueue{droppedFolder + kSeparator};
    GetSubDirectories2016(window.platform, window.owner, folderQueue, true);
    for (const QString& entry : std::as_const(folderQueue)) {
        const QString folder = entry.chopped(1);
        QStringList names;
        // A folder that cannot be listed any more is left out without a word.
        ignoringFailures([&] { names = ListMatchingFiles(folder, QStringLiteral("*.*")); });
        for (const QString& name : std::as_const(names)) {
            // Each name is guarded on its own, so one failure skips only that name. A name with no
            // row is skipped too.
            ignoringFailures([&] {
                if (const std::optional<QString> row = ScannedFileRow(folder, name)) refused.append(window, *row);
            });
        }
    }
}

}  // namespace

bool IsDroppedFileList(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) return false;
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty()) return false;
    // A single non-local URL rejects the whole drop.
    return std::all_of(urls.begin(), urls.end(),
                       [](const QUrl& url) { return url.isLocalFile() && !url.toLocalFile().isEmpty(); });
}

QStringList DroppedPaths(const QMimeData* data) {
    QStringList paths;
    if (!IsDroppedFileList(data)) return paths;
    const QList<QUrl> urls = data->urls();
    // The path's very bytes, from its percent-encoded form: toLocalFile() would
    // turn a byte that is not UTF-8 into a replacement character.
    for (const QUrl& url : urls)
        paths.append(PathFromNative(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1())));
    return paths;
}

void ListView1_OLEDragDrop(const ListWindow& window, const QStringList& paths) {
    RefusedNames refused;
    for (const QString& path : paths) {
        // A path that is not a folder is still appended, so the refusal check can report it.
        if (FolderExists(path))
            addFolderTree(window, path, refused);
        else
            refused.append(window, path);
    }
    refused.tell(window);
}

// Parenting to the list makes Qt delete the handler with the list, which is what owns the object
// made in InstallDropHandling.
DropHandling::DropHandling(const ListWindow& window) : QObject(&window.list), m_window(window) {}

bool DropHandling::eventFilter(QObject* watched, QEvent* event) {
    Q_UNUSED(watched);
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // ListView1_OLEDragOver: anything but a file list cannot be dropped.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (IsDroppedFileList(drag->mimeData()))
                drag->acceptProposedAction();
            else
                drag->ignore();
            return true;
        }
        case QEvent::DragLeave:
            return true;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!IsDroppedFileList(drop->mimeData())) {
                drop->ignore();
                return true;
            }
            const QStringList paths = DroppedPaths(drop->mimeData());
            drop->acceptProposedAction();
            // The paths are copied into the lambda, and this serves as its context, so the call is
            // dropped if the handler is gone.
            QTimer::singleShot(0, this, [this, paths] {
                RunHandler(m_window.platform, m_window.owner, [&] { ListView1_OLEDragDrop(m_window, paths); });
            });
            return true;
        }
        default:
            // Other events pass through to the viewport.
            return false;
    }
}

void InstallDropHandling(const ListWindow& window) {
    auto* handling = new DropHandling(window);
    window.list.setAcceptDrops(true);
    window.list.viewport()->setAcceptDrops(true);
    // The filter sits on the viewport, the widget that receives an item view's drag events.
    window.list.viewport()->installEventFilter(handling);
}
