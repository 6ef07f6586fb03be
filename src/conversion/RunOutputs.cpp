#include "conversion/RunOutputs.h"

#include "picture/NativePath.h"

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
    if (const auto folder = folderIdentity(file.absolutePath()))
        return QByteArray::number(folder->first) + ':' + QByteArray::number(folder->second) + '/' +
               NativePath(file.fileName());
    return NativePath(QDir::cleanPath(file.absoluteFilePath()));
}

void RunOutputs::listSource(const QString& path) {
    if (const auto identity = identityOf(path)) m_sources.insert(*identity, path);
}

std::optional<RowFailure> RunOutputs::refusal(const QString& source, const QString& output,
                                              const std::optional<FileIdentity>& sourceRead) const {
    const auto sourceIdentity = identityOf(source, sourceRead);
    if (const auto outputIdentity = identityOf(output)) {
        if (outputIdentity == sourceIdentity) return RowFailure{RowFault::OwnSource, output, 0, {}, {}, {}};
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

void RunOutputs::written(const QString& source, const QString& output,
                         const std::optional<FileIdentity>& sourceRead) {
    m_written.insert(placeOf(output), Written{output, source, identityOf(source, sourceRead)});
    const QString folder = QFileInfo(output).absolutePath();
    const auto folderAt = folderIdentity(folder);
    if (!folderAt) return;
    const quint64 device = folderAt->first;
    if (m_fileSystems.contains(device)) return;
    const int descriptor = ::open(NativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    m_fileSystems.insert(device, FileSystem{folder, descriptor, descriptor < 0 ? errno : 0});
}

QList<RowFailure> RunOutputs::flush() {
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
