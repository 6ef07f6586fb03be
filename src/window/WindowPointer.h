// The window's pointer: normal, custom (the hand) or wait. The wait pointer is
// also the window's busy flag: the long operations set it for their duration,
// and removal, "Clear List" and the hover feedback leave everything alone while
// it is on.
#pragma once

#include <QCursor>
#include <QList>
#include <QPointer>
#include <QWidget>

class WindowPointer {
public:
    enum class State { Normal, Custom, Wait };

    explicit WindowPointer(QWidget& window);

    // The image of the custom pointer; without one it shows as the normal arrow.
    void setCustomImage(const QCursor& cursor);
    bool hasCustomImage() const { return m_hasCustomImage; }

    void set(State state);
    State state() const { return m_state; }
    bool busy() const { return m_state == State::Wait; }

private:
    // Controls that carry a pointer of their own (the text box's I-beam) would
    // hide the wait pointer; they show it too while the window is busy.
    void coverOwnPointers();
    void restoreOwnPointers();

    struct OwnPointer {
        QPointer<QWidget> widget;
        QCursor cursor;
    };

    QWidget& m_window;
    QCursor m_custom{Qt::ArrowCursor};
    bool m_hasCustomImage = false;
    State m_state = State::Normal;
    QList<OwnPointer> m_covered;
};
