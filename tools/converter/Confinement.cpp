#include "Confinement.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#if !defined(__SANITIZE_ADDRESS__)
#define OMBRELLE_WITH_SECCOMP 1
#include <seccomp.h>
#endif

namespace {

// Landlock, as the kernel's interface defines it; the system's headers may be
// older than the kernel, so the values of later ABIs are spelt out here.
constexpr unsigned kLandlockCreateRulesetVersion = 1U << 0;
constexpr std::uint64_t kLandlockFsAbi1 = (std::uint64_t{1} << 13) - 1;            // execute ... make symlink
constexpr std::uint64_t kLandlockFsRefer = std::uint64_t{1} << 13;                 // ABI 2
constexpr std::uint64_t kLandlockFsTruncate = std::uint64_t{1} << 14;              // ABI 3
constexpr std::uint64_t kLandlockFsIoctlDev = std::uint64_t{1} << 15;              // ABI 5
constexpr std::uint64_t kLandlockNetBindTcp = std::uint64_t{1} << 0;               // ABI 4
constexpr std::uint64_t kLandlockNetConnectTcp = std::uint64_t{1} << 1;            // ABI 4
constexpr std::uint64_t kLandlockScopeAbstractUnixSocket = std::uint64_t{1} << 0;  // ABI 6
constexpr std::uint64_t kLandlockScopeSignal = std::uint64_t{1} << 1;              // ABI 6

struct LandlockRulesetAttr {
    std::uint64_t handledAccessFs;
    std::uint64_t handledAccessNet;
    std::uint64_t scoped;
};

int landlockAbi() {
#if defined(SYS_landlock_create_ruleset)
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kLandlockCreateRulesetVersion);
    return abi > 0 ? static_cast<int>(abi) : 0;
#else
    return 0;
#endif
}

bool seccompFilterAvailable() {
    if (!SeccompInThisBuild()) return false;
    std::uint32_t action = SECCOMP_RET_KILL_PROCESS;
    return ::syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0;
}

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("cannot confine the converter: " + what + ": " + std::strerror(errno));
}

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

// A layer set on one thread leaves the others free, so there must be no others.
int threadCount() {
    std::unique_ptr<DIR, DirectoryCloser> tasks(::opendir("/proc/self/task"));
    if (!tasks) return 1;  // no /proc: nothing to tell
    int count = 0;
    while (const dirent* entry = ::readdir(tasks.get()))
        if (entry->d_name[0] != '.') ++count;
    return count;
}

// Root gives up its rights for those of "nobody"; where there is no such user it stays root.
std::string dropRoot() {
    if (::geteuid() != 0 && ::getuid() != 0) return {};
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr || nobody->pw_uid == 0) return "root";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    if (::setgroups(0, nullptr) != 0) fail("setgroups");
    if (::setresgid(gid, gid, gid) != 0) fail("setresgid");
    if (::setresuid(uid, uid, uid) != 0) fail("setresuid");
    if (::getuid() == 0 || ::geteuid() == 0) fail("still root");
    return "nobody";
}

void closeOtherDescriptors() {
    if (::close_range(3, ~0U, 0) == 0) return;
    const long last = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < last; ++fd) ::close(static_cast<int>(fd));
}

// A ruleset that handles every access right the kernel knows and grants none.
void applyLandlock(int abi, ConfinementLayers& layers) {
#if defined(SYS_landlock_create_ruleset) && defined(SYS_landlock_restrict_self)
    LandlockRulesetAttr attributes{kLandlockFsAbi1, 0, 0};
    if (abi >= 2) attributes.handledAccessFs |= kLandlockFsRefer;
    if (abi >= 3) attributes.handledAccessFs |= kLandlockFsTruncate;
    if (abi >= 5) attributes.handledAccessFs |= kLandlockFsIoctlDev;
    if (abi >= 4) attributes.handledAccessNet = kLandlockNetBindTcp | kLandlockNetConnectTcp;
    if (abi >= 6) attributes.scoped = kLandlockScopeAbstractUnixSocket | kLandlockScopeSignal;
    // Older kernels know a shorter structure and refuse fields they do not know.
    const std::size_t size = abi >= 6   ? sizeof attributes
                             : abi >= 4 ? 2 * sizeof(std::uint64_t)
                                        : sizeof(std::uint64_t);
    const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, size, 0));
    if (ruleset < 0) fail("landlock_create_ruleset");
    const long restricted = ::syscall(SYS_landlock_restrict_self, ruleset, 0);
    const int error = errno;
    ::close(ruleset);
    errno = error;
    if (restricted != 0) fail("landlock_restrict_self");
    layers.landlockAbi = abi;
    layers.landlockFiles = true;
    layers.landlockNetwork = abi >= 4;
#else
    (void)abi;
    (void)layers;
#endif
}

#if defined(OMBRELLE_WITH_SECCOMP)
struct FilterReleaser {
    void operator()(void* filter) const { seccomp_release(filter); }
};

void allow(scmp_filter_ctx filter, const char* name) {
    const int call = seccomp_syscall_resolve_name(name);
    if (call == __NR_SCMP_ERROR) return;  // not a system call on this architecture
    if (seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) != 0) fail(std::string("seccomp rule for ") + name);
}

template <typename... Comparisons>
void allowWhen(scmp_filter_ctx filter, const char* name, Comparisons... comparisons) {
    const int call = seccomp_syscall_resolve_name(name);
    if (call == __NR_SCMP_ERROR) return;
    if (seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, sizeof...(comparisons), comparisons...) != 0)
        fail(std::string("seccomp rule for ") + name);
}

