// The converter's confinement: once its library has read its configuration,
// and before it reads a byte of outside data, the process gives up everything
// that decoding a picture from one descriptor into another does not need.
//
//  - root becomes "nobody" (when the system has that user);
//  - every descriptor but 0, 1 and 2 is closed;
//  - no new privileges (PR_SET_NO_NEW_PRIVS): nothing it could run gains rights;
//  - a Landlock domain with no file-system access at all, no TCP bind or
//    connect (ABI 4 and later) and no signals or abstract sockets beyond it
//    (ABI 6 and later); a kernel without Landlock is not an error;
//  - a seccomp allow-list (reading, writing, memory, threads, futexes, time,
//    signals, exit) that kills the process on any other system call: opening
//    files, sockets, execve, new processes, ptrace, mount, credentials.
//
// The resource limits are set by the caller before, and stay.
#pragma once

#include <string>

struct ConfinementLayers {
    bool noNewPrivileges = false;
    bool seccomp = false;
    int landlockAbi = 0;  // 0: the kernel has no Landlock (or the caller left it out)
    bool landlockFiles = false;
    bool landlockNetwork = false;
    // "nobody" when root gave up its rights, "root" when it could not, empty when not started as root.
    std::string droppedTo;
};

// The tests leave one layer out to see what the others hold by themselves.
struct ConfinementOptions {
    bool landlock = true;
    bool seccomp = true;
};

// Whether this build applies a seccomp filter: the sanitizers' runtime needs
// system calls (ptrace, clone of processes, opening /proc) that the filter
// forbids, so the sanitizer builds do without it.
bool SeccompInThisBuild();

// What the running kernel and this build grant, without applying anything.
ConfinementLayers AvailableConfinement();

// One line, such as "no-new-privileges yes, seccomp yes, landlock ABI 7: files yes, network yes".
std::string DescribeConfinement(const ConfinementLayers& layers);

// Confines the calling process, which must have one thread only. Returns the
// layers now in force. A layer that the kernel offers but that cannot be
// applied throws std::runtime_error naming it: the converter does not read
// outside data half confined.
ConfinementLayers Confine(const ConfinementOptions& options = {});
