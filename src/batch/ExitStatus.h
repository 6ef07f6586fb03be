// What a scheduler reads in ombrelle-batch's exit status: whether running the
// task again can help.
//
//   0    every source converted or up to date
//   1    some sources were refused for what they are (damaged, not a picture,
//        too large, missing, a collision of results): rerunning cannot help
//   2    a usage error
//   75   something transient failed (a write, no space, memory, a folder or a
//        source that could not be read, the converter's time limit, a flush):
//        rerunning may help; it wins over 1 when both happen
//   128+N  stopped by signal N
//
// 1 is what the tools a script already knows give for "some failed"; 75 is
// EX_TEMPFAIL of <sysexits.h>, "try again later", which no signal, no shell
// (126, 127) and no usage error meets.
#pragma once

#include "conversion/RowFailure.h"

inline constexpr int kExitDone = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitTransient = 75;
inline constexpr int kExitSignalBase = 128;

// Whether a failure of one source lies with the moment (the system, the
// output, memory, time) rather than with the source itself.
bool IsTransient(const RowFailure& failure);

// Whether a system error is the moment's: an I/O error, memory, a lost mount,
// a limit of open files, a full or read-only file system.
bool IsTransientError(int error);

// Whether a system error met writing one result is a failure of the whole
// output (no space, read-only, an I/O error): every later result would meet it.
bool IsWholeOutputError(int error);

// The status of a run that ended (not by a signal): refused and transient
// count the failures of each kind.
int ExitStatusOf(int refused, int transient);
