/*
 * Collects the files that cannot be added as themselves while rows are being added, and reports
 * them at the end. append adds a row directly unless the path carries escaped bytes. appendChosen
 * first matches a dialog path holding U+FFFD against the folder's real entry names. tell shows one
 * box naming every refused file, and shows nothing when none were refused.
 */
#include "adding/NameCheck.h"

#include "adding/FolderSystem.h"
#include "files/NativePath.h"
#include "support/ErrorReport.h"
#include "support/PathHelpers.h"
#include "window/FileListView.h"
#include "window/ListWindow.h"

#include <QFile>

#include <dirent.h>

void RefusedNames::append(const ListWindow& window, const QString& path) {
    if (HasEscapedBytes(path))
        m_names.append(ShownPath(path));
    else
        window.list.AppendFileRow(path);
}

void RefusedNames::appendChosen(const ListWindow& window, const QString& path) {
    if (!path.contains(QChar(QChar::ReplacementCharacter))) {
        append(window, path);
        return;
    }
    // The dialog's name may stand for several files: every name of the folder
    // that decodes to it with replacement characters.
    const QString folder = GetFolderOfPath(path);
    const QString name = GetFileNameOfPath(path);
    QStringList candidates;
    // An empty folder part is listed as the current folder, while the candidates keep the empty
    // folder prefix in front of each entry name.
    const DirHandle dir(::opendir(NativePath(folder.isEmpty() ? QStringLiteral(".") : folder).constData()));
    if (dir) {
        ignoringFailures([&] {
            ForEachEntry(dir.get(), [&](const dirent& entry) {
                if (QFile::decodeName(entry.d_name) == name) candidates.append(folder + PathFromNative(entry.d_name));
            });
        });
    }
    // A single match is unambiguous and goes through append, which can still refuse it because of
    // its escaped bytes.
    if (candidates.size() == 1) {
        append(window, candidates.constFirst());
        return;
    }
    if (candidates.isEmpty()) {
        window.list.AppendFileRow(path);  // no such file: the run tells it as for any missing file
        return;
    }
    // Several entries decode to the same shown name, so none is added. Each is refused by its
    // escaped name, in listing order.
    SortAsListing(candidates);
    for (const QString& candidate : std::as_const(candidates))
        m_names.append(ShownPath(candidate) + QStringLiteral(" (cannot be told from the other files of the same "
                                                             "shown name)"));
}

// The names follow the heading one per line, joined by carriage returns.
QString RefusedNamesMessage(const QStringList& names) {
    return QStringLiteral(
               "These files were not added: their names are not valid UTF-8, so the list cannot show "
               "them as they are (bytes written as \\xNN):\r\r") +
           names.join(QLatin1Char('\r'));
}

void RefusedNames::tell(const ListWindow& window) const {
    if (m_names.isEmpty()) return;
    ShowPlainBox(window.platform, window.owner, window.applicationTitle, RefusedNamesMessage(m_names));
}
