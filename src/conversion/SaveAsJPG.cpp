#include "conversion/SaveAsJPG.h"

#include "conversion/JpegBytes.h"
#include "picture/JpegEncoder.h"
#include "support/Failure.h"

namespace {

void throwUnlessSaved(JpegStatus status) {
    if (status != JpegStatus::Ok)
        throw Failure(FailureCode::InvalidProcedureCall,
                      QStringLiteral("Cannot save the image. GDI+ Error:") + QString::number(static_cast<int>(status)));
}

}  // namespace

void SaveJPG(const QImage& picture, const QString& fileName, int quality) {
    throwUnlessSaved(WriteJpegFile(picture, fileName, quality));
}

void SaveJPGBytes(const QByteArray& jpeg, const QString& fileName) {
    throwUnlessSaved(WriteJpegBytes(fileName, jpeg));
}
