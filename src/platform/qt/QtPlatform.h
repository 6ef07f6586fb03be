// The real platform layer: Qt's dialogs and message boxes, the desktop services,
// the environment and the clock.
#pragma once

#include "platform/Platform.h"

#include <random>

class QtPlatform final : public Platform {
public:
    QtPlatform();

    MessageAnswer showMessage(QWidget* owner, const MessageBoxRequest& request) override;
    OpenFilesResult chooseFilesToOpen(QWidget* owner, const OpenFilesRequest& request) override;
    QString chooseFolder(QWidget* owner, const QString& title, const QString& initialFolder) override;
    bool openUrl(const QUrl& url) override;
    QPoint pointerScreenPosition() override;
    int randomNumber(int low, int high) override;
    QString tempFolder() override;
    QString desktopFolder() override;
    void sleepMilliseconds(int milliseconds) override;

private:
    std::mt19937 m_random;
};
