// The "..." button and the folder picker it shares with the folder scan: what
// goes into the folder box and the starting folder, and what a cancel keeps.
#include "adding/FolderPicker.h"
#include "adding/FolderScan.h"

#include "FolderTestTree.h"

#include <QLineEdit>

namespace {

class FolderPicker : public WindowWithList {
protected:
    // The "(none)" default tells a missing stored folder apart from an empty one.
    QString lastFolder() const {
        return ReadSetting(QLatin1String(SettingKey::LastFolderDot), QStringLiteral("(none)"));
    }
};

// The box gets the chosen folder with a trailing separator, and the root stays a single "/". The
// stored starting folder is the choice without the separator. The first request starts from an
// empty folder, and each later one starts from the previous choice.
TEST_F(FolderPicker, AChosenFolderFillsTheBoxAndBecomesTheStartingFolder) {
    struct Case {
        QString chosen;
        QString text;
    };
    const Case cases[] = {
        {QStringLiteral("/srv/pictures"), QStringLiteral("/srv/pictures/")},
        {QStringLiteral("/"), QStringLiteral("/")},
        {QStringLiteral("/srv/Фото 写真"), QStringLiteral("/srv/Фото 写真/")},
    };
    QString previous = QString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        platform.folderAnswers.push_back(c.chosen);
        PushButton4_Click(platform, form.get(), *form->Text1);
        ASSERT_FALSE(platform.folderRequests.isEmpty());
        EXPECT_EQ(platform.folderRequests.back().title, QStringLiteral("Please select folder:"));
        EXPECT_EQ(platform.folderRequests.back().initialFolder, previous);
        EXPECT_EQ(form->Text1->text(), c.text);
        EXPECT_EQ(lastFolder(), c.chosen);
        // The box's change is stored like any other.
        EXPECT_EQ(ReadSetting(QLatin1String(SettingKey::Text1), QString()), c.text);
        previous = c.chosen;
    }
    EXPECT_TRUE(platform.messages.isEmpty());
}

// No answer is queued for the second click, so it acts as a cancel. The typed text and the stored
// starting folder both stay, and the request still starts at the first choice.
TEST_F(FolderPicker, CancelKeepsTheBoxAndTheStartingFolder) {
    platform.folderAnswers.push_back(QStringLiteral("/srv/pictures"));
    PushButton4_Click(platform, form.get(), *form->Text1);
    form->Text1->setText(QStringLiteral("/typed/"));
    PushButton4_Click(platform, form.get(), *form->Text1);  // the picker answers cancel
    EXPECT_EQ(platform.folderRequests.back().initialFolder, QStringLiteral("/srv/pictures"));
    EXPECT_EQ(form->Text1->text(), QStringLiteral("/typed/"));
    EXPECT_EQ(lastFolder(), QStringLiteral("/srv/pictures"));
}

// The scan's first request starts where "..." chose. The scan's own answer carries a trailing
// separator, yet its second request, answered by a cancel, still starts at the root without one.
TEST_F(FolderPicker, TheScanStartsWhereTheOutputFolderWasChosen) {
    TestTree tree;
    platform.folderAnswers.push_back(tree.root());
    PushButton4_Click(platform, form.get(), *form->Text1);
    platform.folderAnswers.push_back(tree.root() + QStringLiteral("/"));
    PushButton3_Click(form->listWindow());
    PushButton3_Click(form->listWindow());
    ASSERT_EQ(platform.folderRequests.size(), 3);
    EXPECT_EQ(platform.folderRequests[1].initialFolder, tree.root());
    EXPECT_EQ(platform.folderRequests[2].initialFolder, tree.root());
}

// Text after a NUL is dropped. A path of kMaxPath + 1 characters comes back empty. Title and
// starting folder are passed through unchanged.
TEST_F(FolderPicker, AnswersThatAreNoFolderPathComeBackEmpty) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("/srv/pictures"), QStringLiteral("/srv/pictures")},
        {QString(), QString()},
        {QStringLiteral("/srv/a") + QChar(u'\0') + QStringLiteral("junk"), QStringLiteral("/srv/a")},
        {QStringLiteral("/") + QString(kMaxPath, QLatin1Char('x')), QString()},
    };
    for (const auto& [answer, result] : cases) {
        platform.folderAnswers.push_back(answer);
        EXPECT_EQ(ChooseFolder(platform, form.get(), QStringLiteral("Title"), QStringLiteral("/start")), result);
        EXPECT_EQ(platform.folderRequests.back().title, QStringLiteral("Title"));
        EXPECT_EQ(platform.folderRequests.back().initialFolder, QStringLiteral("/start"));
    }
}

}  // namespace
