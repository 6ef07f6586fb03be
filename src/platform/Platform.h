// The platform layer: everything that waits for a person or reaches outside the
// process. The window and its operations talk to the desktop only through this
// interface; QtPlatform is the real one, the tests script a fake.
#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QUrl>

class QWidget;

enum class MessageIcon { None, Information, Question, Warning, Critical };
enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };

struct MessageBoxRequest {
    QString title;
    QString text;  // CR LF and CR show as line breaks
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
};

struct OpenFilesRequest {
    QString title;
    QString filter;              // as the dialog shows it, e.g. "GIF Files (*.gif)"
    QStringList patterns;        // matched without regard to case, e.g. {"*.gif"}
    QString proposedName;        // "" proposes none
    bool multipleFiles = false;  // several files can be chosen at once
    bool namesMustExist = true;  // false: typed names of files that do not exist are taken too
};

// What the open-file dialog gives back: nothing (cancelled), or the folder the
// user was in and the names chosen in it, in the dialog's order.
struct OpenFilesResult {
    QString folder;
    QStringList names;
    bool cancelled() const { return names.isEmpty(); }
};

class Platform {
public:
    virtual ~Platform() = default;

    // An application-modal message box; returns the button pressed.
    virtual MessageAnswer showMessage(QWidget* owner, const MessageBoxRequest& request) = 0;

    // The modal multiple-selection open-file dialog.
    virtual OpenFilesResult chooseFilesToOpen(QWidget* owner, const OpenFilesRequest& request) = 0;

    // The modal folder picker: only real folders can be confirmed; returns the
    // chosen folder's path, or "" on cancel. initialFolder is shown selected
    // when it exists.
    virtual QString chooseFolder(QWidget* owner, const QString& title, const QString& initialFolder) = 0;

    // Opens a web address or a local folder with the desktop's handler.
    virtual bool openUrl(const QUrl& url) = 0;

    // The pointer's position on the screen, in pixels from the top-left corner.
    virtual QPoint pointerScreenPosition() = 0;

    // A whole number from low to high inclusive, each equally likely.
    virtual int randomNumber(int low, int high) = 0;

    // TEMP, else TMPDIR, else /tmp.
    virtual QString tempFolder() = 0;

    // The user's desktop folder, or "" when the desktop gives none.
    virtual QString desktopFolder() = 0;

    // Waits for the given time; the process runner polls with it.
    virtual void sleepMilliseconds(int milliseconds) = 0;
};

// The folder for temporary files as the environment names it: TEMP, else
// TMPDIR, else /tmp. The real platforms of the window and of the command line
// both answer tempFolder() with it.
QString TempFolderFromEnvironment();
