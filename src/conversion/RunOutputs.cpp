/*
 * Guards and writes one run's outputs. A refusal check compares the file an output names (device
 * and inode, looked up through its held-open folder) with the row's source, the other listed
 * sources, this run's earlier results and then the shared owner. writeFile puts the bytes in place
 * through that folder and reuses the lookup the check just made, but only when the check came just
 * before for the same output. written records each result by its place and registers its file
 * system for the final syncfs.
 */
#include "conversion/RunOutputs.h"

#include "files/AtomicFile.h"
#include "files/NativePath.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Follows links, since it uses stat rather than lstat. An empty path, or one that cannot be looked
// up, has no key.
std::optional<FileKey> keyOfPath(const QString& path) {
    struct stat status {};
    if (path.isEmpty() || ::stat(NativePath(path).constData(), &status) != 0) return std::nullopt;
    return FileKey{static_cast<quint64>(status.st_dev), static_cast<quint64>(status.st_ino)};
}

// The identity the loader recorded at read time is preferred; the path is looked up again only
// where there is none.
std::optional<FileKey> keyOf(const QString& path, const std::optional<FileIdentity>& read) {
    if (read) return KeyOf(*read);
    return keyOfPath(path);
}

}  // namespace

std::optional<RowFailure> OutputRefusal(const RefusalFacts& facts) {
    // A standing file is refused first as the row's own source, then as any other listed source.
    if (facts.standing) {
        if (facts.standing == facts.sourceKey) return RowFailure{RowFault::OwnSource, facts.output, 0, {}, {}, {}};
        if (!facts.listedSource.isEmpty())
            return RowFailure{RowFault::ListedSource, facts.output, 0, {}, facts.listedSource, {}};
    }
    // An earlier result is refused only when it came from another source. Keys are compared where
    // this row has one, else paths, so the same file listed twice writes its output again.
    if (const EarlierResult* earlier = facts.earlier) {
        const bool sameSource =
            facts.sourceKey ? earlier->sourceKey == facts.sourceKey : earlier->source == facts.source;
        if (!sameSource) return RowFailure{RowFault::AlreadyWritten, facts.output, 0, {}, earlier->source, {}};
    }
    return std::nullopt;
}

// Only the first output on each device opens a descriptor; later ones on that device share its
// syncfs.
void RunFlush::add(quint64 device, int folder, const QString& output) {
    if (m_fileSystems.count(device) != 0) return;
    // syncfs needs a descriptor that is more than a place (O_PATH).
    FileSystem& fileSystem = m_fileSystems[device];
    fileSystem.folder = QFileInfo(output).absolutePath();
    // Reopens the held folder as a readable directory; a failure is kept as openError and reported
    // by flush.
    fileSystem.descriptor.reset(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fileSystem.descriptor.valid())
        fileSystem.openError = errno;
    else
        m_flushAhead.add(fileSystem.descriptor.get());
}

// FlushAhead is stopped first. Each file system then gets one syncfs, and an open or syncfs error
// becomes a Flush failure naming that folder. The map is emptied, so a second call flushes
// nothing.
QList<RowFailure> RunFlush::flush() {
    m_flushAhead.stop();
    QList<RowFailure> failures;
    for (auto& [device, fileSystem] : m_fileSystems) {
        int error = fileSystem.openError;
        if (fileSystem.descriptor.valid() && ::syncfs(fileSystem.descriptor.get()) != 0) error = errno;
        if (error != 0) failures.append(RowFailure{RowFault::Flush, fileSystem.folder, error, {}, {}, {}});
    }
    m_fileSystems.clear();
    return failures;
}

// With the folder open, the key is device:inode/name, so every spelling of one folder gives the
// same key; e.g. device 2049, inode 12 and name a.jpg give "2049:12/a.jpg".
QByteArray RunOutputs::placeOf(const QString& output, const OutputFolders::Place& place) const {
    if (place.folder >= 0)
        return QByteArray::number(place.device) + ':' + QByteArray::number(place.inode) + '/' + place.name;
    return NativePath(QDir::cleanPath(QFileInfo(output).absoluteFilePath()));
}

// Gives the same key format as placeOf, but the folder is looked up by path, for listed sources
// whose folders are not held open.
QByteArray RunOutputs::placeByPath(const QString& path) {
    const QFileInfo file(path);
    if (const auto folder = keyOfPath(file.absolutePath()))
        return QByteArray::number(folder->device) + ':' + QByteArray::number(folder->inode) + '/' +
               NativePath(file.fileName());
    return NativePath(QDir::cleanPath(file.absoluteFilePath()));
}

