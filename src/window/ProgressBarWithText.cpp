#include "window/ProgressBarWithText.h"

ProgressBarWithText::ProgressBarWithText(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 100);
    setValue(0);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
}

void ProgressBarWithText::setCaption(const QString& caption) {
    if (caption == m_caption) return;
    m_caption = caption;
    update();
}
