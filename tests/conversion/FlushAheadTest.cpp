// The thread that flushes a run's file systems ahead flushes through copies of
// the descriptors of its own: the run may close its own at once, and once told
// to stop the thread lets go of every copy, so that run after run leaks
// nothing. The test watches the thread through its flush, never the clock.
#include "conversion/FlushAhead.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A wait that only a fault makes long.
constexpr std::chrono::minutes kGenerous(2);

// Whether descriptor is open on the folder of identity folder: other tests of
// this process (threads they left behind among them) open and close
// descriptors of their own, so the test asks about its own only.
bool openOn(int descriptor, const struct stat& folder) {
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 && status.st_dev == folder.st_dev && status.st_ino == folder.st_ino;
}

// What the flushing thread did, as the test sees it.
struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<int> flushed;     // descriptors flushed through, each open on a folder when it was
    bool stale = false;        // a flush through a descriptor that was not open
    bool threadEnded = false;  // the thread let go of its state, copies closed

    template <typename Predicate>
    bool waitFor(Predicate done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kGenerous, [&] { return done(); });
    }
};

// Set as the flush's state goes, which is after the thread closed its copies.
struct EndSignal {
    explicit EndSignal(std::shared_ptr<Watch> watched) : watch(std::move(watched)) {}
    EndSignal(const EndSignal&) = delete;
    EndSignal& operator=(const EndSignal&) = delete;
    std::shared_ptr<Watch> watch;
    ~EndSignal() {
        std::lock_guard lock(watch->mutex);
        watch->threadEnded = true;
        watch->changed.notify_all();
    }
};

FlushAhead::Flush watchedFlush(const std::shared_ptr<Watch>& watch) {
    auto end = std::make_shared<EndSignal>(watch);
    return [watch, end](int descriptor) {
        std::lock_guard lock(watch->mutex);
        if (::fcntl(descriptor, F_GETFD) < 0) watch->stale = true;
        watch->flushed.insert(descriptor);
        watch->changed.notify_all();
    };
}

int openFolder(const QTemporaryDir& folder) {
    return ::open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

TEST(FlushAhead, FlushesThroughCopiesOfItsOwnAndLetsGoOfThemOnceStopped) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    struct stat identity {};
    ASSERT_EQ(::stat(QFile::encodeName(folder.path()).constData(), &identity), 0);
    for (int run = 0; run < 3; ++run) {
        const auto watch = std::make_shared<Watch>();
        {
            FlushAhead ahead(watchedFlush(watch));
            std::set<int> runsOwn;
            for (int fileSystem = 0; fileSystem < 2; ++fileSystem) {
                const int descriptor = openFolder(folder);
                ASSERT_GE(descriptor, 0);
                ahead.add(descriptor);
                runsOwn.insert(descriptor);
                ::close(descriptor);  // the run's own; the thread flushes through its copy
            }
            ASSERT_TRUE(watch->waitFor([&] { return watch->flushed.size() >= 2; }))
                << "run " << run << ": no flush through both copies";
            {
                std::lock_guard lock(watch->mutex);
                EXPECT_EQ(watch->flushed.size(), 2u) << "run " << run << ": one copy per file system";
                for (const int copy : watch->flushed) EXPECT_TRUE(openOn(copy, identity)) << "run " << run;
            }
            ahead.stop();
            const int late = openFolder(folder);
            ahead.add(late);  // too late: no copy is kept
            ::close(late);
            std::lock_guard lock(watch->mutex);
            EXPECT_FALSE(watch->stale) << "run " << run << ": a flush through a closed descriptor";
            for (const int own : runsOwn) EXPECT_EQ(watch->flushed.count(own), 0u) << "the run's own, closed";
        }
        ASSERT_TRUE(watch->waitFor([&] { return watch->threadEnded; })) << "run " << run << ": the thread never ended";
        std::lock_guard lock(watch->mutex);
        for (const int copy : watch->flushed) EXPECT_FALSE(openOn(copy, identity)) << "run " << run << ": a copy kept";
    }
}

}  // namespace
