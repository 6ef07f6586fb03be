// A conversion surface without a window: the rows, the options and the quality
// are plain values the test sets (also while a run lets events through), and
// the progress display records what it was given.
#pragma once

#include "conversion/ProgressDisplay.h"
#include "conversion/window/ConversionSurface.h"

#include <QStringList>

class FakePlatform;

class FakeProgressDisplay final : public ProgressDisplay {
public:
    int value() const override { return m_value; }
    void setValue(int value) override { m_value = value; }
    QString caption() const override { return m_caption; }
    void setCaption(const QString& caption) override { m_caption = caption; }

private:
    int m_value = 0;
    QString m_caption = QStringLiteral("Progress Bar");
};

class FakeConversionSurface final : public ConversionSurface {
public:
    explicit FakeConversionSurface(FakePlatform& platform, QString converter = QString());

    QStringList rows;
    bool toChosenFolder = true;  // Option1; Option2 is its opposite
    QString folder;              // Text1
    int slider = 85;             // Slider1
    bool busy = false;           // the wait pointer
    FakeProgressDisplay bar;
    QString converter;
    QString title = QStringLiteral("Ombrelle");
    EngineSettings engine;

    int FileRowCount() const override { return static_cast<int>(rows.size()); }
    QString FileRowText(int position) const override { return rows.value(position - 1); }
    bool saveToChosenFolder() const override { return toChosenFolder; }
    bool saveInFolderOfOriginal() const override { return !toChosenFolder; }
    QString chosenFolder() const override { return folder; }
    int quality() const override { return slider; }
    ProgressDisplay& progress() override { return bar; }
    void setBusyPointer(bool on) override { busy = on; }
    Platform& platform() const override;
    QWidget* boxOwner() override { return nullptr; }
    const QString& applicationTitle() const override { return title; }
    QString converterPath() const override { return converter; }
    EngineSettings engineSettings() const override { return engine; }

private:
    FakePlatform& m_platform;
};
