// "Add GIF File(s)" and "Clear List": filling the file list through the
// open-file dialog, and emptying it.
#pragma once

#include <QString>

struct ListWindow;
struct OpenFilesRequest;
struct OpenFilesResult;

// The dialog's name buffer holds this many characters, the terminator included.
inline constexpr int kFileNameBufferSize = 30000;

// PushButton1_Click: asks for files and appends each one chosen as a row, in
// the dialog's order; a cancelled dialog changes nothing. A choice too long for
// the name buffer shows the too-many-files box and adds nothing.
void PushButton1_Click(const ListWindow& window);

// PushButton6_Click: removes every row, unless the window is busy.
void PushButton6_Click(const ListWindow& window);

// The dialog's result as the one text the dialog hands back: "" when cancelled,
// the full path of a single file, or the folder followed by each name, all
// separated by NUL characters. Raises the buffer failure (code 20476) when the
// text and its terminator do not fit bufferSize characters.
QString DialogFileName(const OpenFilesResult& result, int bufferSize);

// Sets the dialog's filter from a filter string of description|patterns| pairs
// (patterns separated by ";"); the dialog shows one filter, the first.
void SetDialogFilter(OpenFilesRequest& dialog, const QString& filterString);

// The text of the box shown when the choice does not fit the name buffer.
QString TooManyFilesMessage();
