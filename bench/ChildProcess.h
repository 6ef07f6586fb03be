// A bench's child process: run to its end, with its standard output, wall
// time, processor time and peak memory (as /usr/bin/time -v reports them).
#pragma once

#include <string>
#include <vector>

struct Spawned {
    double seconds = 0;     // wall time from the start to the end
    double cpuSeconds = 0;  // user + system of the child and what it waited for
    long peakKb = 0;        // the child's maximum resident set
    int status = -1;        // exit status, 128 + the signal, or -1 when it could not start
    std::string output;
};

// Runs args[0] (looked up in PATH) with args, the variables of environment
// added to this process's own, in workingFolder when one is given.
Spawned SpawnAndWait(const std::vector<std::string>& args, const std::vector<std::string>& environment = {},
                     const std::string& workingFolder = std::string());
