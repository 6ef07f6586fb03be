#include "window/HoverFeedback.h"

#include "window/WindowPointer.h"

#include <QEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

void PushButton_MouseMove(WindowPointer& pointer) {
    if (pointer.busy()) return;
    pointer.set(WindowPointer::State::Custom);
}

void Area_MouseMove(WindowPointer& pointer) {
    if (pointer.busy()) return;
    pointer.set(WindowPointer::State::Normal);
}

HoverFeedback::HoverFeedback(WindowPointer& pointer, QObject* parent) : QObject(parent), m_pointer(pointer) {}

void HoverFeedback::addButton(QWidget* button) {
    m_buttons.insert(button);
    watch(button);
}

void HoverFeedback::addArea(QWidget* area) {
    m_areas.insert(area);
    watch(area);
}

void HoverFeedback::watch(QWidget* widget) {
    // Movement without a pressed button only reaches widgets that track the mouse.
    widget->setMouseTracking(true);
    widget->installEventFilter(this);
}

bool HoverFeedback::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseMove) return false;
    auto* widget = static_cast<QWidget*>(watched);
    // A movement that a child left unhandled travels on to its parent; only the
    // control right under the pointer has its handler run.
    const auto* move = static_cast<QMouseEvent*>(event);
    if (widget->childAt(move->position().toPoint()) != nullptr) return false;
    if (m_buttons.contains(watched))
        PushButton_MouseMove(m_pointer);
    else if (m_areas.contains(watched))
        Area_MouseMove(m_pointer);
    return false;
}
