/*
 * Opens and holds the folders that output is written into, so that later calls work relative to
 * held descriptors. A folder below the output root is reached one name at a time from the root,
 * refusing links, ".." and non-folders, and is made when asked; any other folder is opened in one
 * call. Each level keeps its device and inode, which stillInPlace checks again. open reuses the
 * levels that a new folder shares with the last one, and any failure forgets the chain.
 */
#include "files/OutputFolders.h"

#include "files/NativePath.h"

#include <QList>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

SaveResult folderFailure(int error, const char* what = nullptr) {
    if (error == ENOMEM) return SaveResult::failure(JpegStatus::OutOfMemory, SaveFault::Memory, error);
    return SaveResult::failure(JpegStatus::CannotWrite, SaveFault::Folder, error, what);
}

const char* const kNotAFolderOnTheWay =
    "a folder on its way below the output folder is a link or not a folder; nothing is written through it";
const char* const kMovedOnTheWay =
    "a folder on its way below the output folder was moved or replaced during the run; nothing is written through it";

QByteArray withoutTrailingSlashes(QByteArray path) {
    while (path.size() > 1 && path.endsWith('/')) path.chop(1);
    return path;
}

}  // namespace

OutputFolders::OutputFolders(const QString& root)
    : m_root(root.isEmpty() ? QByteArray() : withoutTrailingSlashes(NativePath(root))) {}

SaveResult OutputFolders::openRoot() {
    if (m_rootDescriptor.valid()) return SaveResult{};
    m_rootDescriptor.reset(::open(m_root.constData(), kFolderFlags));
    if (!m_rootDescriptor.valid()) return folderFailure(errno);
    struct stat status {};
    if (::fstat(m_rootDescriptor.get(), &status) != 0) {
        const int error = errno;
        // Without its device and inode the root descriptor is dropped, so the next call opens it
        // again.
        m_rootDescriptor.reset(-1);
        return folderFailure(error);
    }
    m_rootDevice = static_cast<quint64>(status.st_dev);
    m_rootInode = static_cast<quint64>(status.st_ino);
    return SaveResult{};
}

SaveResult OutputFolders::openChain(const QByteArray& folder, bool make) {
    // With root "/out", both "/out" and "/out/a/b" are below it but "/outer" is not, because the
    // prefix must end at a slash.
    const bool belowRoot = !m_root.isEmpty() && (folder == m_root || folder.startsWith(m_root + '/') ||
                                                 (m_root == "/" && folder.startsWith('/')));
    if (!belowRoot) {
        m_chain.clear();
        m_belowRoot = false;
        Level level;
        level.name = folder;
        // Outside the root the whole path is opened in one call, following links along it, and the
        // chain holds just this one level.
        level.descriptor.reset(::open(folder.constData(), kFolderFlags));
        if (!level.descriptor.valid()) return folderFailure(errno);
        return addLevel(std::move(level));
    }
    if (const SaveResult root = openRoot(); !root.ok()) return root;
    QList<QByteArray> names;
    if (folder != m_root) {
        const QByteArray below = folder.mid(m_root == "/" ? 1 : m_root.size() + 1);
        for (const QByteArray& name : below.split('/'))
            if (!name.isEmpty() && name != ".") names.append(name);
    }
    // The folders already open that the new chain shares stay open.
    std::size_t kept = 0;
    // Levels are kept only while their names match from the top; e.g. opening a/b/c and then a/b/d
    // reopens only d.
    if (m_belowRoot)
        while (kept < m_chain.size() && kept < static_cast<std::size_t>(names.size()) &&
               m_chain[kept].name == names.at(static_cast<qsizetype>(kept)))
            ++kept;
    else
        m_chain.clear();
    m_chain.resize(kept);
    m_belowRoot = true;
    for (qsizetype i = static_cast<qsizetype>(kept); i < names.size(); ++i) {
        const QByteArray& name = names.at(i);
        // ".." could climb out of the root, so it is refused rather than followed.
        if (name == "..") return folderFailure(0, kNotAFolderOnTheWay);
        const int parent = m_chain.empty() ? m_rootDescriptor.get() : m_chain.back().descriptor.get();
        bool made = false;
        if (make) {
            made = ::mkdirat(parent, name.constData(), 0777) == 0;
            if (!made && errno != EEXIST) return folderFailure(errno);
        }
        Level level;
        level.name = name;
        level.made = made;
        // O_NOFOLLOW makes a link at this name fail with ELOOP, and a non-folder gives ENOTDIR;
        // both are reported as not a folder on the way.
        level.descriptor.reset(::openat(parent, name.constData(), kFolderFlags | O_NOFOLLOW));
        if (!level.descriptor.valid()) {
            const int error = errno;
            if (error == ELOOP || error == ENOTDIR) return folderFailure(0, kNotAFolderOnTheWay);
            return folderFailure(error);
        }
        if (const SaveResult added = addLevel(std::move(level)); !added.ok()) return added;
    }
    return SaveResult{};
}

SaveResult OutputFolders::addLevel(Level level) {
    struct stat status {};
    if (::fstat(level.descriptor.get(), &status) != 0) return folderFailure(errno);
    level.device = static_cast<quint64>(status.st_dev);
    level.inode = static_cast<quint64>(status.st_ino);
    m_chain.push_back(std::move(level));
    return SaveResult{};
}

OutputFolders::Place OutputFolders::open(const QString& output, bool make) {
    auto [folder, name] = SplitNativePath(NativePath(output));
    folder = withoutTrailingSlashes(folder);
    Place place;
    if (name.isEmpty()) {
        place.failure = SaveResult::failure(JpegStatus::CannotWrite, SaveFault::NotAFile, EISDIR);
        return place;
    }
    const bool open = (m_belowRoot || !m_chain.empty()) && m_folder == folder;
    if (!open) {
        m_folder.clear();
        if (const SaveResult opened = openChain(folder, make); !opened.ok()) {
            forget();
            place.failure = opened;
            return place;
        }
        m_folder = folder;
    }
    if (m_chain.empty()) {
        place.folder = m_rootDescriptor.get();
        place.device = m_rootDevice;
        place.inode = m_rootInode;
    } else {
        place.folder = m_chain.back().descriptor.get();
        place.device = m_chain.back().device;
        place.inode = m_chain.back().inode;
        // fresh is true only when this object's own mkdirat made the last folder, not when it was
        // found already there.
        place.fresh = m_belowRoot && m_chain.back().made;
    }
    place.name = std::move(name);
    return place;
}

SaveResult OutputFolders::stillInPlace() const {
    if (!m_belowRoot) return SaveResult{};
    int parent = m_rootDescriptor.get();
    for (const Level& level : m_chain) {
        struct stat status {};
        // Each name is looked up again from its parent's descriptor without following links; a
        // missing entry, a non-folder, or a changed device or inode fails the check.
        if (::fstatat(parent, level.name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode) ||
            static_cast<quint64>(status.st_dev) != level.device || static_cast<quint64>(status.st_ino) != level.inode)
            return folderFailure(0, kMovedOnTheWay);
        parent = level.descriptor.get();
    }
    return SaveResult{};
}

void OutputFolders::metNewcomer() {
    // Clears the made mark of the last level, so that later opens of this folder report it as not
    // fresh.
    if (!m_chain.empty()) m_chain.back().made = false;
}

void OutputFolders::forget() {
    m_chain.clear();
    m_belowRoot = false;
    m_folder.clear();
}
