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

    QString converter;
    steps.run(106, [&] { converter = surface.converterPath(); });
    steps.run(108, [&] {
        if (!isExecutableFile(converter))
            throw Failure(FailureCode::FileNotFound, QStringLiteral("File not found: ") + converter);
    });
    // The exit code is not looked at: only a GIF given back counts.
    ConverterOutput output;
    steps.run(114, [&] {
        output = RunConverter(platform, converter, sourcePath, &surface.progress(), surface.FileRowCount());
    });

    bool converted = false;
    steps.run(116, [&] { converted = !output.gif.isEmpty(); });
    if (converted) {
        bool loadedConverted = false;
        steps.run(118, [&] {
            holder.clear();
            ignoringFailures([&] { holder.setPicture(TryDecodePictureData(output.gif).picture); });
            loadedConverted = holder.hasPicture();
        });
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
    return result;
}
