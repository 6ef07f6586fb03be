// The output options on a real window: what a start-up restores from the
// stored settings (and how a bad stored value fails its step), what every
// change of an option, the folder box and the slider stores, and what happens
// when the store cannot be written.
#include "app/Form1.h"
#include "fakes/FakePlatform.h"
#include "support/ErrorReport.h"
#include "support/Settings.h"
#include "window/OutputOptions.h"

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

// Opens the native per-user store under the names the tests expect the form to use, so they can
// seed it and read back what the window wrote.
QSettings storeOnDisk() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Quorvane", "Ombrelle");
}

// Gives nullopt when the key was never written and the text otherwise, so a stored empty string,
// as after clearing the folder box, stays distinct from a missing key.
std::optional<QString> stored(const char* key) {
    const QSettings settings = storeOnDisk();
    const QVariant value = settings.value(QLatin1String(key));
    return value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt;
}

class OutputOptions : public ::testing::Test {
protected:
    // Clears the whole store, so each test starts with only what it stores itself. It points the
    // fake desktop at a folder made inside the temporary program folder, so the default folder box
    // text is that path plus a slash.
    void SetUp() override {
        ASSERT_TRUE(programFolder.isValid());
        QSettings settings = storeOnDisk();
        settings.clear();
        // Nothing to record at start-up: the options are what these tests look at.
        settings.setValue(QLatin1String(SettingKey::Snapshot), QStringLiteral("recorded"));
        settings.sync();
        desktop = QDir(programFolder.path()).filePath(QStringLiteral("Desktop"));
        QDir().mkpath(desktop);
        platform.desktop = desktop;
    }

    // The sync comes before any load, so a form built afterwards finds the values in the store.
    void store(const std::map<const char*, QString>& values) {
        QSettings settings = storeOnDisk();
        for (const auto& [key, value] : values) settings.setValue(QLatin1String(key), value);
        settings.sync();
    }

    // Builds a window that is not shown and runs the start-up operation. That operation restores
    // the options, slider and folder box, and reports any failing step through platform.messages.
    std::unique_ptr<Form1> load() {
        auto form = std::make_unique<Form1>(platform, programFolder.path());
        form->Form_Load();
        return form;
    }

    QList<QString> errorTexts() const {
        QList<QString> texts;
        for (const FakePlatform::ShownMessage& shown : platform.messages) texts.append(shown.request.text);
        return texts;
    }

    QTemporaryDir programFolder;
    QString desktop;
    FakePlatform platform;
};

TEST_F(OutputOptions, FirstStartShowsAndStoresTheDefaults) {
    const auto form = load();
    EXPECT_EQ(form->Slider1->value(), 75);
    EXPECT_EQ(form->Text1->text(), desktop + QStringLiteral("/"));
    EXPECT_TRUE(form->Option1->isChecked());
    EXPECT_FALSE(form->Option2->isChecked());
    EXPECT_TRUE(form->Frame3->isEnabled());
    EXPECT_TRUE(platform.messages.isEmpty());

    // Restoring changed the slider (from its initial 85) and the box, so both
    // were stored; the options were already in their default state.
    EXPECT_EQ(stored(SettingKey::Slider1), QStringLiteral("75"));
    EXPECT_EQ(stored(SettingKey::Text1), desktop + QStringLiteral("/"));
    EXPECT_EQ(stored(SettingKey::Option1), std::nullopt);
}

TEST_F(OutputOptions, StoredValuesAreRestored) {
    struct Case {
        const char* option1;
        const char* option2;
        bool selected1;
        bool selected2;
    };
    // Options read as booleans: True or False in any letter case, or numbers where 0 is false and
    // any other value, such as -1 or 2.5, is true. When both are true Option2 ends up selected,
    // because it is restored after Option1 (steps 140 and 142 below) and the two exclude each
    // other. When both are false, neither is selected.
    const Case cases[] = {
        {"True", "False", true, false},   {"False", "True", false, true}, {"True", "True", false, true},
        {"False", "False", false, false}, {"-1", "0", true, false},       {"0", "2.5", false, true},
        {"false", "TRUE", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option1) + " / " + c.option2);
        store({{SettingKey::Option1, QLatin1String(c.option1)},
               {SettingKey::Option2, QLatin1String(c.option2)},
               {SettingKey::Slider1, QStringLiteral("42")},
               {SettingKey::Text1, QStringLiteral("/srv/pictures/")}});
        const auto form = load();
        EXPECT_EQ(form->Option1->isChecked(), c.selected1);
        EXPECT_EQ(form->Option2->isChecked(), c.selected2);
        // Frame3 is enabled exactly when Option1 is selected, even when neither option is.
        EXPECT_EQ(form->Frame3->isEnabled(), c.selected1);
        EXPECT_EQ(form->Slider1->value(), 42);
        EXPECT_EQ(form->Text1->text(), QStringLiteral("/srv/pictures/"));
        EXPECT_TRUE(platform.messages.isEmpty());
    }
}