// Leaves the lookup in m_lookedUp for writeFile to reuse; an error there (e.g. ENOENT) means
// nothing stands. A link's target gives the key, and a link that leads nowhere gives none.
std::optional<FileKey> RunOutputs::standingAt(const QString& output, const OutputFolders::Place& place) {
    m_lookedUpOutput.clear();
    if (place.folder < 0) return std::nullopt;  // no folder yet: nothing stands there
    // Without following first: that is what the write asks too.
    m_lookedUpOutput = output;
    NameLookup& lookup = m_lookedUp;
    lookup.error =
        ::fstatat(place.folder, place.name.constData(), &lookup.status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    if (lookup.error != 0) return std::nullopt;
    struct stat status = lookup.status;
    if (S_ISLNK(status.st_mode) && ::fstatat(place.folder, place.name.constData(), &status, 0) != 0)
        return std::nullopt;
    return FileKey{static_cast<quint64>(status.st_dev), static_cast<quint64>(status.st_ino)};
}

// Before identification paths are only queued; after it, each new source is keyed on the spot.
void RunOutputs::listSource(const QString& path) {
    if (!m_sourcesIdentified) {
        m_listed.append(path);
    } else if (const auto key = keyOfPath(path)) {
        m_sources.insert(*key, path);
    }
}

void RunOutputs::identifySources() {
    if (m_sourcesIdentified) return;
    m_sourcesIdentified = true;
    for (const QString& path : std::as_const(m_listed)) {
        // A listed path that now names a place this run wrote named nothing when listed, so its
        // key would be this run's own result.
        if (!m_written.isEmpty() && m_written.contains(placeByPath(path))) continue;
        if (const auto key = keyOfPath(path)) m_sources.insert(*key, path);
    }
    m_listed.clear();
}

std::optional<RowFailure> RunOutputs::refusal(const QString& source, const QString& output,
                                              const std::optional<FileIdentity>& sourceRead) {
    // Reset first, so an assumption from an earlier output never reaches writeFile.
    m_assumedFree = false;
    const OutputFolders::Place place = m_folders.open(output, false);
    const auto earlier = m_written.constFind(placeOf(output, place));
    if (place.fresh && earlier == m_written.cend()) {
        // Nothing of this run stands there, and nothing else did when the
        // folder was made: the write takes the name only where it is free.
        m_lookedUpOutput = output;
        m_lookedUp = NameLookup{ENOENT, {}};
        m_assumedFree = true;
        return std::nullopt;
    }
    RefusalFacts facts{source, output, keyOf(source, sourceRead), {}, {}, nullptr};
    if (earlier != m_written.cend()) facts.earlier = &earlier.value();
    facts.standing = standingAt(output, place);
    // Sources are keyed only when a file other than the row's source stands at the output, so runs
    // that only make new names never look them up.
    if (facts.standing && facts.standing != facts.sourceKey) {
        identifySources();
        facts.listedSource = m_sources.value(*facts.standing);
    }
    if (auto refused = OutputRefusal(facts)) return refused;
    // Beyond this run: whether the file standing there is one this job may replace.
    if (m_ownership && place.folder >= 0 && !place.name.isEmpty())
        return m_ownership->refusal(place.folder, place.name, m_lookedUp, source, output);
    return std::nullopt;
}

SaveResult RunOutputs::place(const QString& output, const QByteArray& bytes, const NameLookup* lookedUp,
                             const PlacingRules& rules) {
    SaveResult saved;
    // At most two attempts. A fault in the folder makes the folders reopen once, and the earlier
    // lookup goes only with the first attempt, since the reopened folder may hold something else.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const OutputFolders::Place place = m_folders.open(output, true);
        saved = place.folder < 0
                    ? place.failure
                    : WriteFileAtomicallyAt(place.folder, place.name, bytes, TemporaryKind::UnnamedWherePossible,
                                            attempt == 0 ? lookedUp : nullptr, &rules);
        if (!saved.folderAtFault()) break;
        // The folder may have gone or been replaced since it was opened: it is
        // opened once more, as at first, and says why where it fails.
        m_folders.forget();
    }
    return saved;
}

SaveResult RunOutputs::writeFile(const QString& output, const QByteArray& bytes, const QString& source,
                                 const timespec* times) {
    PlacingRules rules;
    if (m_ownership) rules = m_ownership->rulesFor(source);
    rules.times = times;
    // The folders are looked at last, closest to the moment the name is taken.
    rules.mayPlace = [this](int folder, const QByteArray& name, const NameLookup& standing) {
        if (m_beforePlacing)
            if (const SaveResult before = m_beforePlacing(folder, name, standing); !before.ok()) return before;
        return m_folders.stillInPlace();
    };
    // What the refusal check of this output saw just before, once.
    const bool seen = !m_lookedUpOutput.isEmpty() && m_lookedUpOutput == output;
    const bool assumedFree = seen && m_assumedFree;
    m_lookedUpOutput.clear();
    m_assumedFree = false;
    if (!assumedFree) return place(output, bytes, seen ? &m_lookedUp : nullptr, rules);
    // For a fresh folder the write is told the name is free and to keep any newcomer, so it never
    // replaces one; a Target fault with EEXIST means a file appeared.
    PlacingRules keeping = rules;
    keeping.keepNewcomer = true;
    const NameLookup free{ENOENT, {}};
    const SaveResult saved = place(output, bytes, &free, keeping);
    if (saved.ok() || saved.fault != SaveFault::Target || saved.systemError != EEXIST) return saved;
    // A file took the name after all: it is looked at as the refusal check
    // looks, and replaced only where that allows (the caller, asking again,
    // learns why not).
    m_folders.metNewcomer();
    // refusal looks at the name anew. Where it refuses, the EEXIST result goes back; otherwise its
    // fresh lookup goes into one more write, which may replace the file.
    if (refusal(source, output)) return saved;
    const bool looked = m_lookedUpOutput == output;
    m_lookedUpOutput.clear();
    return place(output, bytes, looked ? &m_lookedUp : nullptr, rules);
}

void RunOutputs::written(const QString& source, const QString& output, const std::optional<FileIdentity>& sourceRead) {
    const OutputFolders::Place place = m_folders.open(output, false);
    // Keyed by place, so a later row writing the same file under another spelling meets it; its
    // file system joins the flush only when the folder is open.
    m_written.insert(placeOf(output, place), EarlierResult{output, source, keyOf(source, sourceRead)});
    if (place.folder >= 0) m_flush.add(place.device, place.folder, output);
}
