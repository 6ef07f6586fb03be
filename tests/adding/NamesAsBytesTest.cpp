// A file whose name is not valid UTF-8, scanned, dropped or picked: the
// window adds exactly that file or refuses it by name (bytes as \xNN), never
// another file, never without a word. The folder: bad\xff.gif, bad\xef\xbf\xbd.gif
// (the UTF-8 of U+FFFD, so "bad\u{FFFD}.gif" is its true name) and latin\xe9.gif.
#include "adding/AddFiles.h"
#include "adding/DragAndDrop.h"
#include "adding/FolderScan.h"
#include "adding/NameCheck.h"

#include "FolderTestTree.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QProcess>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kBlue = QStringLiteral("bad\uFFFD.gif");

class NamesAsBytes : public WindowWithList {
protected:
    void SetUp() override {
        WindowWithList::SetUp();
        folder = tree.path(QStringLiteral("in"));
        tree.folder(QStringLiteral("in"));
        for (const char* name : {"bad\xff.gif", "bad\xef\xbf\xbd.gif", "latin\xe9.gif"})
            ASSERT_EQ(::close(::creat((QFile::encodeName(folder) + '/' + name).constData(), 0644)), 0);
    }
    // The temporary folder cannot remove what it cannot name.
    void TearDown() override { QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), folder}); }

    QString refusedBox() const {
        const QStringList texts = messageTexts();
        EXPECT_EQ(texts.size(), 1) << texts.join(u'|').toStdString();
        return texts.value(0);
    }

    TestTree tree;
    QString folder;
};

TEST_F(NamesAsBytes, AScanAddsTheTrueNameAndRefusesTheOthersByName) {
    platform.folderAnswers.push_back(folder);
    PushButton3_Click(form->listWindow());
    EXPECT_EQ(rowsOf(*form), QStringList({folder + u'/' + kBlue}));
    const QString box = refusedBox();
    EXPECT_TRUE(box.contains(folder + QStringLiteral("/bad\\xff.gif"))) << box.toStdString();
    EXPECT_TRUE(box.contains(folder + QStringLiteral("/latin\\xe9.gif"))) << box.toStdString();
}

TEST_F(NamesAsBytes, ADropKeepsTheBytesOfEachPath) {
    QMimeData data;
    QList<QUrl> urls;
    // As a file manager sends them: each byte percent-encoded.
    for (const char* encoded : {"bad%FF.gif", "bad%EF%BF%BD.gif", "latin%E9.gif"})
        urls.append(QUrl::fromEncoded(QUrl::fromLocalFile(folder).toEncoded() + '/' + encoded));
    data.setUrls(urls);
    ListView1_OLEDragDrop(form->listWindow(), DroppedPaths(&data));
    EXPECT_EQ(rowsOf(*form), QStringList({folder + u'/' + kBlue}));
    const QString box = refusedBox();
    EXPECT_TRUE(box.contains(folder + QStringLiteral("/bad\\xff.gif"))) << box.toStdString();
    EXPECT_TRUE(box.contains(folder + QStringLiteral("/latin\\xe9.gif"))) << box.toStdString();

    // A dropped folder is scanned with the same rule.
    platform.messages.clear();
    ListView1_OLEDragDrop(form->listWindow(), {folder});
    EXPECT_EQ(rowsOf(*form), QStringList({folder + u'/' + kBlue, folder + u'/' + kBlue}));
    const QString again = refusedBox();
    EXPECT_TRUE(again.contains(folder + QStringLiteral("/bad\\xff.gif"))) << again.toStdString();
    EXPECT_TRUE(again.contains(folder + QStringLiteral("/latin\\xe9.gif"))) << again.toStdString();
}

// The dialog gives names decoded with U+FFFD for bytes that are not UTF-8: a
// name that more than one file decodes to cannot be told, and is refused.
TEST_F(NamesAsBytes, APickedNameThatStandsForSeveralFilesIsRefused) {
    platform.openFilesAnswers.push_back(OpenFilesResult{folder, {kBlue, QStringLiteral("latin\uFFFD.gif")}});
    PushButton1_Click(form->listWindow());
    EXPECT_TRUE(rowsOf(*form).isEmpty());
    const QString box = refusedBox();
    EXPECT_TRUE(box.contains(folder + QStringLiteral("/bad\\xff.gif"))) << box.toStdString();
    EXPECT_TRUE(box.contains(folder + u'/' + kBlue)) << box.toStdString();
    EXPECT_TRUE(box.contains(folder + QStringLiteral("/latin\\xe9.gif"))) << box.toStdString();

    // Once the red file is gone, the name stands for the blue file alone.
    ASSERT_EQ(::unlink((QFile::encodeName(folder) + "/bad\xff.gif").constData()), 0);
    platform.messages.clear();
    platform.openFilesAnswers.push_back(OpenFilesResult{folder, {kBlue}});
    PushButton1_Click(form->listWindow());
    EXPECT_EQ(rowsOf(*form), QStringList({folder + u'/' + kBlue}));
    EXPECT_TRUE(platform.messages.isEmpty());
}

}  // namespace
