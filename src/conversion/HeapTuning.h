// How a converting process's heaps hold memory, run by run. Process-wide, so
// each program decides it once at start-up (the window's main and
// ombrelle-batch's); the libraries and the tests keep glibc's own settings.
#pragma once

// From the first MemoryReuse scope's opening to the last one's closing,
// pictures of up to kRunMmapThreshold bytes come from the heaps and each heap
// keeps up to kRunKeptFree bytes of freed memory for the next rows; when the
// run ends, glibc's usual 128 KiB for both come back and what lies free goes
// back to the system.
void TuneHeapsForConversionRuns();

// The settings of a run (true) or of the time between runs (false), as the
// scopes apply them once TuneHeapsForConversionRuns was called.
void ApplyRunHeapTuning(bool runOpen);
