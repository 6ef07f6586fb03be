// The hover feedback of the pointer convention: moving over a push button shows
// the hand pointer, moving over the window's background, a frame, an option or
// the folder box shows the normal pointer, and the wait pointer is never
// touched. Controls without a hover handler of their own (the slider, the
// progress bar) keep whatever pointer was last set.
#pragma once

#include <QObject>
#include <QSet>

class QWidget;
class WindowPointer;

// The two hover handlers; both leave the wait pointer alone.
void PushButton_MouseMove(WindowPointer& pointer);
void Area_MouseMove(WindowPointer& pointer);

class HoverFeedback : public QObject {
    Q_OBJECT
public:
    HoverFeedback(WindowPointer& pointer, QObject* parent);

    void addButton(QWidget* button);
    void addArea(QWidget* area);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QWidget* widget);

    WindowPointer& m_pointer;
    QSet<QObject*> m_buttons;
    QSet<QObject*> m_areas;
};
