// The output options: JPEG quality, where the results go and the output folder,
// restored at start-up and stored whenever they change.
#pragma once

#include <QString>

class Form1;
class Platform;
class Steps;

// Start-up steps 136 to 148, reported under the start-up's tag.
void RestoreOutputOptions(Form1& form, Steps& steps);

// The desktop folder followed by a separator; fails when the desktop gives no folder.
QString DesktopFolderWithSlash(Platform& platform);

// The stored texts turned into control values; a text that does not convert
// raises the failure the start-up reports.
int SliderPositionFromSetting(const QString& text);
bool OptionStateFromSetting(const QString& text);

// Stores both option states and enables the folder box with "Save results to
// this folder:". The two buttons run the same operation.
void Option1_Click(Form1& form);
void Option2_Click(Form1& form);

// Stores the whole text of the folder box.
void Text1_Change(Form1& form);

// Stores the slider's position.
void Slider1_Change(Form1& form);

// Connects the option controls to their handlers, so that every change is
// stored, also a change made by the program.
void ConnectOutputOptions(Form1& form);
