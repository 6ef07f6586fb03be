#include "conversion/FallbackConverter.h"

#include "conversion/ProcessRunner.h"
#include "conversion/ProgressDisplay.h"
#include "picture/NativePath.h"
#include "platform/Platform.h"
#include "support/PathHelpers.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

#include <unistd.h>

namespace {

// The converter's window stays hidden.
inline constexpr int kHiddenWindow = 0;

bool isExecutableFile(const QString& path) {
    const QFileInfo file(path);
    return file.isFile() && file.isExecutable();
}

RowPicture failed(RowFault fault, const QString& path, int systemError = 0) {
    RowPicture row;
    row.failure = RowFailure{fault, path, systemError, {}, {}, {}};
    return row;
}

}  // namespace

QStringList ConverterArguments(const QString& temporaryPicture, const QString& sourcePath) {
    return {QStringLiteral("-out"),    QStringLiteral("gif"),     QStringLiteral("-i"),
            QStringLiteral("-dither"), QStringLiteral("-colors"), QStringLiteral("256"),
            QStringLiteral("-o"),      temporaryPicture,          sourcePath};
}

RowPicture ConvertThroughFallback(const FallbackCall& call, const QString& source) {
    PrivateTempFolder folder;
    const QString temp = call.platform.tempFolder();
    if (const int error = folder.create(temp); error != 0) return failed(RowFault::TempFolder, temp, error);
    if (!isExecutableFile(call.converter)) return failed(RowFault::ConverterMissing, call.converter);

    // The exit code is not looked at: only a picture at the temporary path counts.
    const QString temporaryPicture = folder.path() + kSeparator + QLatin1String(kTemporaryPictureName);
    // A process's arguments are text: a name that is not valid UTF-8 reaches
    // the converter through a link to it in the private folder instead.
    QString given = source;
    if (HasEscapedBytes(source)) {
        given = folder.path() + kSeparator + QStringLiteral("source");
        const QString target = QDir::isAbsolutePath(source) ? source : QDir::currentPath() + kSeparator + source;
        if (::symlink(NativePath(target).constData(), NativePath(given).constData()) != 0)
            return failed(RowFault::TempFolder, folder.path(), errno);
    }
    ProgressDisplay* bar = call.bar;
    RunAndWait(call.platform, {call.converter, ConverterArguments(temporaryPicture, given)}, kHiddenWindow, bar,
               bar ? bar->caption() : QString(), bar ? bar->value() : 0, call.rowCount);
    PictureResult converted = TryDecodePictureFile(temporaryPicture);
    if (converted.error != PictureError::None) return failed(RowFault::NotAPicture, source);
    RowPicture row;
    row.picture = std::move(converted.picture);
    return row;
}
