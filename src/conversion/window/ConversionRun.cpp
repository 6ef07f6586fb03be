#include "conversion/window/ConversionRun.h"

#include "conversion/FailureWords.h"
#include "conversion/OutputNaming.h"
#include "conversion/ProgressDisplay.h"
#include "conversion/RowConversion.h"
#include "conversion/RowPlan.h"
#include "conversion/RunOutputs.h"
#include "conversion/window/ConversionSurface.h"
#include "conversion/window/WindowRow.h"
#include "support/ErrorReport.h"
#include "support/Events.h"
#include "support/PathHelpers.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

void showBox(ConversionSurface& surface, const QString& text) {
    ShowPlainBox(surface.platform(), surface.boxOwner(), surface.applicationTitle(), text);
}

// The run's side of the conversion engine. At every row's turn the run names
// the rows from its own on, read anew from the list, hands the engine the
// slider's quality, and takes its row's work; while the row's worker is still
// at it, the window's events are let through (as at the row's yield, step
// 118), and a close ends the run at once.
class WindowRows {
public:
    WindowRows(ConversionSurface& surface, int lastRow)
        : m_surface(surface),
          m_lastRow(lastRow),
          m_engine(stoppingOnClose(surface.engineSettings())),
          m_plan(m_engine) {
        if (m_engine.threads() == 0 || std::min(lastRow, surface.FileRowCount()) < 1) return;
        m_engine.setQuality(m_surface.quality());
        m_plan.plan(rowsFrom(1, m_surface.FileRowText(1)));
    }

    RowWork take(int row, const QString& sourcePath) {
        if (m_engine.threads() > 0) {
            m_engine.setQuality(m_surface.quality());
            m_plan.plan(rowsFrom(row, sourcePath));
        }
        // The slider may move while the run waits: a JPEG of the quality it left is not used.
        RowWork work = m_plan.take(sourcePath, [this] {
            Events::letEventsThroughWhileWaiting();
            m_engine.setQuality(m_surface.quality());
        });
        if (Events::closing()) throw ApplicationClosing{};
        return work;
    }

    ConversionEngine& engine() { return m_engine; }

private:
    // The run's engine stops when the window closes.
    static EngineSettings stoppingOnClose(EngineSettings settings) {
        settings.stop = &Events::closeRequest();
        return settings;
    }

    // The rows from position `row` on as the list holds them now, the first
    // (sourcePath) as the run read it.
    QStringList rowsFrom(int row, const QString& sourcePath) const {
        const int last = std::min({m_lastRow, m_surface.FileRowCount(), row + RowPlan::lead() - 1});
        QStringList rows{sourcePath};
        for (int position = row + 1; position <= last; ++position) rows << m_surface.FileRowText(position);
        return rows;
    }

    ConversionSurface& m_surface;
    const int m_lastRow;
    ConversionEngine m_engine;
    RowPlan m_plan;
};

// Steps 110 to 132 for row i of n.
void convertRow(ConversionSurface& surface, Steps& steps, int i, WindowRows& rows, RunOutputs& outputs,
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

    RowWork taken = rows.take(i, sourcePath);
    // Once the row is done, what it held is free for the rows being prepared.
    const TurnEnd turnEnd(rows.engine());
    WindowRow row(surface, steps, sourcePath, baseName, failedFiles, failedSaves);
    ConvertRow(std::move(taken), sourcePath, outputs, row);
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
        WindowRows rows(surface, n);
        FailedSaves failedSaves;
        for (int i = 1; i <= n; ++i) convertRow(surface, steps, i, rows, outputs, failedFiles, failedSaves);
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
