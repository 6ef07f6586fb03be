// The example pictures in the folder Samples beside the program, their
// scrambled record in the settings, and "Load Sample/Example Files".
#pragma once

#include <QString>

class FileListView;
struct ListWindow;

// The key the Snapshot setting is scrambled with.
inline constexpr char kSnapshotKey[] = "quillfen";

// The question asked after every press of "Load Sample/Example Files".
inline constexpr char kOpenSamplesQuestion[] =
    "Would you like this software to open the folder where these sample files are stored (so that you can view "
    "them before working with them)?";

// The folder of the samples: programFolder followed by "/Samples".
QString SamplesFolderOf(const QString& programFolder);

// Records the full paths of the files in programFolder/Samples, joined with "|"
// in listing order, scrambled, in the Snapshot setting (also when there are none).
// Failures go to the caller.
void RecordSampleFiles(const QString& programFolder);

// "Load Sample/Example Files": appends the recorded samples that still exist and
// are not listed yet, then offers to open the samples folder. Failures go to the
// caller; rows added before a failure stay.
void LoadSampleFiles(const ListWindow& window);

// The click handler of PushButton7: LoadSampleFiles as its one step.
void PushButton7_Click(const ListWindow& window);

// True when some row of the list holds exactly path (case-sensitive).
bool IsPathInFileList(const FileListView& list, const QString& path);

// Shifts each character of code 1 to 255 up by the code of the next key
// character, wrapping past 255 to 1; every other character (code 0 or above
// 255) stays as it is while the key still advances. Lets the window process its
// events once per character. A key character outside 1 to 255, or an empty key
// for a non-empty text, raises an invalid-argument failure.
QString ScrambleText(const QString& text, const QString& key);

// The inverse of ScrambleText with the same key.
QString UnscrambleText(const QString& text, const QString& key);
