/*
 * Maps each phase of a row's conversion onto the click's numbered steps or the loading steps, and
 * records failures in lists the whole run shares. The Save phase and saved() read m_saveStep and
 * m_outputPath, which only output() sets, so output() must come first. Sources that gave no
 * picture go into the failedFiles text, and failed saves go into FailedSaves; only some of those
 * are thrown as boxes.
 */
#include "conversion/window/WindowRow.h"

#include "conversion/EngineObserver.h"
#include "conversion/FailureWords.h"
#include "conversion/OutputNaming.h"
#include "conversion/ProgressDisplay.h"
#include "conversion/window/ConversionSurface.h"
#include "support/Failure.h"
#include "support/PathHelpers.h"

// Each entry is preceded by CR LF, so the list can follow its heading in the final box directly.
void FailedSaves::add(const QString& file, const QString& reason) {
    list += QLatin1String(kCrLf) + FailedFileEntry(file, reason);
}

namespace {

// These are the faults where the output name itself is refused; saved() counts them toward one
// deferred box instead of throwing.
bool refusedForItsName(const RowFailure& failure) {
    return failure.fault == RowFault::OwnSource || failure.fault == RowFault::ListedSource ||
           failure.fault == RowFault::AlreadyWritten;
}

}  // namespace

WindowRow::WindowRow(ConversionSurface& surface, Steps& steps, const QString& sourcePath, const QString& baseName,
                     QString& failedFiles, FailedSaves& failedSaves)
    : m_surface(surface),
      m_steps(steps),
      m_loading(surface.platform(), surface.boxOwner(), Tag::LoadPicture),
      m_sourcePath(sourcePath),
      m_baseName(baseName),
      m_failedFiles(failedFiles),
      m_failedSaves(failedSaves),
      m_observer(surface.engineSettings().observer) {}

void WindowRow::inPhase(RowPhase phase, const std::function<void()>& body) {
    switch (phase) {
        case RowPhase::Load:
            m_steps.run(122, [&] { m_loading.run(100, body); });
            return;
        case RowPhase::Fallback:
            // fallback() hands on m_converter, which only this phase sets.
            m_loading.run(106, [&] { m_converter = m_surface.converterPath(); });
            m_loading.run(114, body);
            return;
        case RowPhase::Save:
            m_steps.run(m_saveStep, body);
            return;
    }
}

FallbackCall WindowRow::fallback() {
    return {m_surface.platform(), m_converter, &m_surface.progress(), m_surface.FileRowCount()};
}

void WindowRow::loaded(bool throughFallback) {
    m_loading.run(throughFallback ? 120 : 102, [] {});
}

void WindowRow::notLoaded(const RowFailure& failure) {
    // Only a missing converter is raised as a failure of its own, with FileNotFound; any other
    // fault just goes onto the list.
    if (failure.fault == RowFault::ConverterMissing)
        m_loading.run(108, [&] { throw Failure(FailureCode::FileNotFound, DescribeRowFailure(failure)); });
    m_loading.run(128, [] {});
    m_loading.run(130, [&] { m_failedFiles += QLatin1String(kCrLf); });
    m_loading.run(132, [&] { m_failedFiles += FailedFileEntry(m_sourcePath, DescribeRowFailure(failure)); });
}

RowOutput WindowRow::output() {
    bool toChosenFolder = false;
    m_steps.run(124, [&] { toChosenFolder = m_surface.saveToChosenFolder(); });
    // Option1 alone decides; when it is off, the result goes beside the source.
    if (toChosenFolder) {
        m_steps.run(126, [&] { m_outputPath = OutputPath(m_surface.chosenFolder(), m_baseName); });
        m_saveStep = 128;
    } else {
        m_steps.run(130, [&] { m_outputPath = OutputPath(GetFolderOfPath(m_sourcePath), m_baseName); });
        m_saveStep = 132;
    }
    RowOutput output;
    output.path = m_outputPath;
    output.form.jpeg.quality = m_surface.quality();
    return output;
}

// Never over a source of the run or over a result the run already wrote from
// another source: a refusal for a name is shown once, after the last row; a
// failure of the output folder once per folder and cause; any other failure
// in its own box, at the save's step.
void WindowRow::saved(const std::optional<RowFailure>& failure, bool preparedJpeg) {
    // The observer hears of successful saves and plain write failures, but not of refusals or
    // other faults.
    if ((!failure || failure->fault == RowFault::Write) && m_observer) m_observer->rowSaved(m_sourcePath, preparedJpeg);
    if (!failure) return;
    m_failedSaves.add(failure->path, DescribeRowFailure(*failure));
    if (refusedForItsName(*failure)) {
        // A run of many folders holding the same names would ask about each.
        if (m_failedSaves.firstRefusal) {
            ++m_failedSaves.moreRefusals;
        } else {
            // Only the first refusal and its step are kept; later ones only raise the count,
            // though add above has listed every one.
            m_failedSaves.firstRefusal = failure;
            m_failedSaves.refusalStep = m_saveStep;
        }
        return;
    }
    if (failure->fault == RowFault::Write && failure->save.folderAtFault()) {
        // For example, folder /out with error 28 gives "/out|28". A later row failing the same way
        // returns quietly, while another folder or error throws again.
        const QString cause =
            GetFolderOfPath(m_outputPath) + QLatin1Char('|') + QString::number(failure->save.systemError);
        if (m_failedSaves.shownFolderCauses.contains(cause)) return;
        m_failedSaves.shownFolderCauses.insert(cause);
    }
    // This is reached by unfolded failures and by the first of each folder cause; the file is
    // already listed.
    throw SaveStepFailure(*failure);
}
