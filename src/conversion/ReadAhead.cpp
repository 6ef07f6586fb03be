/*
 * Works out how many files may be held open ahead, and opens one ahead.
 */
#include "conversion/ReadAhead.h"

#include <algorithm>

#include <sys/resource.h>

int ReadAhead::DefaultOpenLimit(int plannedRows) {
    rlimit limit{};
    // An unreadable or unlimited limit allows every planned row; 1024 descriptors allow 64, or
    // fewer if fewer rows are planned.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return plannedRows;
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur / 16, static_cast<rlim_t>(plannedRows)));
}

std::unique_ptr<PictureFile> ReadAhead::Fetch(const QString& path) {
    auto file = std::make_unique<PictureFile>(path);
    file->fetchAhead();
    return file;
}