TEST_F(OutputOptions, SliderTextsBecomeWholePositions) {
    // Texts are trimmed and read as numbers, exponent form included, then rounded half to even:
    // 74.5 gives 74 and 75.5 gives 76.
    const std::pair<const char*, int> cases[] = {{"1", 1},     {"100", 100}, {" 75 ", 75}, {"74.5", 74},
                                                 {"75.5", 76}, {"99.4", 99}, {"7.5e1", 75}};
    for (const auto& [text, position] : cases) {
        SCOPED_TRACE(text);
        store({{SettingKey::Slider1, QLatin1String(text)}});
        EXPECT_EQ(load()->Slider1->value(), position);
        EXPECT_TRUE(platform.messages.isEmpty());
    }
}

TEST_F(OutputOptions, BadStoredValuesFailTheirStepAndKeepTheControl) {
    struct Case {
        const char* key;
        const char* value;
        int step;
        const char* description;
    };
    // Each bad value fails only its own step, 136 for the slider and 140 or 142 for the options.
    // Text that is not a number gives Type mismatch. A number that rounds outside 1 to 100, as 0.4
    // rounds to 0, gives Invalid property value, and 40000 gives Overflow.
    const Case cases[] = {
        {SettingKey::Slider1, "abc", 136, "Type mismatch"},
        {SettingKey::Slider1, "", 136, "Type mismatch"},
        {SettingKey::Slider1, "0", 136, "Invalid property value"},
        {SettingKey::Slider1, "101", 136, "Invalid property value"},
        {SettingKey::Slider1, "0.4", 136, "Invalid property value"},
        {SettingKey::Slider1, "40000", 136, "Overflow"},
        {SettingKey::Option1, "maybe", 140, "Type mismatch"},
        {SettingKey::Option2, "yes", 142, "Type mismatch"},
        {SettingKey::Option2, "", 142, "Type mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        // Calling SetUp again clears the store, so each case holds only its own bad key.
        SetUp();
        store({{c.key, QLatin1String(c.value)}});
        const auto form = load();
        ASSERT_EQ(platform.messages.size(), 1);
        EXPECT_EQ(platform.messages.front().request.title, QStringLiteral("Application Error"));
        EXPECT_EQ(platform.messages.front().request.text,
                  ApplicationErrorMessage(QLatin1String(c.description), QLatin1String(Tag::FormLoad), c.step));
        // The control keeps its initial state; everything else is restored.
        EXPECT_EQ(form->Slider1->value(), c.step == 136 ? 85 : 75);
        EXPECT_TRUE(form->Option1->isChecked());
        EXPECT_FALSE(form->Option2->isChecked());
        EXPECT_TRUE(form->Frame3->isEnabled());
        EXPECT_EQ(form->Text1->text(), desktop + QStringLiteral("/"));
        // SetUp does not reset the fake platform, so the messages are cleared here.
        platform.messages.clear();
    }
}

TEST_F(OutputOptions, WithoutADesktopTheFolderBoxStaysEmpty) {
    store({{SettingKey::Text1, QStringLiteral("/srv/pictures/")}});
    // Step 138 fails before the stored folder is applied: the box stays empty and the stored value
    // is not overwritten.
    platform.desktop.clear();
    const auto form = load();
    ASSERT_EQ(platform.messages.size(), 1);
    // The box as the user reads it, the operation's name included.
    EXPECT_TRUE(platform.messages.front().request.text.startsWith(
        QStringLiteral("Invalid procedure call or argument\r\nin Corvina2021/08/31.Form1.Form_Load at line 138\r\r")));
    EXPECT_EQ(form->Text1->text(), QString());
    EXPECT_EQ(stored(SettingKey::Text1), QStringLiteral("/srv/pictures/"));
}

TEST_F(OutputOptions, ClickingAnOptionStoresBothAndSwitchesTheFolderBox) {
    const auto form = load();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));

    // Choosing Option2 stores both options as True and False text, and disables Frame3, the folder
    // box and PushButton4.
    QTest::mouseClick(form->Option2, Qt::LeftButton, {}, QPoint(8, form->Option2->height() / 2));
    EXPECT_TRUE(form->Option2->isChecked());
    EXPECT_EQ(stored(SettingKey::Option1), QStringLiteral("False"));
    EXPECT_EQ(stored(SettingKey::Option2), QStringLiteral("True"));
    EXPECT_FALSE(form->Frame3->isEnabled());
    EXPECT_FALSE(form->Text1->isEnabled());
    EXPECT_FALSE(form->PushButton4->isEnabled());

    QTest::mouseClick(form->Option1, Qt::LeftButton, {}, QPoint(8, form->Option1->height() / 2));
    EXPECT_TRUE(form->Option1->isChecked());
    EXPECT_EQ(stored(SettingKey::Option1), QStringLiteral("True"));
    EXPECT_EQ(stored(SettingKey::Option2), QStringLiteral("False"));
    EXPECT_TRUE(form->Text1->isEnabled());
    EXPECT_TRUE(form->PushButton4->isEnabled());

    // Selecting by the program runs the same operation.
    form->Option2->setChecked(true);
    EXPECT_EQ(stored(SettingKey::Option1), QStringLiteral("False"));
    EXPECT_EQ(stored(SettingKey::Option2), QStringLiteral("True"));
    EXPECT_FALSE(form->Frame3->isEnabled());
}

