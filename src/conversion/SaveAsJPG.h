// SaveJPG and the failure of a save as the run's error box reports it
// (SaveFailure, raised by the run's save steps), naming the file and the
// system's reason; the picture core writes the file.
#pragma once

#include "files/SaveResult.h"
#include "picture/JpegEncoder.h"
#include "picture/Picture.h"
#include "support/Failure.h"

#include <QByteArray>
#include <QString>

// The failure of one save. It keeps the writer's result, so that the run can
// tell a cause that lies with the output folder (missing, full, read-only:
// every later save into it fails alike) from one that lies with this file.
class SaveFailure : public Failure {
public:
    SaveFailure(const SaveResult& result, const QString& fileName);

    const SaveResult& result() const { return m_result; }
    const QString& fileName() const { return m_fileName; }

private:
    SaveResult m_result;
    QString m_fileName;
};

// "Cannot save the image. GDI+ Error:" and the status, then CR LF, the file's
// name, CR LF and the system's reason.
QString SaveFailureDescription(const SaveResult& result, const QString& fileName);

// Writes picture to fileName at quality, replacing the file atomically. On
// failure raises SaveFailure, code 5, described by SaveFailureDescription; the
// status is numbered as GDI+ numbers its statuses (2 invalid parameter,
// 3 out of memory, 7 the file cannot be created or written).
void SaveJPG(const Picture& picture, const QString& fileName, int quality);
