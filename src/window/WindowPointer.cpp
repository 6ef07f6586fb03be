#include "window/WindowPointer.h"

WindowPointer::WindowPointer(QWidget& window) : m_window(window) {}

void WindowPointer::setCustomImage(const QCursor& cursor) {
    m_custom = cursor;
    m_hasCustomImage = true;
    if (m_state == State::Custom) m_window.setCursor(m_custom);
}

void WindowPointer::set(State state) {
    m_state = state;
    switch (state) {
        case State::Normal: m_window.setCursor(Qt::ArrowCursor); break;
        case State::Custom: m_window.setCursor(m_custom); break;
        case State::Wait: m_window.setCursor(Qt::WaitCursor); break;
    }
}
