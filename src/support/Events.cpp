#include "support/Events.h"

#include <QCoreApplication>

#include <atomic>

namespace {
std::atomic<bool> g_closing{false};
}

namespace Events {

void letEventsThrough() {
    QCoreApplication::processEvents();
    if (g_closing.load()) throw ApplicationClosing{};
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

void resetClosing() {
    g_closing.store(false);
}

}  // namespace Events
