// The platform layer of a program without a window: boxes become lines on
// standard error, dialogs answer cancel, and nothing is opened on a desktop.
#pragma once

#include "platform/Platform.h"

class ConsolePlatform final : public Platform {
public:
    MessageAnswer showMessage(QWidget* owner, const MessageBoxRequest& request) override;
    OpenFilesResult chooseFilesToOpen(QWidget*, const OpenFilesRequest&) override { return {}; }
    QString chooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    bool openUrl(const QUrl&) override { return false; }
    QPoint pointerScreenPosition() override { return {}; }
    int randomNumber(int low, int high) override;
    QString tempFolder() override;
    QString desktopFolder() override { return {}; }
    void sleepMilliseconds(int milliseconds) override;
};
