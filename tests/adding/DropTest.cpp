// Drops onto the file list, sent to the list's viewport as the toolkit delivers
// them: file lists are taken (files as they are, folders with their whole
// tree), anything else is refused.
#include "adding/DragAndDrop.h"
#include "window/WindowPointer.h"

#include "FolderTestTree.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace {

// The returned object is owned by the caller. The list-taking drop() below wraps it in a
// unique_ptr.
QMimeData* fileList(const QStringList& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths) urls.append(QUrl::fromLocalFile(path));
    data->setUrls(urls);
    return data;
}

class Drop : public WindowWithList {
protected:
    // Whether the list takes the data while it is dragged over it.
    bool dragOverAccepts(const QMimeData& data) {
        // Enter and move must agree, and only a copy counts as taken, even though move is offered
        // as well.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(form->ListView1->viewport(), &enter);
        QDragMoveEvent move(QPoint(12, 12), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(form->ListView1->viewport(), &move);
        EXPECT_EQ(enter.isAccepted(), move.isAccepted());
        return enter.isAccepted() && enter.dropAction() == Qt::CopyAction;
    }

    // Drags the data onto the list, drops it there (the toolkit delivers a drop
    // only where the drag was taken) and lets the window finish taking it in.
    void drop(const QMimeData& data) { dropAfterDragging(data, data); }

    // The drag and the drop can carry different data. This lets a non-file drop follow a drag of
    // files that was taken, which is the case the toolkit could deliver.
    void dropAfterDragging(const QMimeData& dragged, const QMimeData& data) {
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &dragged, Qt::LeftButton, {});
        QCoreApplication::sendEvent(form->ListView1->viewport(), &enter);
        QDropEvent event(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(form->ListView1->viewport(), &event);
        QCoreApplication::processEvents();
    }

    void drop(const QStringList& paths) {
        const std::unique_ptr<QMimeData> data(fileList(paths));
        drop(*data);
    }

    TestTree tree;
};

// One web address spoils a whole list: the mixed data is refused, not partly taken. Empty data is
// refused too.
TEST_F(Drop, OnlyListsOfLocalFilesCanBeDropped) {
    QMimeData text;
    text.setText(QStringLiteral("/tmp/a.gif"));
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.org/a.gif"))});
    QMimeData mixed;
    mixed.setUrls(
        {QUrl::fromLocalFile(QStringLiteral("/tmp/a.gif")), QUrl(QStringLiteral("https://example.org/b.gif"))});
    const std::unique_ptr<QMimeData> files(fileList({QStringLiteral("/tmp/a.gif"), QStringLiteral("/tmp")}));

    EXPECT_FALSE(dragOverAccepts(text));
    EXPECT_FALSE(dragOverAccepts(web));
    EXPECT_FALSE(dragOverAccepts(mixed));
    EXPECT_FALSE(dragOverAccepts(QMimeData()));
    EXPECT_TRUE(dragOverAccepts(*files));

    // Even when the drag offered files, a drop that is not a file list adds nothing.
    for (const QMimeData* data : {&text, &web, &mixed, &text}) {
        dropAfterDragging(*files, *data);
        drop(*data);
    }
    EXPECT_EQ(rowsOf(*form), QStringList());
}

// Dropped files are not filtered. notes.txt and ~tmp.gif are never created, and hidden names,
// other extensions and the repeated a.gif are all kept in drop order.
TEST_F(Drop, DroppedFilesArriveExactlyAsDropped) {
    tree.file(QStringLiteral("a.gif"));
    tree.file(QStringLiteral(".hidden.gif"));
    const QStringList dropped{tree.path(QStringLiteral("a.gif")), tree.path(QStringLiteral("notes.txt")),
                              tree.path(QStringLiteral("~tmp.gif")), tree.path(QStringLiteral(".hidden.gif")),
                              tree.path(QStringLiteral("a.gif"))};
    drop(dropped);
    EXPECT_EQ(rowsOf(*form), dropped);
}

// Unlike dropped files, the scan of a folder leaves out ~x.gif and .hidden.gif but keeps files of
// any extension. The link from X/sub/loop back to X adds no rows.
TEST_F(Drop, ADroppedFolderAddsEveryFileOfItsTree) {
    for (const char* file : {"X/a.gif", "X/b.jpg", "X/~x.gif", "X/.hidden.gif", "X/sub/c.txt", "X/sub/deep/d"})
        tree.file(QLatin1String(file));
    tree.link(QStringLiteral("X/sub/loop"), tree.path(QStringLiteral("X")));
    drop({tree.path(QStringLiteral("X"))});
    EXPECT_EQ(rowsOf(*form), scannedRows(tree, {"X/a.gif", "X/b.jpg", "X/sub/c.txt", "X/sub/deep/d"}));
    EXPECT_TRUE(platform.messages.isEmpty());
}

// "Y/" with a trailing separator is scanned like a folder. X/X1 is scanned again after X, so
// x1.gif appears twice: separate items of one drop are not merged.
TEST_F(Drop, MixturesFollowTheOrderOfTheDrop) {
    tree.file(QStringLiteral("X/x.gif"));
    tree.file(QStringLiteral("X/X1/x1.gif"));
    tree.file(QStringLiteral("Y/y.png"));
    tree.file(QStringLiteral("f.gif"));
    drop({tree.path(QStringLiteral("X")), tree.path(QStringLiteral("f.gif")), tree.path(QStringLiteral("Y/")),
          tree.path(QStringLiteral("X/X1"))});
    QStringList expected = scannedRows(tree, {"X/x.gif", "X/X1/x1.gif"});
    expected.append(tree.path(QStringLiteral("f.gif")));
    expected.append(scannedRows(tree, {"Y/y.png", "X/X1/x1.gif"}));
    EXPECT_EQ(rowsOf(*form), expected);
}

// Unlike "Clear List", a drop is taken while busy, and it leaves the wait state on.
TEST_F(Drop, ADropNeitherNeedsNorSetsTheBusyState) {
    tree.file(QStringLiteral("X/a.gif"));
    form->pointer().set(WindowPointer::State::Wait);
    drop({tree.path(QStringLiteral("X")), tree.path(QStringLiteral("X/a.gif"))});
    EXPECT_EQ(rowsOf(*form).size(), 2);
    EXPECT_EQ(form->pointer().state(), WindowPointer::State::Wait);
    form->pointer().set(WindowPointer::State::Normal);
}

}  // namespace
