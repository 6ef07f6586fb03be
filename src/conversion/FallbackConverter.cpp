#include "conversion/FallbackConverter.h"

#include "conversion/ProcessRunner.h"
#include "picture/NativePath.h"
#include "platform/Platform.h"
#include "support/Failure.h"
#include "support/PathHelpers.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

QStringList ConverterArguments(const QString& temporaryPicture, const QString& sourcePath) {
    return {QStringLiteral("-out"),    QStringLiteral("gif"),     QStringLiteral("-i"),
            QStringLiteral("-dither"), QStringLiteral("-colors"), QStringLiteral("256"),
            QStringLiteral("-o"),      temporaryPicture,          sourcePath};
}

void CreatePrivateFolder(PrivateTempFolder& folder, const QString& temp) {
    const int error = folder.create(temp);
    if (error == 0) return;
    const Failure cause = FailureOfErrno(error);
    throw Failure(cause.code(), QStringLiteral("Cannot make a temporary folder in TEMP (%1): %2")
                                    .arg(temp, QString::fromLocal8Bit(std::strerror(error))));
}

PictureResult DecodeThroughConverter(Platform& platform, const QString& converter, const QString& source) {
    PrivateTempFolder folder;
    CreatePrivateFolder(folder, platform.tempFolder());
    const QString temporaryPicture = folder.path() + kSeparator + QLatin1String(kTemporaryPictureName);
    // A process's arguments are text: a name that is not valid UTF-8 reaches
    // the converter through a link to it in the private folder instead.
    QString given = source;
    if (HasEscapedBytes(source)) {
        given = folder.path() + kSeparator + QStringLiteral("source");
        const QString target = QDir::isAbsolutePath(source) ? source : QDir::currentPath() + kSeparator + source;
        if (::symlink(NativePath(target).constData(), NativePath(given).constData()) != 0) throw FailureOfErrno(errno);
    }
    RunAndWait(platform, {converter, ConverterArguments(temporaryPicture, given)});
    PictureResult result = TryDecodePictureFile(temporaryPicture);
    if (result.error == PictureError::Unreadable) result.error = PictureError::NotAPicture;
    return result;
}
