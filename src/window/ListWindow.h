// The parts of the window that filling, emptying and reordering the file list
// use: the list itself, the pointer (the busy flag), the platform layer for
// dialogs and boxes, the owner and title of those boxes, and the program folder
// where the pointers and the samples lie. The window hands it out; the
// behaviour that takes it sees nothing else of the window.
#pragma once

#include <QString>

class FileListView;
class Platform;
class QWidget;
class WindowPointer;

struct ListWindow {
    Platform& platform;
    QWidget* owner;
    // The window sets its title during start-up, after it handed this out.
    const QString& applicationTitle;
    const QString& programFolder;
    FileListView& list;
    WindowPointer& pointer;

    // A file beside the program.
    QString programFile(const QString& name) const;
};
