// Every word a person reads about a row that wrote nothing, for both front
// ends: the window's error box and "Done." box, and ombrelle-batch's error
// lines and reports say the same of the same failure. Every name in them is
// shown through ShownPath.
#pragma once

#include "conversion/RowFailure.h"
#include "files/SaveResult.h"
#include "support/Failure.h"

#include <QString>

// The failure in a few English words, naming the other file where there is
// one but not `path`, which the front ends show beside it.
QString DescribeRowFailure(const RowFailure& failure);

// "Cannot save the image. GDI+ Error:" and the status (numbered as GDI+
// numbers its statuses: 2 invalid parameter, 3 out of memory, 7 the file cannot
// be created or written), then CR LF, the file's name, CR LF and the reason.
QString SaveFailureDescription(const SaveResult& result, const QString& fileName);

// The failure the window's save step reports for a row whose result was not
// written: code 5 with SaveFailureDescription for a failed write, code 75 for
// a refused one.
Failure SaveStepFailure(const RowFailure& failure);

// One entry of the "Done." box's lists: the file and, in brackets, why.
QString FailedFileEntry(const QString& file, const QString& reason);

// What ombrelle-batch says of a row that wrote nothing: the cause, after the
// output's name where the output is what failed.
QString BatchFailureReason(const RowFailure& failure);

// ombrelle-batch's line for a source that failed: its name, then the reason.
QString SourceFailureLine(const QString& source, const QString& reason);
