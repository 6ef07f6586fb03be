#include "conversion/FallbackConverter.h"

#include "conversion/ProcessRunner.h"
#include "conversion/ProgressDisplay.h"
#include "platform/Platform.h"
#include "support/PathHelpers.h"

#include <QFileInfo>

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
    ProgressDisplay* bar = call.bar;
    RunAndWait(call.platform, {call.converter, ConverterArguments(temporaryPicture, source)}, kHiddenWindow, bar,
               bar ? bar->caption() : QString(), bar ? bar->value() : 0, call.rowCount);
    PictureResult converted = TryDecodePictureFile(temporaryPicture);
    if (converted.error != PictureError::None) return failed(RowFault::NotAPicture, source);
    RowPicture row;
    row.picture = std::move(converted.picture);
    return row;
}
