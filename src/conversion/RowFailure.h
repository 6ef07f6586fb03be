// Why a row of a run wrote nothing: one value for every cause, from the source
// that cannot be read to the output that may not be replaced. Its words, the
// same for the window and ombrelle-batch, are in FailureWords.h; each front end
// only decides where they stand (the window's boxes, the batch's error lines).
#pragma once

#include "files/SaveResult.h"

#include <QString>

enum class RowFault {
    Unreadable,        // the source cannot be opened or read, or is not a regular file
    Damaged,           // the picture core recognises the content and refuses it (detail: its reason)
    NotAPicture,       // neither the picture core nor the fallback converter reads it (detail: the converter's reason)
    ConverterMissing,  // the fallback converter is not there (path: the converter)
    Write,             // the JPEG cannot be made or written (path: the output; save: the writer's result)
    OwnSource,         // the output is the row's own source (path: the output)
    ListedSource,      // the output is another source of the run (path: the output; other: that source)
    AlreadyWritten,    // the output was written earlier in the run (path: the output; other: its source)
    Flush,             // what was written could not be put on stable storage (path: a folder on that file system)
    Taken,  // the output holds a file this run may not replace (path: the output; other: the source whose result
            // it is, where its mark names one; detail: why, where it names none)
};

struct RowFailure {
    RowFault fault = RowFault::NotAPicture;
    QString path;         // the file (or folder) the failure is about
    int systemError = 0;  // the errno of the call that failed, 0 when the system gave no reason
    QString detail;       // Damaged, and Unreadable where it gives one: the picture core's reason
    QString other;        // ListedSource, AlreadyWritten, Taken: the other file named
    SaveResult save;      // Write: how the save ended

    // True for the causes that lie with the output rather than with the picture.
    bool aboutOutput() const;
};
