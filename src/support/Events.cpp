/*
 * Keeps the close request in one atomic flag, which every yield checks after processing events.
 * The wait marker is a plain bool that only the UI thread touches.
 */
#include "support/Events.h"

#include <QCoreApplication>

namespace {
std::atomic<bool> g_closing{false};
bool g_insideWait = false;  // the UI thread's only
}  // namespace

namespace Events {

void letEventsThrough() {
    QCoreApplication::processEvents();
    if (g_closing.load()) throw ApplicationClosing{};
}

void letEventsThroughWhileWaiting() {
    g_insideWait = true;
    QCoreApplication::processEvents();
    // The marker is cleared before the closing check, so a throw here never leaves insideWait()
    // true.
    g_insideWait = false;
    if (g_closing.load()) throw ApplicationClosing{};
}

bool insideWait() {
    return g_insideWait;
}

void requestClose() {
    g_closing.store(true);
    QCoreApplication::quit();
}

void requestCloseFromSignal() {
    g_closing.store(true);
}

bool closing() {
    return g_closing.load();
}

const std::atomic<bool>& closeRequest() {
    return g_closing;
}

void resetClosing() {
    g_closing.store(false);
}

}  // namespace Events
