// The folder picker shared by "..." (the output folder) and the folder scan,
// and the "..." button itself.
#pragma once

#include <QString>

class Platform;
class QLineEdit;
class QWidget;

// Asks for a folder, showing initialFolder selected when it exists. Returns the
// chosen folder's full path (the root with its separator, any other folder
// without a trailing one), or "" when the user cancelled.
QString ChooseFolder(Platform& platform, QWidget* owner, const QString& title, const QString& initialFolder);

// The click on "...": the chosen folder goes into the folder box with a
// trailing separator and becomes the picker's next starting folder.
void PushButton4_Click(Platform& platform, QWidget* owner, QLineEdit& Text1);
