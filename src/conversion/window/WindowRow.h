// The window's part in a row's conversion (RowFrontEnd): every phase runs as
// one of its numbered steps, so that what a phase throws is shown in the
// "Application Error" box under that step and the run goes on. The loading
// runs as steps 100 to 132 under Tag::LoadPicture, itself the click's step
// 122; the output is decided at the click's steps 124 to 130 and saved at 128
// or 132. The converter's wait animates the progress display. A source that
// gives no picture goes onto the "Done." box's list with its reason, a result
// that is not written onto the list below it.
#pragma once

#include "conversion/RowConversion.h"
#include "support/ErrorReport.h"

#include <QSet>
#include <QString>

#include <optional>

class ConversionSurface;
class EngineObserver;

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

    void add(const QString& file, const QString& reason);
};

class WindowRow final : public RowFrontEnd {
public:
    // steps: the click's (Tag::StartConverting). baseName: the source's name
    // without its extension, as the click's step 120 made it. failedFiles: the
    // sources that gave no picture, CR LF before each.
    WindowRow(ConversionSurface& surface, Steps& steps, const QString& sourcePath, const QString& baseName,
              QString& failedFiles, FailedSaves& failedSaves);

    void inPhase(RowPhase phase, const std::function<void()>& body) override;
    FallbackCall fallback() override;
    void loaded(bool throughFallback) override;
    void notLoaded(const RowFailure& failure) override;
    RowOutput output() override;
    void saved(const std::optional<RowFailure>& failure, bool preparedJpeg) override;

private:
    ConversionSurface& m_surface;
    Steps& m_steps;
    Steps m_loading;  // Tag::LoadPicture
    const QString m_sourcePath;
    const QString m_baseName;
    QString& m_failedFiles;
    FailedSaves& m_failedSaves;
    EngineObserver* const m_observer;
    QString m_converter;  // read at step 106
    int m_saveStep = 0;   // 128 into the chosen folder, 132 beside the source
    QString m_outputPath;
};