TEST_F(OutputOptions, EveryChangeOfTheFolderBoxIsStored) {
    const auto form = load();
    // Clearing stores an empty string, not a missing key.
    form->Text1->clear();
    EXPECT_EQ(stored(SettingKey::Text1), QString());

    form->Text1->setFocus();
    const QString typed = QStringLiteral("/tmp");
    for (qsizetype i = 0; i < typed.size(); ++i) {
        // Each key press is stored at once, so after key i the store holds the first i+1
        // characters.
        QTest::keyClick(form->Text1, typed[i].toLatin1());
        EXPECT_EQ(stored(SettingKey::Text1), typed.left(i + 1));
    }
    QTest::keyClick(form->Text1, Qt::Key_Backspace);
    EXPECT_EQ(stored(SettingKey::Text1), QStringLiteral("/tm"));

    // What was typed last is what the next start shows.
    EXPECT_EQ(load()->Text1->text(), QStringLiteral("/tm"));
}

TEST_F(OutputOptions, SliderStepsAreStored) {
    const auto form = load();
    ASSERT_EQ(form->Slider1->value(), 75);
    struct Move {
        Qt::Key key;
        int position;
    };
    // On the 1 to 100 slider, an arrow key moves 1 place, a page key moves 5 (74 to 79 and back),
    // and End and Home go to 100 and 1. Each position is stored as decimal text.
    const Move moves[] = {{Qt::Key_Left, 74},  {Qt::Key_PageUp, 79}, {Qt::Key_PageDown, 74},
                          {Qt::Key_Right, 75}, {Qt::Key_End, 100},   {Qt::Key_Home, 1}};
    for (const Move& move : moves) {
        QTest::keyClick(form->Slider1, move.key);
        EXPECT_EQ(form->Slider1->value(), move.position);
        EXPECT_EQ(stored(SettingKey::Slider1), QString::number(move.position));
    }
    // A change made by the program is stored the same way, and the next start restores it.
    form->Slider1->setValue(100);
    EXPECT_EQ(stored(SettingKey::Slider1), QStringLiteral("100"));
    EXPECT_EQ(load()->Slider1->value(), 100);
}

TEST_F(OutputOptions, AStoreThatCannotBeWrittenLeavesTheWindowUsable) {
    const auto form = load();
    // The store's file is deleted so that a folder can take its path.
    const QString file = storeOnDisk().fileName();
    ASSERT_TRUE(QFile::remove(file));
    // A folder where the file should be: no one, not even root, can write it.
    ASSERT_TRUE(QDir().mkpath(file));
    // The deleter removes the folder when the test ends, even if an ASSERT returns early, so later
    // tests find a store they can write.
    const std::unique_ptr<const QString, void (*)(const QString*)> removeFolderAtEnd(
        &file, [](const QString* folder) { QDir(*folder).removeRecursively(); });

    // While writes fail, each control still changes and switches Frame3 as usual, and no error
    // message appears.
    form->Option2->click();
    EXPECT_TRUE(form->Option2->isChecked());
    EXPECT_FALSE(form->Frame3->isEnabled());
    form->Option1->setChecked(true);
    EXPECT_TRUE(form->Frame3->isEnabled());
    QTest::keyClick(form->Slider1, Qt::Key_Left);
    EXPECT_EQ(form->Slider1->value(), 74);
    form->Text1->setText(QStringLiteral("/srv"));
    EXPECT_EQ(form->Text1->text(), QStringLiteral("/srv"));
    EXPECT_TRUE(platform.messages.isEmpty());

    ASSERT_TRUE(QDir(file).removeRecursively());
    // Once the store can be written again, the next change is on disk.
    form->Slider1->setValue(60);
    EXPECT_EQ(stored(SettingKey::Slider1), QStringLiteral("60"));
}

}  // namespace
