/*
 * Gives each PreparedUse outcome a short English name and works out the engine's default worker
 * count and memory budget from the machine.
 */
#include "conversion/EngineSettings.h"

#include <QThread>

#include <algorithm>

#include <unistd.h>

const char* PreparedUseName(PreparedUse use) {
    switch (use) {
        case PreparedUse::Used:
            return "used";
        case PreparedUse::NotPrepared:
            return "not prepared";
        case PreparedUse::FileChanged:
            return "file changed";
        case PreparedUse::DecodeFailed:
            return "decode failed";
        case PreparedUse::OtherQuality:
            return "other quality";
    }
    return "unknown";
}

int EngineSettings::DefaultThreads() {
    // There is at least one worker, even when Qt reports no cores.
    return std::max(1, QThread::idealThreadCount());
}

qint64 EngineSettings::DefaultMemoryBudget() {
    constexpr qint64 kGiB = qint64(1) << 30;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return kGiB;
    // For example, 4 GiB of memory gives 512 MiB, and 16 GiB gives 2 GiB, which is held to 1 GiB.
    return std::min(kGiB, qint64(pages) * pageSize / 8);
}
