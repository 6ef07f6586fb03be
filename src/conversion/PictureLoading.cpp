/*
 * Runs one row's load as numbered steps under Tag::LoadPicture: prepared work or the file, then
 * the fallback converter for content the core does not recognise, and for a row without a picture
 * its entry in failedFiles.
 */
#include "conversion/PictureLoading.h"

#include "conversion/ConversionSurface.h"
#include "conversion/FailureWords.h"
#include "conversion/FallbackConverter.h"
#include "support/ErrorReport.h"
#include "support/Failure.h"

bool LoadedPictureWithConvert(ConversionSurface& surface, RowPicture& row, const QString& sourcePath,
                              QString& failedFiles, PreparedRow prepared) {
    Steps steps(surface.platform(), surface.boxOwner(), Tag::LoadPicture);
    // row is emptied first, so a step that fails leaves no earlier row's picture or failure
    // behind.
    row = RowPicture();
    bool result = false;

    steps.run(100, [&] { row = TakeOrLoad(std::move(prepared), sourcePath); });
    if (row.loaded()) {
        steps.run(102, [&] { result = true; });
        return result;
    }

    if (row.unrecognised) {
        QString converter;
        steps.run(106, [&] { converter = surface.converterPath(); });
        steps.run(114, [&] {
            row = ConvertThroughFallback({surface.platform(), converter, &surface.progress(), surface.FileRowCount()},
                                         sourcePath);
        });
        // Only a missing converter is raised as a Failure of its own; the converter's other
        // failures reach the failed-file entry with their reason.
        if (row.failure && row.failure->fault == RowFault::ConverterMissing)
            steps.run(108, [&] { throw Failure(FailureCode::FileNotFound, DescribeRowFailure(*row.failure)); });
        if (row.loaded()) {
            steps.run(120, [&] { result = true; });
            return result;
        }
    }

    // A step that failed on the way leaves no reason of its own: nothing read the file.
    const RowFailure failure = row.failure.value_or(RowFailure{RowFault::NotAPicture, sourcePath, 0, {}, {}, {}});
    // The separator comes before each entry, so failedFiles holds CR LF, then path and reason, for
    // each failed row.
    steps.run(128, [&] { result = false; });
    steps.run(130, [&] { failedFiles += QLatin1String(kCrLf); });
    steps.run(132, [&] { failedFiles += FailedFileEntry(sourcePath, DescribeRowFailure(failure)); });
    return result;
}
