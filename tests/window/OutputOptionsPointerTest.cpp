// The pointer convention on a shown window: the hand over the push buttons, the
// normal pointer over the background, the frames, the options and the folder
// box, nothing over the slider, and the wait pointer (the busy flag) left alone
// by every movement.
#include "app/Form1.h"
#include "fakes/FakePlatform.h"
#include "window/ProgressBarWithText.h"
#include "window/WindowPointer.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using State = WindowPointer::State;

class PointerConvention : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(programFolder.isValid());
        form = std::make_unique<Form1>(platform, programFolder.path());
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    // Moves the pointer onto a point of widget, by way of the window.
    void moveOnto(QWidget* widget, QPoint at) { QTest::mouseMove(form.get(), widget->mapTo(form.get(), at)); }
    void moveOnto(QWidget* widget) { moveOnto(widget, widget->rect().center()); }

    // Inside a frame, below its caption and clear of its controls.
    void moveOntoFrame(QGroupBox* frame) { moveOnto(frame, QPoint(4, frame->height() - 4)); }

    // The window's background, between the two rows of buttons.
    void moveOntoBackground() {
        moveOnto(form.get(), QPoint(form->width() / 2, form->PushButton1->geometry().bottom() + 3));
    }

    QTemporaryDir programFolder;
    FakePlatform platform;
    std::unique_ptr<Form1> form;
};

TEST_F(PointerConvention, ButtonsShowTheHandAndTheListedAreasTheNormalPointer) {
    form->pointer().setCustomImage(QCursor(Qt::PointingHandCursor));
    for (QPushButton* button : {form->PushButton1, form->PushButton2, form->PushButton3, form->PushButton4,
                                form->PushButton6, form->PushButton7}) {
        SCOPED_TRACE(button->objectName().toStdString());
        moveOntoBackground();
        ASSERT_EQ(form->pointer().state(), State::Normal);
        moveOnto(button);
        EXPECT_EQ(form->pointer().state(), State::Custom);
        EXPECT_EQ(form->cursor().shape(), Qt::PointingHandCursor);
    }

    const std::pair<const char*, std::function<void()>> areas[] = {
        {"background", [&] { moveOntoBackground(); }},    {"Frame1", [&] { moveOntoFrame(form->Frame1); }},
        {"Frame2", [&] { moveOntoFrame(form->Frame2); }}, {"Frame3", [&] { moveOntoFrame(form->Frame3); }},
        {"Option1", [&] { moveOnto(form->Option1); }},    {"Option2", [&] { moveOnto(form->Option2); }},
        {"Text1", [&] { moveOnto(form->Text1); }},
    };
    for (const auto& [name, moveThere] : areas) {
        SCOPED_TRACE(name);
        moveOnto(form->PushButton1);
        ASSERT_EQ(form->pointer().state(), State::Custom);
        moveThere();
        EXPECT_EQ(form->pointer().state(), State::Normal);
        EXPECT_EQ(form->cursor().shape(), Qt::ArrowCursor);
    }
}

TEST_F(PointerConvention, TheSliderAndTheProgressBarKeepTheLastPointer) {
    moveOnto(form->PushButton2);
    moveOnto(form->Slider1);
    EXPECT_EQ(form->pointer().state(), State::Custom);
    moveOnto(form->ProgressBar1);
    EXPECT_EQ(form->pointer().state(), State::Custom);
    moveOntoFrame(form->Frame1);
    EXPECT_EQ(form->pointer().state(), State::Normal);
}

TEST_F(PointerConvention, WithoutAHandImageTheButtonsShowTheArrow) {
    ASSERT_FALSE(form->pointer().hasCustomImage());
    moveOnto(form->PushButton3);
    EXPECT_EQ(form->pointer().state(), State::Custom);
    EXPECT_EQ(form->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(PointerConvention, TheWaitPointerWinsOverEveryMovement) {
    form->pointer().setCustomImage(QCursor(Qt::PointingHandCursor));
    const Qt::CursorShape textCursor = form->Text1->cursor().shape();
    form->pointer().set(State::Wait);
    for (QWidget* widget : std::initializer_list<QWidget*>{form->PushButton1, form->Frame2, form->Text1, form->Option1,
                                                           form->PushButton4, form.get()}) {
        moveOnto(widget);
        EXPECT_EQ(form->pointer().state(), State::Wait) << widget->objectName().toStdString();
        EXPECT_TRUE(form->pointer().busy());
    }
    EXPECT_EQ(form->cursor().shape(), Qt::WaitCursor);
    // The folder box's own text pointer gives way to the wait pointer while busy.
    EXPECT_EQ(form->Text1->cursor().shape(), Qt::WaitCursor);

    form->pointer().set(State::Normal);
    EXPECT_EQ(form->Text1->cursor().shape(), textCursor);
    moveOnto(form->PushButton1);
    EXPECT_EQ(form->pointer().state(), State::Custom);
}

}  // namespace
