// Puts a file's data out of memory, as in a folder nothing has read for a
// while, for the tests of what the program does when its sources come from
// the disk.
#pragma once

#include <QFile>
#include <QString>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

// True when none of the file's pages is left in memory; false where the file
// system keeps them (tmpfs), or the file cannot be opened.
inline bool DropFromPageCache(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool gone = false;
    const off_t length = ::lseek(fd, 0, SEEK_END);
    if (length > 0 && ::fsync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0) {
        const auto bytes = static_cast<std::size_t>(length);
        void* mapped = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
        if (mapped != MAP_FAILED) {
            const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
            std::vector<unsigned char> resident((bytes + page - 1) / page);
            gone = ::mincore(mapped, bytes, resident.data()) == 0 &&
                   std::none_of(resident.begin(), resident.end(), [](unsigned char p) { return p & 1; });
            ::munmap(mapped, bytes);
        }
    }
    ::close(fd);
    return gone;
}
