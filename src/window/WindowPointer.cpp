#include "window/WindowPointer.h"

WindowPointer::WindowPointer(QWidget& window) : m_window(window) {}

void WindowPointer::setCustomImage(const QCursor& cursor) {
    m_custom = cursor;
    m_hasCustomImage = true;
    if (m_state == State::Custom) m_window.setCursor(m_custom);
}

void WindowPointer::set(State state) {
    // The run sets the busy pointer at every row: a pointer the window already
    // shows is not set again (each setting is a round to the display server).
    if (state == State::Wait && m_state == State::Wait && m_window.testAttribute(Qt::WA_SetCursor) &&
        m_window.cursor().shape() == Qt::WaitCursor)
        return;
    const bool wasBusy = busy();
    m_state = state;
    switch (state) {
        case State::Normal:
            m_window.setCursor(Qt::ArrowCursor);
            break;
        case State::Custom:
            m_window.setCursor(m_custom);
            break;
        case State::Wait:
            m_window.setCursor(Qt::WaitCursor);
            break;
    }
    if (busy() && !wasBusy) coverOwnPointers();
    if (!busy() && wasBusy) restoreOwnPointers();
}

void WindowPointer::coverOwnPointers() {
    const QList<QWidget*> descendants = m_window.findChildren<QWidget*>();
    for (QWidget* widget : descendants) {
        if (!widget->testAttribute(Qt::WA_SetCursor) || widget->cursor().shape() == Qt::WaitCursor) continue;
        m_covered.append({widget, widget->cursor()});
        widget->setCursor(Qt::WaitCursor);
    }
}

void WindowPointer::restoreOwnPointers() {
    for (const OwnPointer& own : std::as_const(m_covered)) {
        // A control that chose another pointer meanwhile keeps its choice.
        if (own.widget && own.widget->cursor().shape() == Qt::WaitCursor) own.widget->setCursor(own.cursor);
    }
    m_covered.clear();
}
