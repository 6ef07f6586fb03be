#include "conversion/ConversionRun.h"

#include "conversion/ConversionSurface.h"
#include "conversion/OutputNaming.h"
#include "conversion/PictureHolder.h"
#include "conversion/PictureLoading.h"
#include "conversion/ProgressDisplay.h"
#include "conversion/SaveAsJPG.h"
#include "picture/PictureDecoder.h"
#include "support/ErrorReport.h"
#include "support/Events.h"
#include "support/PathHelpers.h"

#include <QFile>

#include <sys/stat.h>
#include <cmath>
#include <future>
#include <system_error>

namespace {

// Handing a picture to a second thread costs more than decoding a small one.
inline constexpr qint64 kDecodeAheadBytes = 64 * 1024;

void showBox(ConversionSurface& surface, const QString& text) {
    ShowPlainBox(surface.platform(), surface.boxOwner(), surface.applicationTitle(), text);
}

// Writes the holder's picture, never over the source it came from: replacing
// the source would lose it.
void saveOutput(ConversionSurface& surface, const QString& sourcePath, const QString& outputPath) {
    if (IsSameFile(sourcePath, outputPath))
        throw Failure(FailureCode::PathFileAccessError,
                      QStringLiteral("Cannot save the image over its own source file: ") + outputPath);
    SaveJPG(surface.pictureHolder().picture(), outputPath, surface.quality());
}

// Decodes the next row's picture on a second thread while the current row is
// encoded. Its picture is used only when the row holds that very path at its
// turn; any other case, a failure included, takes the ordinary way then.
class NextRowDecoder {
public:
    NextRowDecoder() = default;
    ~NextRowDecoder() {
        if (m_pending.valid()) m_pending.wait();
    }
    NextRowDecoder(const NextRowDecoder&) = delete;
    NextRowDecoder& operator=(const NextRowDecoder&) = delete;

    // Without a thread to spare, the row is simply decoded at its turn.
    void start(const QString& path) {
        if (m_pending.valid()) m_pending.wait();
        m_path = path;
        try {
            m_pending = std::async(std::launch::async, [path] { return TryDecodePictureFile(path).picture; });
        } catch (const std::system_error&) {
            m_pending = {};
        }
    }

    // The picture decoded from path, or an empty one.
    QImage take(const QString& path) {
        if (!m_pending.valid()) return {};
        QImage picture = m_pending.get();
        return m_path == path ? picture : QImage();
    }

private:
    QString m_path;
    std::future<QImage> m_pending;
};

// Steps 110 to 134 for row i of n.
void convertRow(ConversionSurface& surface, Steps& steps, int i, int n, NextRowDecoder& nextRow, QString& failedFiles) {
    steps.run(110, [&] { surface.setBusyPointer(true); });

    // Rows may have been removed while the run let events through; a position
    // beyond the end of the list has nothing left to convert.
    QString sourcePath;
    bool inList = true;
    steps.run(112, [&] {
        inList = i <= surface.FileRowCount();
        if (inList) sourcePath = surface.FileRowText(i);
    });
    if (!inList) return;

    steps.run(114, [&] {
        const double share = static_cast<double>(i) / surface.FileRowCount() * 100;
        surface.progress().setValue(static_cast<int>(std::nearbyint(share)));
    });
    steps.run(116,
              [&] { surface.progress().setCaption(QStringLiteral("Processing: ") + GetFileNameOfPath(sourcePath)); });
    steps.run(118, [&] { Events::letEventsThrough(); });
    QString baseName;
    steps.run(120, [&] { baseName = StripExtension(GetFileNameOfPath(sourcePath)); });

    QImage decoded = nextRow.take(sourcePath);
    bool loaded = false;
    steps.run(122, [&] {
        loaded =
            LoadedPictureWithConvert(surface, surface.pictureHolder(), sourcePath, failedFiles, std::move(decoded));
    });
    if (i < n && i < surface.FileRowCount()) {
        const QString nextPath = surface.FileRowText(i + 1);
        struct stat next {};
        if (::stat(QFile::encodeName(nextPath).constData(), &next) == 0 && next.st_size >= kDecodeAheadBytes)
            nextRow.start(nextPath);
    }
    if (!loaded) return;

    bool toChosenFolder = false;
    steps.run(124, [&] { toChosenFolder = surface.saveToChosenFolder(); });
    QString outputPath;
    if (toChosenFolder) {
        steps.run(126, [&] { outputPath = OutputPath(surface.chosenFolder(), baseName); });
        steps.run(128, [&] { saveOutput(surface, sourcePath, outputPath); });
    } else {
        steps.run(130, [&] { outputPath = OutputPath(GetFolderOfPath(sourcePath), baseName); });
        steps.run(132, [&] { saveOutput(surface, sourcePath, outputPath); });
    }
}

}  // namespace

void PushButton2_Click(ConversionSurface& surface) {
    Steps steps(surface.platform(), surface.boxOwner(), Tag::StartConverting);
    bool alreadyRunning = false;
    steps.run(100, [&] { alreadyRunning = surface.conversionBusy; });
    if (alreadyRunning) return;
    steps.run(102, [&] { surface.conversionBusy = true; });

    bool hasRows = false;
    steps.run(104, [&] { hasRows = surface.FileRowCount() > 0; });
    bool folderChecked = false;
    if (hasRows) {
        steps.run(106,
                  [&] { folderChecked = surface.saveInFolderOfOriginal() || FolderExists(surface.chosenFolder()); });
    }

    if (!hasRows) {
        steps.run(150, [&] { showBox(surface, QStringLiteral("No files added.")); });
    } else if (!folderChecked) {
        steps.run(148,
                  [&] { showBox(surface, QStringLiteral("Folder does not exist. Please select another folder.")); });
    } else {
        QString failedFiles;
        int n = 0;
        steps.run(108, [&] { n = surface.FileRowCount(); });
        NextRowDecoder nextRow;
        for (int i = 1; i <= n; ++i) convertRow(surface, steps, i, n, nextRow, failedFiles);

        bool anyFailed = false;
        steps.run(136, [&] { anyFailed = !failedFiles.isEmpty(); });
        if (anyFailed) {
            steps.run(138, [&] {
                failedFiles = QLatin1String(kCrLf) + QLatin1String(kCrLf) + QStringLiteral("These files:") +
                              QLatin1String(kCrLf) + failedFiles + QLatin1String(kCrLf) + QLatin1String(kCrLf) +
                              QStringLiteral("could not be loaded.") + QLatin1String(kCrLf) + QLatin1String(kCrLf) +
                              QStringLiteral("Check if they are actually GIF Files.");
            });
        }
        steps.run(140, [&] { surface.setBusyPointer(false); });
        steps.run(142, [&] { surface.progress().setValue(0); });
        steps.run(144, [&] { surface.progress().setCaption(QStringLiteral("Progress Bar")); });
        steps.run(146, [&] { showBox(surface, QStringLiteral("Done.") + failedFiles); });
    }
    steps.run(152, [&] { surface.conversionBusy = false; });
}
