/*
 * Runs "Add All GIF File(s) In Folder". A folder is chosen and the busy pointer is shown. The
 * folder walk then grows a one-entry queue to every folder below the choice, and each queued
 * folder's "*.gif" files go through ScannedFileRow into the list. Names that cannot be shown are
 * gathered in one RefusedNames and reported in a single box before the pointer goes back to
 * normal.
 */
#include "adding/FolderScan.h"

#include "adding/FileListing.h"
#include "adding/FolderPicker.h"
#include "adding/NameCheck.h"
#include "support/ErrorReport.h"
#include "support/PathHelpers.h"
#include "support/Settings.h"
#include "window/FileListView.h"
#include "window/ListWindow.h"
#include "window/WindowPointer.h"

namespace {

inline constexpr char kChooseFolderTitle[] = "Please select folder:";

}  // namespace

void PushButton3_Click(const ListWindow& window) {
    Steps steps(window.platform, window.owner, Tag::AddFolder);
    QString chosen;
    steps.run(100, [&] {
        const QString lastFolder = ReadSetting(QLatin1String(SettingKey::LastFolderDot), QString());
        chosen = ChooseFolder(window.platform, window.owner, QLatin1String(kChooseFolderTitle), lastFolder);
    });
    if (chosen.isEmpty()) return;  // step 102

    steps.run(108, [&] { window.pointer.set(WindowPointer::State::Wait); });
    QStringList folderQueue;
    steps.run(110, [&] { folderQueue = {chosen + kSeparator}; });
    steps.run(112, [&] { GetSubDirectories2016(window.platform, window.owner, folderQueue, true); });
    RefusedNames refused;
    for (const QString& entry : std::as_const(folderQueue)) {  // step 114
        QString folder = entry;
        // Queue entries end in a separator, but ScannedFileRow and ListMatchingFiles take the
        // folder without one, so "/pics/" becomes "/pics" here.
        steps.run(116, [&] { folder.chop(1); });
        QStringList names;
        steps.run(118, [&] { names = ListMatchingFiles(folder, QStringLiteral("*.gif")); });
        for (const QString& name : std::as_const(names)) {  // steps 120 to 130
            steps.run(128, [&] {
                if (const std::optional<QString> row = ScannedFileRow(folder, name)) refused.append(window, *row);
            });
        }
    }
    refused.tell(window);
    steps.run(132, [&] { window.pointer.set(WindowPointer::State::Normal); });
}
