/*
 * Answers the platform's calls for a run with no window: each message becomes one line on standard
 * error, and random numbers, the temporary folder and sleeps come from Qt.
 */
#include "batch/ConsolePlatform.h"

#include "files/NativePath.h"

#include <QRandomGenerator>
#include <QThread>

#include <cstdio>

MessageAnswer ConsolePlatform::showMessage(QWidget*, const MessageBoxRequest& request) {
    QString text = request.text;
    // Both \r\n and a lone \r become spaces, so a message cannot break its line on standard error.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(QLatin1Char('\r'), QLatin1Char(' '));
    std::fprintf(stderr, "ombrelle-batch: %s\n", ShownPath(text).toUtf8().constData());
    return request.buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
}

int ConsolePlatform::randomNumber(int low, int high) {
    // bounded excludes its upper end, hence high + 1: randomNumber(1, 6) draws from 1 to 6.
    return QRandomGenerator::global()->bounded(low, high + 1);
}

QString ConsolePlatform::tempFolder() {
    return TempFolderFromEnvironment();
}

void ConsolePlatform::sleepMilliseconds(int milliseconds) {
    QThread::msleep(static_cast<unsigned long>(milliseconds));
}
