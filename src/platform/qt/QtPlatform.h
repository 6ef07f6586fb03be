// The real platform layer: Qt's dialogs and message boxes, the desktop services,
// the environment and the clock.
#pragma once

#include "platform/Platform.h"

#include <QFont>
#include <QRect>
#include <QString>

#include <random>

// True when a message box holding text (its lines broken by LF) stays within
// the available part of a screen, its buttons included; a text that does not
// is shown in a box whose text scrolls and which is never taller than that.
bool FitsPlainMessageBox(const QString& text, const QFont& font, const QRect& available);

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
