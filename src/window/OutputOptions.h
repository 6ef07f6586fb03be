// The output options: JPEG quality, where the results go and the output folder,
// restored at start-up and stored whenever they change.
#pragma once

#include <QString>

class Platform;
class QGroupBox;
class QLineEdit;
class QWidget;
class QRadioButton;
class QSlider;
class Steps;

// The controls the output options live in, by their design names.
struct OutputOptionControls {
    QSlider* Slider1;
    QRadioButton* Option1;
    QRadioButton* Option2;
    QLineEdit* Text1;
    QGroupBox* Frame3;  // the folder box's frame, enabled with Option1
};

// Start-up steps 136 to 148, reported under the start-up's tag.
void RestoreOutputOptions(const OutputOptionControls& controls, Platform& platform, Steps& steps);

// The desktop folder followed by a separator; fails when the desktop gives no folder.
QString DesktopFolderWithSlash(Platform& platform);

// The stored texts turned into control values; a text that does not convert
// raises the failure the start-up reports.
int SliderPositionFromSetting(const QString& text);
bool OptionStateFromSetting(const QString& text);

// Stores both option states and enables the folder box with "Save results to
// this folder:". The two buttons run the same operation.
void Option1_Click(const OutputOptionControls& controls);
void Option2_Click(const OutputOptionControls& controls);

// Stores the whole text of the folder box.
void Text1_Change(const OutputOptionControls& controls);

// Stores the slider's position.
void Slider1_Change(const OutputOptionControls& controls);

// Connects the option controls to their handlers, so that every change is
// stored, also a change made by the program.
void ConnectOutputOptions(const OutputOptionControls& controls, Platform& platform, QWidget* context);
