// A scripted platform layer for tests: answers are queued before the code under
// test asks, and every request is recorded so tests can assert what was shown.
#pragma once

#include "platform/Platform.h"

#include <QList>
#include <QPoint>

#include <deque>
#include <functional>

class FakePlatform final : public Platform {
public:
    struct ShownMessage {
        MessageBoxRequest request;
        MessageAnswer answer;
    };
    struct FolderRequest {
        QString title;
        QString initialFolder;
    };

    // Scripted answers; when a queue is empty the default applies (OK or No for
    // message boxes, cancel for dialogs, the fixed values below for the rest).
    std::deque<MessageAnswer> messageAnswers;
    std::deque<OpenFilesResult> openFilesAnswers;
    std::deque<QString> folderAnswers;
    std::deque<int> randomAnswers;
    QPoint pointerPosition{0, 0};
    QString temp;
    QString desktop;

    // What the code under test asked for.
    QList<ShownMessage> messages;
    QList<OpenFilesRequest> openFilesRequests;
    QList<FolderRequest> folderRequests;
    QList<QUrl> openedUrls;
    QList<std::pair<int, int>> randomRequests;
    int sleptMilliseconds = 0;
    bool realSleep = false;         // sleepMilliseconds() really waits when true
    std::function<void()> onSleep;  // called at every sleepMilliseconds(), before any real wait
    // Called while a box is shown, as the user could act meanwhile.
    std::function<void(const MessageBoxRequest&)> onMessage;

    MessageAnswer showMessage(QWidget* owner, const MessageBoxRequest& request) override;
    OpenFilesResult chooseFilesToOpen(QWidget* owner, const OpenFilesRequest& request) override;
    QString chooseFolder(QWidget* owner, const QString& title, const QString& initialFolder) override;
    bool openUrl(const QUrl& url) override;
    QPoint pointerScreenPosition() override { return pointerPosition; }
    int randomNumber(int low, int high) override;
    QString tempFolder() override { return temp; }
    QString desktopFolder() override { return desktop; }
    void sleepMilliseconds(int milliseconds) override;
};
