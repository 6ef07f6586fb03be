/*
 * Turns a failed JPEG write into a thrown Failure with code InvalidProcedureCall. SaveJPG writes
 * through WriteJpegFile, and SaveFailureDescription builds the text from the status number, the
 * shown path and the system's reason.
 */
#include "conversion/SaveAsJPG.h"

#include "files/NativePath.h"

#include "support/ErrorReport.h"

SaveFailure::SaveFailure(const SaveResult& result, const QString& fileName)
    : Failure(FailureCode::InvalidProcedureCall, SaveFailureDescription(result, fileName)),
      m_result(result),
      m_fileName(fileName) {}

QString SaveFailureDescription(const SaveResult& result, const QString& fileName) {
    QString description =
        QStringLiteral("Cannot save the image. GDI+ Error:") + QString::number(static_cast<int>(result.status));
    description += QLatin1String(kCrLf) + ShownPath(fileName);
    const QString reason = result.reason();
    // An empty reason adds no trailing line.
    if (!reason.isEmpty()) description += QLatin1String(kCrLf) + reason;
    return description;
}

void SaveJPG(const Picture& picture, const QString& fileName, int quality) {
    const SaveResult result = WriteJpegFile(picture, fileName, quality);
    if (!result.ok()) throw SaveFailure(result, fileName);
}
