/*
 * Wraps the platform's folder dialog so that the folder scan and the "..." button both get a
 * usable path, and handles the "..." click. ChooseFolder cuts a returned path at its first NUL,
 * and turns a path whose native form reaches kMaxPath into an empty result, which every caller
 * treats as a cancel. PushButton4_Click starts the dialog at the last saved folder, saves the new
 * choice for next time, and fills Text1 with one trailing separator.
 */
#include "adding/FolderPicker.h"

#include "files/NativePath.h"
#include "platform/Platform.h"
#include "support/ErrorReport.h"
#include "support/PathHelpers.h"
#include "support/Settings.h"

#include <QFile>
#include <QLineEdit>

namespace {

inline constexpr char kChooseFolderTitle[] = "Please select folder:";

}  // namespace

QString ChooseFolder(Platform& platform, QWidget* owner, const QString& title, const QString& initialFolder) {
    QString chosen = platform.chooseFolder(owner, title, initialFolder);
    // The path ends at a NUL, as the file system reads it; a path the file
    // system cannot take is no choice.
    const qsizetype nul = chosen.indexOf(QChar(u'\0'));
    if (nul >= 0) chosen.truncate(nul);
    // The length is counted in native bytes, not QString characters, so a name full of multibyte
    // characters can be refused while its QString size is still below kMaxPath.
    if (NativePath(chosen).size() >= kMaxPath) return QString();
    return chosen;
}

void PushButton4_Click(Platform& platform, QWidget* owner, QLineEdit& Text1) {
    Steps steps(platform, owner, Tag::BrowseOutputFolder);
    QString chosen;
    steps.run(100, [&] {
        const QString lastFolder = ReadSetting(QLatin1String(SettingKey::LastFolderDot), QString());
        chosen = ChooseFolder(platform, owner, QLatin1String(kChooseFolderTitle), lastFolder);
    });
    if (chosen.isEmpty()) return;  // step 102
    // A root such as "/" already comes back with its separator, so step 108 keeps the text as it
    // is instead of doubling the separator.
    bool endsInSeparator = false;
    steps.run(104, [&] {
        endsInSeparator = chosen.endsWith(kSeparator);
        WriteSetting(QLatin1String(SettingKey::LastFolderDot), chosen);
    });
    if (!endsInSeparator)
        steps.run(106, [&] { Text1.setText(chosen + kSeparator); });
    else
        steps.run(108, [&] { Text1.setText(chosen); });
}
