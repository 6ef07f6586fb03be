// The example pictures in the folder Samples beside the program, their
// scrambled record in the settings, and "Load Sample/Example Files".
#pragma once

#include <QString>

// Records the paths of the files in programFolder/Samples in the Snapshot setting.
void RecordSampleFiles(const QString& programFolder);
