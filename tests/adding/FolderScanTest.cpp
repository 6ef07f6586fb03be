// "Add All GIF File(s) In Folder" on real temporary trees: the level-by-level
// order, the file and folder rules, link loops, the wait pointer, and the two
// failure modes of the walk (made through a file system seam, since the tests
// may run as root, who can read every folder).
#include "adding/FolderScan.h"
#include "adding/FolderSystem.h"
#include "support/ErrorReport.h"
#include "window/WindowPointer.h"

#include "FolderTestTree.h"

#include <QMap>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using State = WindowPointer::State;

class FolderScan : public WindowWithList {
protected:
    QStringList scan(const QString& folder) {
        platform.folderAnswers.push_back(folder);
        PushButton3_Click(form->listWindow());
        return rowsOf(*form);
    }

    TestTree tree;
};

TEST_F(FolderScan, FoldersComeLevelByLevel) {
    for (const char* file : {"A/A1/a1.gif", "B/b.gif", "A/a.gif", "r.gif", "A/A1/A2/a2.gif", "B/B1/b1.gif"})
        tree.file(QLatin1String(file));
    EXPECT_EQ(scan(tree.root()),
              scannedRows(tree, {"r.gif", "A/a.gif", "B/b.gif", "A/A1/a1.gif", "B/B1/b1.gif", "A/A1/A2/a2.gif"}));
    EXPECT_TRUE(platform.messages.isEmpty());
    EXPECT_EQ(form->pointer().state(), State::Normal);
}

TEST_F(FolderScan, FileRulesTildeDotFilesAndOtherTypes) {
    for (const char* file : {"a.gif", "B.GIF", "~tmp.gif", "notes.txt", ".h.gif", "picture.jpg", "c.gif.bak"})
        tree.file(QLatin1String(file));
    tree.folder(QStringLiteral("folder.gif"));
    tree.link(QStringLiteral("linked.gif"), tree.path(QStringLiteral("a.gif")));
    tree.link(QStringLiteral("broken.gif"), tree.path(QStringLiteral("gone.gif")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(tree.path(QStringLiteral("pipe.gif"))).constData(), 0600), 0);
    // A dot-file is left out; a link is not a plain file, so its name does not hide it.
    tree.link(QStringLiteral(".dotlink.gif"), tree.path(QStringLiteral("a.gif")));

    EXPECT_EQ(scan(tree.root()), scannedRows(tree, {".dotlink.gif", "a.gif", "B.GIF", "linked.gif"}));
}

TEST_F(FolderScan, FolderNamesTheWalkRefuses) {
    for (const QString& folder :
         {QStringLiteral("Фото 写真"), QStringLiteral(".hidden"), QStringLiteral("ÿ é"), QStringLiteral("bad\x01name"),
          QString::fromUtf16(u"c1\u0080"), QStringLiteral("why?")}) {
        tree.file(folder + QStringLiteral("/x.gif"));
        tree.file(folder + QStringLiteral("/deeper/y.gif"));
    }
    EXPECT_EQ(scan(tree.root()),
              scannedRows(tree, {".hidden/x.gif", "ÿ é/x.gif", "Фото 写真/x.gif", ".hidden/deeper/y.gif",
                                 "ÿ é/deeper/y.gif", "Фото 写真/deeper/y.gif"}));
}

// The list cannot show a name that is not text: the file in such a folder is
// refused by name, never dropped without a word.
TEST_F(FolderScan, AFolderNameThatIsNotTextIsRefusedByName) {
    tree.file(QStringLiteral("ok/a.gif"));
    const QByteArray badName = QFile::encodeName(tree.root()) + "/bad\xff";
    ASSERT_EQ(::mkdir(badName.constData(), 0700), 0);
    ASSERT_EQ(::close(::creat((badName + "/b.gif").constData(), 0600)), 0);
    EXPECT_EQ(scan(tree.root()), scannedRows(tree, {"ok/a.gif"}));
    ASSERT_EQ(messageTexts().size(), 1);
    EXPECT_TRUE(messageTexts().constFirst().endsWith(tree.root() + QStringLiteral("/bad\\xff/b.gif")))
        << messageTexts().constFirst().toStdString();
    // The temporary folder cannot remove what it cannot name.
    EXPECT_EQ(::unlink((badName + "/b.gif").constData()), 0);
    EXPECT_EQ(::rmdir(badName.constData()), 0);
}