void refuse(scmp_filter_ctx filter, const char* name, int error) {
    const int call = seccomp_syscall_resolve_name(name);
    if (call == __NR_SCMP_ERROR) return;
    if (seccomp_rule_add(filter, SCMP_ACT_ERRNO(static_cast<std::uint32_t>(error)), call, 0) != 0)
        fail(std::string("seccomp rule for ") + name);
}

void applySeccomp() {
    std::unique_ptr<void, FilterReleaser> owner(seccomp_init(SCMP_ACT_KILL_PROCESS));
    scmp_filter_ctx filter = owner.get();
    if (filter == nullptr) fail("seccomp_init");
    if (seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) != 0) fail("seccomp architecture");

    // Reading the input, writing the GIF and the messages, on descriptors already open.
    for (const char* name : {"read", "readv", "pread64", "preadv", "preadv2", "write", "writev", "pwrite64", "pwritev",
                             "pwritev2", "lseek", "close", "fstat", "newfstatat", "statx", "fcntl"})
        allow(filter, name);
    // Memory, never executable: no code can be made after the start.
    for (const char* name : {"brk", "munmap", "mremap", "madvise"}) allow(filter, name);
    allowWhen(filter, "mmap", SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    allowWhen(filter, "mprotect", SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    // Threads of this process (the library decodes and quantises on several), never a new process.
    allowWhen(filter, "clone", SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
    refuse(filter, "clone3", ENOSYS);  // the C library then falls back to clone, whose flags can be seen
    for (const char* name : {"futex", "futex_waitv", "set_robust_list", "rseq", "sched_yield", "sched_getaffinity",
                             "getpid", "gettid", "getuid", "geteuid", "getgid", "getegid", "uname", "sysinfo"})
        allow(filter, name);
    // Time.
    for (const char* name : {"clock_gettime", "clock_getres", "clock_nanosleep", "nanosleep", "gettimeofday", "time",
                             "times", "getrusage", "getrandom"})
        allow(filter, name);
    // Signals to itself (abort, the time limit) and their return.
    for (const char* name : {"rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "sigaltstack", "restart_syscall"})
        allow(filter, name);
    allowWhen(filter, "tgkill", SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(::getpid())));
    // Reading its own limits, never changing them.
    allowWhen(filter, "prlimit64", SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A2(SCMP_CMP_EQ, 0));
    allow(filter, "getrlimit");
    // Whether standard error is a terminal; no other request reaches a device.
    allowWhen(filter, "ioctl", SCMP_A1(SCMP_CMP_EQ, TCGETS));
    // The library asks whether a format's name is also a file's: it is not.
    for (const char* name : {"access", "faccessat", "faccessat2"}) refuse(filter, name, EACCES);
    allow(filter, "exit");
    allow(filter, "exit_group");

    if (seccomp_load(filter) != 0) fail("seccomp_load");
}
#endif

}  // namespace

bool SeccompInThisBuild() {
#if defined(OMBRELLE_WITH_SECCOMP)
    return true;
#else
    return false;
#endif
}

ConfinementLayers AvailableConfinement() {
    ConfinementLayers layers;
    layers.noNewPrivileges = ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) >= 0;
    layers.seccomp = seccompFilterAvailable();
    layers.landlockAbi = landlockAbi();
    layers.landlockFiles = layers.landlockAbi >= 1;
    layers.landlockNetwork = layers.landlockAbi >= 4;
    if (::geteuid() == 0 || ::getuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        layers.droppedTo = nobody != nullptr && nobody->pw_uid != 0 ? "nobody" : "root";
    }
    return layers;
}

std::string DescribeConfinement(const ConfinementLayers& layers) {
    const auto yesNo = [](bool value) { return value ? std::string("yes") : std::string("no"); };
    std::string text = "no-new-privileges " + yesNo(layers.noNewPrivileges) + ", seccomp " + yesNo(layers.seccomp);
    if (layers.landlockAbi == 0) {
        text += ", landlock no";
    } else {
        text += ", landlock ABI " + std::to_string(layers.landlockAbi) + ": files " + yesNo(layers.landlockFiles) +
                ", network " + yesNo(layers.landlockNetwork);
    }
    if (!layers.droppedTo.empty()) text += ", started as root: runs as " + layers.droppedTo;
    return text;
}

ConfinementLayers Confine(const ConfinementOptions& options) {
    ConfinementLayers layers;
    if (threadCount() != 1) {
        errno = EBUSY;
        fail("more than one thread");
    }
    // Everything that needs a file comes first: the user database, /proc.
    const int abi = options.landlock ? landlockAbi() : 0;
    const bool seccomp = options.seccomp && seccompFilterAvailable();
    // The program that started the converter, while its death still ends it.
    const pid_t parent = ::getppid();
    layers.droppedTo = dropRoot();
    // The converter dies with that program. A change of user clears the signal
    // the parent's death sends, and a library may catch SIGTERM: it is set
    // (again) as SIGKILL, and a parent that died before is seen by the number
    // of the parent now.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail("PR_SET_PDEATHSIG");
    if (::getppid() != parent) {
        errno = ESRCH;
        fail("the program that started the converter has ended");
    }
    closeOtherDescriptors();

    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail("PR_SET_NO_NEW_PRIVS");
    layers.noNewPrivileges = true;
    if (abi > 0) applyLandlock(abi, layers);
#if defined(OMBRELLE_WITH_SECCOMP)
    if (seccomp) {
        applySeccomp();
        layers.seccomp = true;
    }
#else
    (void)seccomp;
#endif
    return layers;
}
