/*
 * Records every request the code under test makes and answers from queues the test fills
 * beforehand, using each answer once, in order. An empty queue falls back to a fixed default: No
 * for a Yes/No box and Ok for any other, an empty result for file and folder choices, and low for
 * a random number. Hooks let a test act when a box is shown or a sleep is requested, and sleeps
 * only add up unless realSleep is set.
 */
#include "fakes/FakePlatform.h"

#include <QThread>

MessageAnswer FakePlatform::showMessage(QWidget*, const MessageBoxRequest& request) {
    MessageAnswer answer = request.buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
    if (!messageAnswers.empty()) {
        answer = messageAnswers.front();
        messageAnswers.pop_front();
    }
    messages.append({request, answer});
    if (onMessage) onMessage(request);
    return answer;
}

OpenFilesResult FakePlatform::chooseFilesToOpen(QWidget*, const OpenFilesRequest& request) {
    openFilesRequests.append(request);
    if (openFilesAnswers.empty()) return {};
    OpenFilesResult answer = openFilesAnswers.front();
    openFilesAnswers.pop_front();
    return answer;
}

QString FakePlatform::chooseFolder(QWidget*, const QString& title, const QString& initialFolder) {
    folderRequests.append({title, initialFolder});
    if (folderAnswers.empty()) return {};
    QString answer = folderAnswers.front();
    folderAnswers.pop_front();
    return answer;
}

bool FakePlatform::openUrl(const QUrl& url) {
    openedUrls.append(url);
    return true;
}

int FakePlatform::randomNumber(int low, int high) {
    randomRequests.append({low, high});
    if (randomAnswers.empty()) return low;
    const int answer = randomAnswers.front();
    randomAnswers.pop_front();
    return answer;
}

void FakePlatform::sleepMilliseconds(int milliseconds) {
    sleptMilliseconds += milliseconds;
    if (onSleep) onSleep();
    if (realSleep) QThread::msleep(static_cast<unsigned long>(milliseconds));
}
