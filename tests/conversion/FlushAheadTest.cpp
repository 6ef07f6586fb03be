// The thread that flushes a run's file systems ahead keeps copies of their
// descriptors of its own: the run may close its own at once, and once told to
// stop the thread lets go of every copy, so that run after run leaks nothing.
#include "conversion/FlushAhead.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

int openDescriptors() {
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

// Waits (at most a few seconds) for the thread to close its copies.
int openDescriptorsOnceSettled(int expected) {
    int count = openDescriptors();
    for (int tries = 0; tries < 200 && count != expected; ++tries) {
        QThread::msleep(10);
        count = openDescriptors();
    }
    return count;
}

TEST(FlushAhead, KeepsCopiesOfItsOwnAndLetsGoOfThemOnceStopped) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const int before = openDescriptors();
    for (int run = 0; run < 3; ++run) {
        {
            FlushAhead ahead;
            for (int fileSystem = 0; fileSystem < 2; ++fileSystem) {
                const int descriptor = ::open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY);
                ASSERT_GE(descriptor, 0);
                ahead.add(descriptor);
                ::close(descriptor);  // the run's own; the thread flushes through its copy
            }
            EXPECT_EQ(openDescriptors(), before + 2);
            QThread::msleep(2 * kFlushAheadMs);  // a flush or two through the copies
            ahead.stop();
            const int late = ::open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY);
            ahead.add(late);  // too late: no copy is kept
            ::close(late);
        }
        EXPECT_EQ(openDescriptorsOnceSettled(before), before) << "run " << run;
    }
}

}  // namespace
