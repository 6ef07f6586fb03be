// What the window tests share: the texts of the file list's rows, and a test
// fixture with a started window on a scripted platform.
#pragma once

#include "app/Form1.h"
#include "fakes/FakePlatform.h"
#include "window/FileListView.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// Every row's text, first to last.
inline QStringList RowTexts(const FileListView& list) {
    QStringList texts;
    for (int position = 1; position <= list.FileRowCount(); ++position) texts << list.FileRowText(position);
    return texts;
}

// A window after its start-up, with an empty list and no message shown yet.
class StartedWindowTest : public ::testing::Test {
protected:
    QTemporaryDir programFolder;
    FakePlatform platform;
    std::unique_ptr<Form1> form;
    FileListView* list = nullptr;

    void startWindow() {
        ASSERT_TRUE(programFolder.isValid());
        platform.desktop = programFolder.filePath(QStringLiteral("Desktop"));
        form = std::make_unique<Form1>(platform, programFolder.path());
        form->Form_Load();
        list = form->ListView1;
        list->ClearFileRows();
        platform.messages.clear();
    }

    QStringList rows() const { return RowTexts(*list); }
};
