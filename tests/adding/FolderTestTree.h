// Small real folder trees for the folder picker, scan and drop tests, and a
// window ready to receive rows.
#pragma once

#include "app/Form1.h"
#include "fakes/FakePlatform.h"
#include "support/PathHelpers.h"
#include "support/Settings.h"
#include "window/FileListView.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A tree under a fresh temporary folder; paths are given relative to its root.
class TestTree {
public:
    TestTree() { EXPECT_TRUE(m_dir.isValid()); }

    QString root() const { return m_dir.path(); }
    QString path(const QString& relative) const { return root() + kSeparator + relative; }

    void folder(const QString& relative) const { EXPECT_TRUE(QDir().mkpath(path(relative))) << relative.toStdString(); }

    // A file with a GIF signature; its folder is made as needed.
    void file(const QString& relative) const {
        QDir().mkpath(GetFolderOfPath(path(relative)));
        QFile out(path(relative));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly)) << relative.toStdString();
        out.write("GIF89a");
    }

    void link(const QString& relative, const QString& target) const {
        ASSERT_TRUE(QFile::link(target, path(relative))) << relative.toStdString();
    }

private:
    QTemporaryDir m_dir;
};

// The rows a scan gives for files of the tree: full paths, doubled separators
// collapsed as every scanned row is.
inline QStringList scannedRows(const TestTree& tree, const QStringList& relatives) {
    QStringList rows;
    for (const QString& relative : relatives) rows.append(CollapseBackslashes(tree.path(relative)));
    return rows;
}

inline QStringList rowsOf(const Form1& form) {
    QStringList rows;
    for (int position = 1; position <= form.ListView1->FileRowCount(); ++position)
        rows.append(form.ListView1->FileRowText(position));
    return rows;
}

// A started window with nothing stored but the recorded samples, so the
// start-up leaves the list and the messages alone.
class WindowWithList : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Quorvane", "Ombrelle");
        settings.clear();
        settings.setValue(QLatin1String(SettingKey::Snapshot), QStringLiteral("recorded"));
        settings.sync();
        platform.desktop = programFolder.path();
        form = std::make_unique<Form1>(platform, programFolder.path());
        form->Form_Load();
        ASSERT_TRUE(platform.messages.isEmpty());
    }

    QStringList messageTexts() const {
        QStringList texts;
        for (const FakePlatform::ShownMessage& shown : platform.messages) texts.append(shown.request.text);
        return texts;
    }

    QTemporaryDir programFolder;
    FakePlatform platform;
    std::unique_ptr<Form1> form;
};
