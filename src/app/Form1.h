// Form1, the program's one window: its controls, named and placed as the
// program's design gives them, the start-up sequence Form_Load and the
// shutdown. What the controls do lives in the rooms window/, adding/,
// conversion/ and extras/; this class builds them and connects their events.
#pragma once

#include "conversion/window/ConversionSurface.h"
#include "window/ListWindow.h"
#include "window/OutputOptions.h"
#include "window/WindowPointer.h"

#include <QWidget>

#include <memory>

class FileListView;
class Platform;
class ProgressBarWithText;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;

// The window is the conversion's surface: the run reads the rows and the
// options from it and shows its progress on it.
class Form1 : public QWidget, public ConversionSurface {
    Q_OBJECT
public:
    // programFolder: the folder of the executable, without a trailing separator;
    // the skin, the pointers and the samples are looked up there.
    Form1(Platform& platform, const QString& programFolder, QWidget* parent = nullptr);
    ~Form1() override;

    // The start-up sequence, run once before the window is shown.
    void Form_Load();

    // Lists paths given at start-up: files as they are, folders walked as a
    // dropped folder is.
    void listStartPaths(const QStringList& paths);

    // Places the window at the centre of its screen.
    void moveToScreenCentre();

    Platform& platform() const override { return m_platform; }
    const QString& programFolder() const { return m_programFolder; }
    QString programFile(const QString& name) const;

    // The shorter title of message boxes that give none of their own.
    const QString& applicationTitle() const override { return m_applicationTitle; }

    WindowPointer& pointer() { return m_pointer; }

    // What the list's behaviour and the ways of adding files use of the window.
    ListWindow listWindow();
    OutputOptionControls outputOptionControls() const;

    // ConversionSurface
    int FileRowCount() const override;
    QString FileRowText(int position) const override;
    bool saveToChosenFolder() const override;
    bool saveInFolderOfOriginal() const override;
    QString chosenFolder() const override;
    int quality() const override;
    ProgressDisplay& progress() override;
    void setBusyPointer(bool busy) override;
    QWidget* boxOwner() override { return this; }
    QString converterPath() const override;

    // The controls, by their design names.
    FileListView* ListView1;
    QPushButton* PushButton1;
    QPushButton* PushButton3;
    QPushButton* PushButton6;
    QPushButton* PushButton7;
    QGroupBox* Frame1;
    QSlider* Slider1;
    QGroupBox* Frame2;
    QRadioButton* Option1;
    QGroupBox* Frame3;
    QLineEdit* Text1;
    QPushButton* PushButton4;
    QRadioButton* Option2;
    QPushButton* PushButton2;
    ProgressBarWithText* ProgressBar1;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void ApplySkin();
    void SetApplicationTitle();
    void OpenMakerSiteAtRandom();

    Platform& m_platform;
    QString m_programFolder;
    QString m_applicationTitle;
    WindowPointer m_pointer;
    std::unique_ptr<ProgressDisplay> m_progress;
};
