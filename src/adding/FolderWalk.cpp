#include "adding/FolderWalk.h"

#include "adding/FileListing.h"
#include "adding/FolderSystem.h"
#include "files/NativePath.h"
#include "support/ErrorReport.h"
#include "support/Events.h"
#include "support/PathHelpers.h"

#include <QFile>
#include <QHash>
#include <QSet>

namespace {

// The two attribute values of a folder the walk keeps out: directory, system
// and hidden, and the same as a link.
inline constexpr int kRefusedFolder = Attribute::Directory | Attribute::System | Attribute::Hidden;
inline constexpr int kRefusedLinkedFolder = kRefusedFolder | Attribute::ReparsePoint;
// Archive and hidden: a dot-file, which the scan leaves out.
inline constexpr int kRefusedFile = Attribute::Archive | Attribute::Hidden;

bool refusedFolder(int attributes) {
    return attributes == kRefusedFolder || attributes == kRefusedLinkedFolder;
}

bool tooLong(const QString& path) {
    return NativePath(path).size() >= kMaxPath;
}

// One walk: the surroundings and the folders it has taken into the queue.
struct Walk {
    Platform& platform;
    QWidget* owner;
    const FolderSystem& system;
    QSet<FolderIdentity> taken;

    // True the first time a folder is met; a path that cannot be looked at is
    // let through and left to the existence tests that follow.
    bool takeFolder(const QString& path) {
        FolderIdentity identity;
        try {
            identity = system.identity(path);
        } catch (const Failure&) {
            return true;
        }
        if (taken.contains(identity)) return false;
        taken.insert(identity);
        return true;
    }
};

// Steps 118 to 136: the accepted subfolders of folder, appended to newFolders.
void listSubFolders(Walk& walk, const QString& folder, QStringList& newFolders) {
    const QStringList names = walk.system.subFolderNames(folder);  // step 118
    for (const QString& name : names) {
        Events::letEventsThrough();                                               // step 120
        if (tooLong(name)) continue;                                              // step 124
        if (HasUnsafeCharacters(name)) continue;                                  // step 126
        if (name.contains(u'?')) continue;                                        // step 128
        if (name == QLatin1String(".") || name == QLatin1String("..")) continue;  // step 130
        const QString path = folder + name;                                       // step 132
        if (walk.takeFolder(path)) newFolders.append(path + kSeparator);          // step 134
    }
}

// Steps 108 to 116 in per-folder mode: whether folder is to be looked into.
bool lookAt(Walk& walk, const QString& folder) {
    if (!FolderExists(folder)) return false;       // step 108
    if (tooLong(folder)) return false;             // step 110
    const bool root = walk.system.isRoot(folder);  // step 112
    const int attributes = walk.system.attributes(folder);
    Events::letEventsThrough();                 // step 114
    return root || !refusedFolder(attributes);  // step 116
}

// A folder whose subfolders cannot be listed for want of access or of its path
// leaves the queue, so that neither its files nor its subfolders are scanned.
void dropFailedFolder(QStringList& folders, qsizetype& current, const QString& folder, int code) {
    if (code != FailureCode::PermissionDenied && code != FailureCode::PathNotFound) return;
    const qsizetype index = folders.indexOf(folder);  // steps 142 to 146
    if (index < 0) return;
    folders.removeAt(index);  // step 148
    if (index <= current) --current;
}

// One level of the walk; returns how many folders it appended to folders.
qsizetype walkLevel(Walk& walk, QStringList& folders, bool recurse) {
    Steps steps(walk.platform, walk.owner, Tag::FolderWalk);
    QStringList newFolders;  // steps 100, 104
    bool perFolder = false;
    for (qsizetype i = 0; i < folders.size(); ++i) {  // step 106
        const QString folder = folders.at(i);
        if (perFolder) {
            try {
                if (lookAt(walk, folder)) listSubFolders(walk, folder, newFolders);
            } catch (const Failure& failure) {  // steps 138 to 148
                dropFailedFolder(folders, i, folder, failure.code());
            }
            continue;
        }
        if (!FolderExists(folder)) continue;  // step 108
        if (tooLong(folder)) continue;        // step 110
        bool root = false;
        std::optional<int> attributes;
        steps.run(112, [&] {
            root = walk.system.isRoot(folder);
            attributes = walk.system.attributes(folder);
        });
        Events::letEventsThrough();                                          // step 114
        if (!root && (!attributes || refusedFolder(*attributes))) continue;  // step 116
        perFolder = true;
        try {
            listSubFolders(walk, folder, newFolders);
        } catch (const Failure& failure) {
            dropFailedFolder(folders, i, folder, failure.code());
        }
    }

    // Step 150. The deeper levels check the folders they append themselves, so
    // only the folders found at this level are checked again here.
    qsizetype checkedByDeeperLevels = 0;
    if (recurse && !newFolders.isEmpty()) checkedByDeeperLevels = walkLevel(walk, newFolders, true);

    qsizetype appended = 0;
    const qsizetype foundHere = newFolders.size() - checkedByDeeperLevels;
    for (qsizetype i = 0; i < newFolders.size(); ++i) {  // step 152
        const QString& folder = newFolders.at(i);
        if (i < foundHere) {
            if (!FolderExists(folder)) continue;  // step 154
            Events::letEventsThrough();           // step 156
            bool accepted = false;
            steps.run(158,
                      [&] { accepted = walk.system.isRoot(folder) || !refusedFolder(walk.system.attributes(folder)); });
            if (!accepted) continue;
        }
        folders.append(folder);  // step 160
        ++appended;
    }
    return appended;
}

}  // namespace

void GetSubDirectories2016(Platform& platform, QWidget* owner, QStringList& folders, bool recurse,
                           const FolderSystem& system) {
    Walk walk{platform, owner, system, {}};
    for (const QString& folder : std::as_const(folders)) walk.takeFolder(folder);
    walkLevel(walk, folders, recurse);
}

void GetSubDirectories2016(Platform& platform, QWidget* owner, QStringList& folders, bool recurse) {
    GetSubDirectories2016(platform, owner, folders, recurse, FolderSystem::real());
}

std::optional<QString> ScannedFileRow(const QString& folder, const QString& name) {
    if (name.startsWith(u'~')) return std::nullopt;
    const QString path = folder + kSeparator + name;
    if (!IsExistingFile(path)) return std::nullopt;
    // Only a name that begins with "." can carry the hidden bit, so only such a
    // file can have the value 34; the others spare the attribute query.
    if (name.startsWith(u'.') && FolderSystem::real().attributes(path) == kRefusedFile) return std::nullopt;
    return CollapseBackslashes(path);
}
