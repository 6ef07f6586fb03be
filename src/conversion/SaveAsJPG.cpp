#include "conversion/SaveAsJPG.h"

#include "picture/JpegEncoder.h"
#include "support/Failure.h"

void SaveJPG(const QImage& picture, const QString& fileName, int quality) {
    const JpegStatus status = WriteJpegFile(picture, fileName, quality);
    if (status != JpegStatus::Ok)
        throw Failure(FailureCode::InvalidProcedureCall,
                      QStringLiteral("Cannot save the image. GDI+ Error:") + QString::number(static_cast<int>(status)));
}
