#include "adding/AddFiles.h"

#include "app/Form1.h"
#include "platform/Platform.h"
#include "support/ErrorReport.h"
#include "support/PathHelpers.h"
#include "window/FileListView.h"

namespace {

inline constexpr char kDialogTitle[] = "Add File(s) - Hold Ctrl or Shift to select multiple files";
inline constexpr char kDialogFilter[] = "GIF Files (*.gif;*.gif)|*.gif;*.gif|";
inline constexpr QChar kNul = QChar(u'\0');

// Doubled separators become single. The dialog's folder is absolute: its
// leading separator stands where a drive would, so it stays one separator and
// the collapsing works on what follows it (the root folder's own separator
// and the one joined after it give "//a.gif", which must become "/a.gif").
QString CollapseDialogPath(const QString& path) {
    qsizetype leading = 0;
    while (leading < path.size() && path.at(leading) == kSeparator) ++leading;
    if (leading == 0) return CollapseBackslashes(path);
    return kSeparator + CollapseBackslashes(path.mid(leading));
}

void ShowTooManyFiles(Form1& form) {
    MessageBoxRequest box;
    box.title = form.applicationTitle();
    box.text = TooManyFilesMessage();
    box.icon = MessageIcon::None;
    box.buttons = MessageButtons::Ok;
    form.platform().showMessage(&form, box);
}

}  // namespace

QString TooManyFilesMessage() {
    return QStringLiteral("You've selected too many files to add.\r\rPlease try adding via the \"Add All\" button.");
}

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
    if (fileName.size() + 1 > bufferSize)
        throw Failure(FailureCode::FileNameBufferTooSmall,
                      QStringLiteral("The file name buffer is too small for the chosen files"));
    return fileName;
}

void SetDialogFilter(OpenFilesRequest& dialog, const QString& filterString) {
    const QStringList fields = filterString.split(QLatin1Char('|'));
    dialog.filter = fields.value(0);
    dialog.patterns = fields.value(1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

void PushButton1_Click(Form1& form) {
    Steps steps(form.platform(), &form, Tag::AddFiles);
    steps.onFailureCode(FailureCode::FileNameBufferTooSmall, [&] { ShowTooManyFiles(form); });
    FileListView& list = *form.ListView1;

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
    steps.run(
        112, [&] { fileName = DialogFileName(form.platform().chooseFilesToOpen(&form, dialog), kFileNameBufferSize); });
    if (steps.ended()) return;

    bool cancelled = false;
    steps.run(114, [&] { cancelled = fileName.isEmpty(); });
    if (cancelled) return;

    QStringList parts;
    steps.run(116, [&] { parts = fileName.split(kNul); });
    bool singleFile = false;
    steps.run(118, [&] { singleFile = parts.size() == 1; });
    if (singleFile) {
        QString path;
        steps.run(120, [&] { path = parts.at(0); });
        steps.run(122, [&] { list.AppendFileRow(path); });
        return;
    }

    qsizetype first = 1;
    qsizetype last = 0;
    steps.run(126, [&] {
        first = 1;
        last = parts.size() - 1;
    });
    for (qsizetype i = first; i <= last; ++i) {
        // A path that could not be made is lost alone; the loop goes on.
        QString path;
        const bool joined = steps.run(136, [&] { path = parts.at(0) + kSeparator + parts.at(i); }) &&
                            steps.run(138, [&] { path = CollapseDialogPath(path); });
        if (joined) steps.run(140, [&] { list.AppendFileRow(path); });
    }
}

void PushButton6_Click(Form1& form) {
    Steps steps(form.platform(), &form, Tag::ClearList);
    steps.run(100, [&] {
        if (form.pointer().busy()) return;
        form.ListView1->ClearFileRows();
    });
}
