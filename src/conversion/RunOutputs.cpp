#include "conversion/RunOutputs.h"

#include "files/AtomicFile.h"
#include "files/NativePath.h"

#include "support/PathHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

RunOutputs::~RunOutputs() {
    for (const FileSystem& fileSystem : std::as_const(m_fileSystems))
        if (fileSystem.descriptor >= 0) ::close(fileSystem.descriptor);
}

std::optional<RunOutputs::Identity> RunOutputs::identityOf(const QString& path) {
    struct stat status {};
    if (path.isEmpty() || ::stat(NativePath(path).constData(), &status) != 0) return std::nullopt;
    return Identity{static_cast<quint64>(status.st_dev), static_cast<quint64>(status.st_ino)};
}

std::optional<RunOutputs::Identity> RunOutputs::identityOf(const QString& path,
                                                           const std::optional<FileIdentity>& read) {
    if (read) return Identity{read->device, read->inode};
    return identityOf(path);
}

std::optional<RunOutputs::Identity> RunOutputs::folderIdentity(const QString& folder) const {
    if (const auto known = m_folders.constFind(folder); known != m_folders.cend()) return known.value();
    const auto identity = identityOf(folder);
    if (identity) m_folders.insert(folder, *identity);
    return identity;
}

QByteArray RunOutputs::placeOf(const QString& output) const {
    const QFileInfo file(output);
    return placeOf(file, folderIdentity(file.absolutePath()));
}

QByteArray RunOutputs::placeOf(const QFileInfo& file, const std::optional<Identity>& folder) {
    if (folder)
        return QByteArray::number(folder->first) + ':' + QByteArray::number(folder->second) + '/' +
               NativePath(file.fileName());
    return NativePath(QDir::cleanPath(file.absoluteFilePath()));
}

RunOutputs::Place RunOutputs::openPlaceOf(const QString& output) const {
    auto [folder, name] = SplitNativePath(NativePath(output));
    if (!m_openFolder.descriptor.valid() || m_openFolder.path != folder) {
        m_openFolder.descriptor.reset(::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        m_openFolder.path = folder;
        m_lookedUp.output.clear();
    }
    return Place{m_openFolder.descriptor.get(), std::move(name)};
}

std::optional<RunOutputs::Identity> RunOutputs::outputIdentityOf(const QString& output) const {
    const Place place = openPlaceOf(output);
    if (place.folder < 0 || place.name.isEmpty()) return identityOf(output);
    // Without following first: that is what the write asks too.
    m_lookedUp.output = output;
    NameLookup& lookup = m_lookedUp.lookup;
    lookup.error =
        ::fstatat(place.folder, place.name.constData(), &lookup.status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    if (lookup.error != 0) return std::nullopt;
    struct stat status = lookup.status;
    if (S_ISLNK(status.st_mode) && ::fstatat(place.folder, place.name.constData(), &status, 0) != 0)
        return std::nullopt;
    return Identity{static_cast<quint64>(status.st_dev), static_cast<quint64>(status.st_ino)};
}

void RunOutputs::forgetOpenFolder() const {
    m_openFolder.descriptor.reset(-1);
    m_openFolder.path.clear();
    m_lookedUp.output.clear();
}

SaveResult RunOutputs::writeFile(const QString& output, const QByteArray& bytes, const timespec* times) {
    const Place place = openPlaceOf(output);
    if (place.folder >= 0 && !place.name.isEmpty()) {
        // What the refusal check of this output saw just before, once.
        const bool seen = !m_lookedUp.output.isEmpty() && m_lookedUp.output == output;
        m_lookedUp.output.clear();
        const SaveResult saved =
            WriteFileAtomicallyAt(place.folder, place.name, bytes, TemporaryKind::UnnamedWherePossible,
                                  seen ? &m_lookedUp.lookup : nullptr, times);
        if (!saved.folderAtFault()) return saved;
    }
    // The folder may have gone or been replaced since it was opened: the path
    // decides, and says why where it fails.
    forgetOpenFolder();
    return WriteFileAtomically(output, bytes, TemporaryKind::UnnamedWherePossible, times);
}

void RunOutputs::listSource(const QString& path) {
    if (!m_sourcesIdentified) {
        m_listed.append(path);
    } else if (const auto identity = identityOf(path)) {
        m_sources.insert(*identity, path);
    }
}

void RunOutputs::identifySources() const {
    if (m_sourcesIdentified) return;
    m_sourcesIdentified = true;
    for (const QString& path : std::as_const(m_listed)) {
        if (!m_written.isEmpty() && m_written.contains(placeOf(path))) continue;
        if (const auto identity = identityOf(path)) m_sources.insert(*identity, path);
    }
    m_listed.clear();
}

std::optional<RowFailure> RunOutputs::refusal(const QString& source, const QString& output,
                                              const std::optional<FileIdentity>& sourceRead) const {
    const auto sourceIdentity = identityOf(source, sourceRead);
    if (const auto outputIdentity = outputIdentityOf(output)) {
        if (outputIdentity == sourceIdentity) return RowFailure{RowFault::OwnSource, output, 0, {}, {}, {}};
        identifySources();
        const auto listed = m_sources.constFind(*outputIdentity);
        if (listed != m_sources.cend()) return RowFailure{RowFault::ListedSource, output, 0, {}, listed.value(), {}};
    }
    const auto earlier = m_written.constFind(placeOf(output));
    if (earlier != m_written.cend()) {
        const bool sameSource = sourceIdentity ? earlier->sourceIdentity == sourceIdentity : earlier->source == source;
        if (!sameSource) return RowFailure{RowFault::AlreadyWritten, output, 0, {}, earlier->source, {}};
    }
    return std::nullopt;
}

void RunOutputs::written(const QString& source, const QString& output, const std::optional<FileIdentity>& sourceRead) {
    const QFileInfo file(output);
    const QString folder = file.absolutePath();
    const auto folderAt = folderIdentity(folder);
    m_written.insert(placeOf(file, folderAt), Written{output, source, identityOf(source, sourceRead)});
    if (!folderAt) return;
    const quint64 device = folderAt->first;
    if (m_fileSystems.contains(device)) return;
    const int descriptor = ::open(NativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    m_fileSystems.insert(device, FileSystem{folder, descriptor, descriptor < 0 ? errno : 0});
    if (descriptor >= 0) m_flushAhead.add(descriptor);
}

QList<RowFailure> RunOutputs::flush() {
    m_flushAhead.stop();
    QList<RowFailure> failures;
    for (FileSystem& fileSystem : m_fileSystems) {
        int error = fileSystem.openError;
        if (fileSystem.descriptor >= 0 && ::syncfs(fileSystem.descriptor) != 0) error = errno;
        if (error != 0) failures.append(RowFailure{RowFault::Flush, fileSystem.folder, error, {}, {}, {}});
        if (fileSystem.descriptor >= 0) ::close(fileSystem.descriptor);
    }
    m_fileSystems.clear();
    return failures;
}
