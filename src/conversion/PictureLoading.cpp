#include "conversion/PictureLoading.h"

#include "conversion/ConversionSurface.h"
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

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The converter's window stays hidden.
inline constexpr int kHiddenWindow = 0;

// A folder of our own under TEMP (mode 0700, made by mkdtemp), so that the
// temporary picture never lies where another user could place or swap it.
// Whatever is in it goes with it, also when the operation is left early.
class PrivateFolder {
public:
    PrivateFolder() = default;
    ~PrivateFolder() { remove(); }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // A TEMP that is missing, read-only or full is named as what failed, so
    // that the picture is not blamed for it.
    void create(const QString& parent) {
        QByteArray pattern = QFile::encodeName(parent + kSeparator + QStringLiteral("ombrelle-XXXXXX"));
        if (::mkdtemp(pattern.data()) == nullptr) {
            const int error = errno;
            const Failure cause = FailureOfErrno(error);
            throw Failure(cause.code(), QStringLiteral("Cannot make a temporary folder in TEMP (%1): %2")
                                            .arg(parent, QString::fromLocal8Bit(std::strerror(error))));
        }
        m_path = QFile::decodeName(pattern);
    }

    const QString& path() const { return m_path; }

    void remove() {
        if (m_path.isEmpty()) return;
        QDir(m_path).removeRecursively();
        m_path.clear();
    }

private:
    QString m_path;
};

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

QStringList ConverterArguments(const QString& temporaryPicture, const QString& sourcePath) {
    return {QStringLiteral("-out"),    QStringLiteral("gif"),     QStringLiteral("-i"),
            QStringLiteral("-dither"), QStringLiteral("-colors"), QStringLiteral("256"),
            QStringLiteral("-o"),      temporaryPicture,          sourcePath};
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

    PrivateFolder folder;
    steps.run(104, [&] {
        folder.create(platform.tempFolder());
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
