/*
 * Runs "Add GIF File(s)" and "Clear List". PushButton1_Click fills in an open-file request, asks
 * the platform to choose files and packs the answer into one NUL-separated text through
 * DialogFileName; a text too long for the name buffer raises a failure, which shows the
 * too-many-files box. The text is then split: a single part is a full path, while several parts
 * are the folder followed by names. Every path goes through one RefusedNames, which is told once
 * at the end. Each action runs as a numbered step of Steps.
 */
#include "adding/AddFiles.h"

#include "adding/NameCheck.h"
#include "platform/Platform.h"
#include "support/ErrorReport.h"
#include "support/PathHelpers.h"
#include "window/FileListView.h"
#include "window/ListWindow.h"
#include "window/WindowPointer.h"

namespace {

inline constexpr char kDialogTitle[] = "Add File(s) - Hold Ctrl or Shift to select multiple files";
inline constexpr char kDialogFilter[] = "GIF Files (*.gif;*.gif)|*.gif;*.gif|";
// Joins the folder and names in DialogFileName and splits them again in PushButton1_Click.
inline constexpr QChar kNul = QChar(u'\0');

void ShowTooManyFiles(const ListWindow& window) {
    ShowPlainBox(window.platform, window.owner, window.applicationTitle, TooManyFilesMessage());
}

}  // namespace

QString TooManyFilesMessage() {
    return QStringLiteral("You've selected too many files to add.\r\rPlease try adding via the \"Add All\" button.");
}

// Example: folder "C:/pics" and names ["a.gif"] give "C:/pics" + separator + "a.gif"; names
// ["a.gif","b.gif"] give "C:/pics\0a.gif\0b.gif". No names give "", which the caller reads as a
// cancel.
QString DialogFileName(const OpenFilesResult& result, int bufferSize) {
    QString fileName;
    if (result.names.size() == 1) {
        const QString& name = result.names.constFirst();
        fileName = result.folder.endsWith(kSeparator) || result.folder.isEmpty() ? result.folder + name
                                                                                 : result.folder + kSeparator + name;
    } else if (result.names.size() > 1) {
        fileName = result.folder;
        for (const QString& name : result.names) fileName += kNul + name;
    }
    // The terminator counts, so with a buffer of 30000 a text of 29999 characters fits and 30000
    // raises.
    if (fileName.size() + 1 > bufferSize)
        throw Failure(FailureCode::FileNameBufferTooSmall,
                      QStringLiteral("The file name buffer is too small for the chosen files"));
    return fileName;
}

// Example: "GIF Files (*.gif;*.gif)|*.gif;*.gif|" sets the filter to "GIF Files (*.gif;*.gif)" and
// the patterns to ["*.gif","*.gif"]. Only empty patterns are dropped, and a string with no "|"
// leaves the patterns empty.
void SetDialogFilter(OpenFilesRequest& dialog, const QString& filterString) {
    const QStringList fields = filterString.split(QLatin1Char('|'));
    dialog.filter = fields.value(0);
    dialog.patterns = fields.value(1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

void PushButton1_Click(const ListWindow& window) {
    Steps steps(window.platform, window.owner, Tag::AddFiles);
    // Registered before any step runs, so the buffer failure raised by the dialog step shows the
    // box.
    steps.onFailureCode(FailureCode::FileNameBufferTooSmall, [&] { ShowTooManyFiles(window); });

    OpenFilesRequest dialog;  // the window's open-file dialog
    QString fileName;
    steps.run(104, [&] {
        fileName.clear();
        dialog.proposedName = fileName;
    });
    steps.run(106, [&] {
        dialog.multipleFiles = true;
        dialog.namesMustExist = false;
    });
    steps.run(108, [&] { dialog.title = QLatin1String(kDialogTitle); });
    steps.run(110, [&] { SetDialogFilter(dialog, QLatin1String(kDialogFilter)); });
    steps.run(112, [&] {
        fileName = DialogFileName(window.platform.chooseFilesToOpen(window.owner, dialog), kFileNameBufferSize);
    });
    if (steps.ended()) return;

    bool cancelled = false;
    steps.run(114, [&] { cancelled = fileName.isEmpty(); });
    if (cancelled) return;

    QStringList parts;
    // A single full path holds no NUL and gives one part, so it takes the single-file branch.
    steps.run(116, [&] { parts = fileName.split(kNul); });
    bool singleFile = false;
    steps.run(118, [&] { singleFile = parts.size() == 1; });
    if (singleFile) {
        QString path;
        steps.run(120, [&] { path = parts.at(0); });
        RefusedNames refused;
        steps.run(122, [&] { refused.appendChosen(window, path); });
        refused.tell(window);
        return;
    }

    qsizetype first = 1;
    qsizetype last = 0;
    // Index 0 is the folder, so the names run from 1 to size-1; "C:/pics\0a\0b" visits i = 1 and
    // 2.
    steps.run(126, [&] {
        first = 1;
        last = parts.size() - 1;
    });
    RefusedNames refused;
    for (qsizetype i = first; i <= last; ++i) {
        // A path that could not be made is lost alone; the loop goes on.
        QString path;
        // Through &&, AbsolutePathIn runs only when the plain join succeeded. If either step
        // fails, this name is skipped.
        const bool joined = steps.run(136, [&] { path = parts.at(0) + kSeparator + parts.at(i); }) &&
                            // A name typed relative to the dialog's folder may lead out of it ("../../b/pic.gif").
                            steps.run(138, [&] { path = AbsolutePathIn(parts.at(0), parts.at(i)); });
        if (joined) steps.run(140, [&] { refused.appendChosen(window, path); });
    }
    refused.tell(window);
}

void PushButton6_Click(const ListWindow& window) {
    Steps steps(window.platform, window.owner, Tag::ClearList);
    steps.run(100, [&] {
        // While the pointer is busy, the list is left untouched.
        if (window.pointer.busy()) return;
        window.list.ClearFileRows();
    });
}