TEST_F(FolderScan, ManyFilesInOneFolderAllArrive) {
    QStringList expected;
    for (int i = 0; i < 130; ++i) {
        const QString name = QStringLiteral("many/f%1.gif").arg(i, 3, 10, QLatin1Char('0'));
        tree.file(name);
        expected.append(name);
    }
    EXPECT_EQ(scan(tree.root()), scannedRows(tree, expected));
}

TEST_F(FolderScan, LinkLoopsAndLinkedFoldersAddEveryFileOnce) {
    tree.file(QStringLiteral("r.gif"));
    tree.file(QStringLiteral("A/a.gif"));
    tree.file(QStringLiteral("A/A1/a1.gif"));
    tree.link(QStringLiteral("A/A1/up"), tree.root());  // back to an ancestor
    tree.link(QStringLiteral("A/self"), tree.path(QStringLiteral("A")));
    tree.link(QStringLiteral("B"), tree.path(QStringLiteral("A/A1")));  // met again one level deeper
    EXPECT_EQ(scan(tree.root()), scannedRows(tree, {"r.gif", "A/a.gif", "B/a1.gif"}));
}

TEST_F(FolderScan, CancelChangesNothing) {
    tree.file(QStringLiteral("a.gif"));
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Quorvane", "Ombrelle")
        .setValue(QLatin1String(SettingKey::LastFolderDot), tree.root());
    form->pointer().set(State::Custom);
    PushButton3_Click(form->listWindow());  // the picker answers cancel
    ASSERT_EQ(platform.folderRequests.size(), 1);
    EXPECT_EQ(platform.folderRequests.front().title, QStringLiteral("Please select folder:"));
    EXPECT_EQ(platform.folderRequests.front().initialFolder, tree.root());
    EXPECT_EQ(rowsOf(*form), QStringList());
    EXPECT_TRUE(platform.messages.isEmpty());
    EXPECT_EQ(form->pointer().state(), State::Custom);
}

TEST_F(FolderScan, TheSameFolderTwiceListsEveryFileTwiceAndKeepsTheStartingFolder) {
    tree.file(QStringLiteral("a.gif"));
    tree.file(QStringLiteral("nothing-here/x.txt"));
    scan(tree.root());
    EXPECT_EQ(scan(tree.root()), scannedRows(tree, {"a.gif", "a.gif"}));
    // The folder chosen for a scan does not become the picker's starting folder.
    EXPECT_EQ(ReadSetting(QLatin1String(SettingKey::LastFolderDot), QStringLiteral("unset")), QStringLiteral("unset"));
    EXPECT_EQ(scan(tree.path(QStringLiteral("nothing-here"))).size(), 2);
    EXPECT_TRUE(platform.messages.isEmpty());
}

TEST_F(FolderScan, TheWindowIsBusyAndRespondsDuringTheWalk) {
    for (int i = 0; i < 5; ++i) tree.file(QStringLiteral("F%1/a.gif").arg(i));
    int handled = 0;
    bool busyMeanwhile = false;
    // Posted before the scan; it can only run if the walk lets events through.
    QTimer::singleShot(0, form.get(), [&] {
        ++handled;
        busyMeanwhile = form->pointer().busy();
    });
    scan(tree.root());
    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(busyMeanwhile);
    EXPECT_FALSE(form->pointer().busy());
    EXPECT_EQ(form->ListView1->FileRowCount(), 5);
}

// The walk sees the tree through this seam: chosen folders fail to be listed
// or carry chosen attribute values.
class ScriptedFolders : public FolderSystem {
public:
    QMap<QString, int> listingFailures;  // folder path (as queued) -> failure code
    QMap<QString, int> attributeValues;  // folder path (as queued) -> attribute value
    QMap<QString, int> attributeFailures;

    int attributes(const QString& path) const override {
        if (attributeFailures.contains(path))
            throw Failure(attributeFailures.value(path), QStringLiteral("Scripted attribute failure"));
        if (attributeValues.contains(path)) return attributeValues.value(path);
        return FolderSystem::attributes(path);
    }
    QStringList subFolderNames(const QString& folder) const override {
        if (listingFailures.contains(folder))
            throw Failure(listingFailures.value(folder), QStringLiteral("Scripted listing failure"));
        return FolderSystem::subFolderNames(folder);
    }
};

