// A progress bar that shows a value and a text of its own (ProgressBar1). The
// text is shown as it is: no "%p"-style placeholders are expanded in it.
#pragma once

#include <QProgressBar>

class ProgressBarWithText : public QProgressBar {
    Q_OBJECT
public:
    explicit ProgressBarWithText(QWidget* parent = nullptr);

    void setCaption(const QString& caption);
    QString caption() const { return m_caption; }
    QString text() const override { return m_caption; }

private:
    QString m_caption;
};
