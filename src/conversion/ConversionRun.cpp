#include "conversion/ConversionRun.h"

#include "conversion/ConversionSurface.h"
#include "conversion/FailureWords.h"
#include "conversion/OutputNaming.h"
#include "conversion/PictureLoading.h"
#include "conversion/ProgressDisplay.h"
#include "conversion/RowConversion.h"
#include "conversion/RowsAhead.h"
#include "conversion/RunOutputs.h"
#include "support/ErrorReport.h"
#include "support/Events.h"
#include "support/PathHelpers.h"

#include <QSet>

#include <cmath>
#include <optional>

namespace {

void showBox(ConversionSurface& surface, const QString& text) {
    ShowPlainBox(surface.platform(), surface.boxOwner(), surface.applicationTitle(), text);
}

// The saves of one run that failed: every file not written, with its reason,
// for the final box; and the causes in an output folder already shown, so that
// a folder that is gone, full or read-only gives one box, not one per row.
struct FailedSaves {
    QString list;  // CR LF before every entry
    QSet<QString> shownFolderCauses;
    // Outputs refused for their names (a source of the run, or a result it
    // already wrote): the first, and the step of its save, is shown once the
    // rows are done, in one box with the count of the others; every one is listed.
    std::optional<RowFailure> firstRefusal;
    int refusalStep = 0;
    int moreRefusals = 0;

    void add(const QString& file, const QString& reason) {
        list += QLatin1String(kCrLf) + FailedFileEntry(file, reason);
    }
};

// Writes the row's picture, never over a source of the run or over a result
// the run already wrote from another source. A JPEG prepared ahead at the
// quality the slider holds now is that very picture's file, and is written as
// it is.
bool refusedForItsName(const RowFailure& failure) {
    return failure.fault == RowFault::OwnSource || failure.fault == RowFault::ListedSource ||
           failure.fault == RowFault::AlreadyWritten;
}

void saveOutput(ConversionSurface& surface, RowsAhead& ahead, RunOutputs& outputs, const RowPicture& row,
                const QString& sourcePath, const QString& outputPath, FailedSaves& failedSaves, int step) {
    const int quality = surface.quality();
    const std::optional<RowFailure> failure = SaveRow(outputs, row, sourcePath, outputPath, quality);
    if (!failure || failure->fault == RowFault::Write) ahead.rowSaved(sourcePath, row.hasJpegAt(quality));
    if (!failure) return;
    failedSaves.add(failure->path, DescribeRowFailure(*failure));
    if (refusedForItsName(*failure)) {
        // A run of many folders holding the same names would ask about each.
        if (failedSaves.firstRefusal) {
            ++failedSaves.moreRefusals;
        } else {
            failedSaves.firstRefusal = failure;
            failedSaves.refusalStep = step;
        }
        return;
    }
    if (failure->fault == RowFault::Write && failure->save.folderAtFault()) {
        const QString cause =
            GetFolderOfPath(outputPath) + QLatin1Char('|') + QString::number(failure->save.systemError);
        if (failedSaves.shownFolderCauses.contains(cause)) return;
        failedSaves.shownFolderCauses.insert(cause);
    }
    throw SaveStepFailure(*failure);
}

// Once a row is done, its picture and JPEG are let go, so that the memory
// they held is free for the rows being prepared.
class RowEnd {
public:
    RowEnd(RowsAhead& ahead, RowPicture& row) : m_ahead(ahead), m_row(row) {}
    ~RowEnd() {
        m_row = RowPicture();
        m_ahead.endRow();
    }
    RowEnd(const RowEnd&) = delete;
    RowEnd& operator=(const RowEnd&) = delete;

private:
    RowsAhead& m_ahead;
    RowPicture& m_row;
};

// Steps 110 to 132 for row i of n.
void convertRow(ConversionSurface& surface, Steps& steps, int i, RowsAhead& ahead, RunOutputs& outputs,
                QString& failedFiles, FailedSaves& failedSaves) {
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
    // Rows may have moved in while the run let events through.
    outputs.listSource(sourcePath);

    steps.run(114, [&] {
        const double share = static_cast<double>(i) / surface.FileRowCount() * 100;
        surface.progress().setValue(static_cast<int>(std::nearbyint(share)));
    });
    steps.run(116,
              [&] { surface.progress().setCaption(QStringLiteral("Processing: ") + GetFileNameOfPath(sourcePath)); });
    steps.run(118, [&] { Events::letEventsThrough(); });
    QString baseName;
    steps.run(120, [&] { baseName = StripExtension(GetFileNameOfPath(sourcePath)); });

    RowPicture row;
    PreparedRow prepared = ahead.take(i, sourcePath);
    const RowEnd rowEnd(ahead, row);
    bool loaded = false;
    steps.run(122,
              [&] { loaded = LoadedPictureWithConvert(surface, row, sourcePath, failedFiles, std::move(prepared)); });
    if (!loaded) return;

    bool toChosenFolder = false;
    steps.run(124, [&] { toChosenFolder = surface.saveToChosenFolder(); });
    QString outputPath;
    if (toChosenFolder) {
        steps.run(126, [&] { outputPath = OutputPath(surface.chosenFolder(), baseName); });
        steps.run(128, [&] { saveOutput(surface, ahead, outputs, row, sourcePath, outputPath, failedSaves, 128); });
    } else {
        steps.run(130, [&] { outputPath = OutputPath(GetFolderOfPath(sourcePath), baseName); });
        steps.run(132, [&] { saveOutput(surface, ahead, outputs, row, sourcePath, outputPath, failedSaves, 132); });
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
        // Every listed source is known before anything is written, so that no result replaces one.
        RunOutputs outputs;
        for (int i = 1; i <= n; ++i) outputs.listSource(surface.FileRowText(i));
        RowsAhead ahead(surface, n);
        FailedSaves failedSaves;
        for (int i = 1; i <= n; ++i) convertRow(surface, steps, i, ahead, outputs, failedFiles, failedSaves);
        if (const std::optional<RowFailure>& first = failedSaves.firstRefusal) {
            steps.run(failedSaves.refusalStep, [&] {
                Failure shown = SaveStepFailure(*first);
                if (failedSaves.moreRefusals > 0)
                    shown =
                        Failure(shown.code(), shown.description() + QLatin1String(kCrLf) + QStringLiteral("and ") +
                                                  QString::number(failedSaves.moreRefusals) + QStringLiteral(" more"));
                throw shown;
            });
        }
        // "Done." means the results are on stable storage.
        for (const RowFailure& failure : outputs.flush()) failedSaves.add(failure.path, DescribeRowFailure(failure));
        // A close asked for while the flush ran ends the run here, before any box.
        Events::letEventsThrough();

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
        // Below the described text, the files that were loaded but not written.
        QString notWritten;
        if (!failedSaves.list.isEmpty())
            notWritten = QLatin1String(kCrLf) + QLatin1String(kCrLf) + QStringLiteral("These files were not written:") +
                         failedSaves.list;
        steps.run(146, [&] { showBox(surface, QStringLiteral("Done.") + failedFiles + notWritten); });
    }
    steps.run(152, [&] { surface.conversionBusy = false; });
}