class FolderWalk : public ::testing::Test {
protected:
    QString queued(const char* relative) const { return tree.path(QLatin1String(relative)); }

    QStringList walk(const ScriptedFolders& system, QStringList folders) {
        GetSubDirectories2016(platform, nullptr, folders, true, system);
        return folders;
    }

    QStringList entries(std::initializer_list<const char*> relatives) const {
        QStringList result;
        for (const char* relative : relatives) result.append(queued(relative));
        return result;
    }

    TestTree tree;
    FakePlatform platform;
};

TEST_F(FolderWalk, FoldersThatCannotBeListedLeaveTheQueue) {
    for (const char* folder : {"A/A1", "B/B1", "C/C1", "D/D1", "E"}) tree.folder(QLatin1String(folder));
    ScriptedFolders system;
    system.listingFailures[queued("A/")] = FailureCode::PermissionDenied;
    system.listingFailures[queued("B/")] = FailureCode::PathNotFound;
    system.listingFailures[queued("C/")] = FailureCode::PathFileAccessError;
    system.listingFailures[queued("D/D1/")] = FailureCode::PermissionDenied;

    // A and B go with everything below them; C stays (its files are still
    // scanned) but nothing below it was found; D1 goes alone. Nothing is shown.
    EXPECT_EQ(walk(system, {queued("")}), entries({"", "C/", "D/", "E/"}));
    EXPECT_TRUE(platform.messages.isEmpty());
}

TEST_F(FolderWalk, TheChosenFolderItselfCanFail) {
    tree.folder(QStringLiteral("A"));
    ScriptedFolders system;
    system.listingFailures[queued("")] = FailureCode::PermissionDenied;
    EXPECT_EQ(walk(system, {queued(""), queued("A/")}), entries({"A/"}));
    EXPECT_TRUE(platform.messages.isEmpty());
}

TEST_F(FolderWalk, AttributeValuesRefuseFoldersWithTheirSubtree) {
    for (const char* folder : {"S/S1", "R/R1", "L/L1", "H/H1"}) tree.folder(QLatin1String(folder));
    ScriptedFolders system;
    system.attributeValues[queued("S/")] = 22;    // directory, system, hidden
    system.attributeValues[queued("L/")] = 1046;  // the same, as a link
    system.attributeValues[queued("R/")] = 23;    // also read-only: walked
    system.attributeValues[queued("H/")] = 18;    // hidden only: walked
    EXPECT_EQ(walk(system, {queued("")}), entries({"", "H/", "R/", "H/H1/", "R/R1/"}));
}

TEST_F(FolderWalk, ARefusedStartingFolderStaysButIsNotLookedInto) {
    tree.folder(QStringLiteral("A"));
    ScriptedFolders system;
    system.attributeValues[queued("")] = 22;
    EXPECT_EQ(walk(system, {queued("")}), entries({""}));
}

TEST_F(FolderWalk, FailuresBeforeTheFirstFolderIsEnteredAreReported) {
    tree.folder(QStringLiteral("A/A1"));
    tree.folder(QStringLiteral("B"));
    ScriptedFolders system;
    system.attributeFailures[queued("A/")] = FailureCode::PermissionDenied;
    // A is the first folder of the queue: nothing has been entered yet, so its
    // failure is reported under the walk's own tag, and the walk goes on.
    EXPECT_EQ(walk(system, {queued("A/"), queued("B/")}), entries({"A/", "B/"}));
    ASSERT_EQ(platform.messages.size(), 1);
    EXPECT_EQ(
        platform.messages.front().request.text,
        ApplicationErrorMessage(QStringLiteral("Scripted attribute failure"), QLatin1String(Tag::FolderWalk), 112));
}

TEST_F(FolderWalk, MissingAndOverlongFoldersAreSkipped) {
    tree.folder(QStringLiteral("A/A1"));
    const QString overlong = queued("A/") + QString(kMaxPath, QLatin1Char('x')) + kSeparator;
    ScriptedFolders system;
    EXPECT_EQ(walk(system, {queued("gone/"), overlong, queued("A/")}),
              (QStringList{queued("gone/"), overlong, queued("A/"), queued("A/A1/")}));
    EXPECT_TRUE(platform.messages.isEmpty());
}

}  // namespace
