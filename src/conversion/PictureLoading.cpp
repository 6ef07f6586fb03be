#include "conversion/PictureLoading.h"

#include "conversion/ConversionSurface.h"
#include "conversion/FallbackConverter.h"
#include "conversion/PictureHolder.h"
#include "conversion/ProcessRunner.h"
#include "conversion/ProgressDisplay.h"
#include "picture/PictureDecoder.h"
#include "platform/Platform.h"
#include "support/ErrorReport.h"
#include "support/PathHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The converter's window stays hidden.
inline constexpr int kHiddenWindow = 0;

bool isExecutableFile(const QString& path) {
    const QFileInfo file(path);
    return file.isFile() && file.isExecutable();
}

}  // namespace

bool LoadedPicture(PictureHolder& holder, const QString& path) {
    holder.clear();
    ignoringFailures([&] { holder.setPicture(TryDecodePictureFile(path).picture); });
    return holder.hasPicture();
}

bool LoadedPictureWithConvert(ConversionSurface& surface, PictureHolder& holder, const QString& sourcePath,
                              QString& failedFiles, QImage decoded) {
    Platform& platform = surface.platform();
    Steps steps(platform, surface.boxOwner(), Tag::LoadPicture);
    bool result = false;

    bool loadedDirectly = false;
    steps.run(100, [&] {
        if (decoded.isNull()) {
            loadedDirectly = LoadedPicture(holder, sourcePath);
        } else {
            holder.clear();
            holder.setPicture(std::move(decoded));
            loadedDirectly = true;
        }
    });
    if (loadedDirectly) {
        steps.run(102, [&] { result = true; });
        return result;
    }

    PrivateTempFolder folder;
    steps.run(104, [&] {
        CreatePrivateFolder(folder, platform.tempFolder());
        DeleteFileQuietly(folder.path() + kSeparator + QLatin1String(kTemporaryPictureName));
    });
    QString converter;
    steps.run(106, [&] { converter = surface.converterPath(); });
    steps.run(108, [&] {
        if (!isExecutableFile(converter))
            throw Failure(FailureCode::FileNotFound, QStringLiteral("File not found: ") + converter);
    });
    QString temporaryPicture;
    steps.run(110, [&] {
        if (!folder.path().isEmpty())
            temporaryPicture = folder.path() + kSeparator + QLatin1String(kTemporaryPictureName);
    });
    QStringList arguments;
    steps.run(112, [&] { arguments = ConverterArguments(temporaryPicture, sourcePath); });
    // The exit code is not looked at: only a picture at the temporary path
    // counts. Without a folder for it the converter could only fail.
    if (!temporaryPicture.isEmpty())
        steps.run(114, [&] {
            ProgressDisplay& bar = surface.progress();
            RunAndWait(platform, {converter, arguments}, kHiddenWindow, &bar, bar.caption(), bar.value(),
                       surface.FileRowCount());
        });

    bool converted = false;
    steps.run(116, [&] { converted = FileExists(temporaryPicture); });
    if (converted) {
        bool loadedConverted = false;
        steps.run(118, [&] { loadedConverted = LoadedPicture(holder, temporaryPicture); });
        if (loadedConverted) {
            steps.run(120, [&] { result = true; });
        } else {
            steps.run(122, [&] { result = false; });
            steps.run(124, [&] { failedFiles += QLatin1String(kCrLf); });
            steps.run(126, [&] { failedFiles += sourcePath; });
        }
    } else {
        steps.run(128, [&] { result = false; });
        steps.run(130, [&] { failedFiles += QLatin1String(kCrLf); });
        steps.run(132, [&] { failedFiles += sourcePath; });
    }

    steps.run(134, [&] { DeleteFileQuietly(temporaryPicture); });
    steps.run(136, [&] { folder.remove(); });
    return result;
}
