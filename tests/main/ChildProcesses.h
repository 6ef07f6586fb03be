// Tests that start a child process stay out of the ThreadSanitizer build. Qt
// starts children with clone(CLONE_VFORK), which ThreadSanitizer does not see:
// the child, running in the parent's memory, leaves its record of the
// parent's locks wrong, so that every later report is false. Everything else
// of a test program labelled "threads" runs under it (tests/CMakeLists.txt).
#pragma once

#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
#define SKIP_WHERE_CHILDREN_CONFUSE_TSAN() GTEST_SKIP() << "starts a child process, which ThreadSanitizer cannot follow"
#else
#define SKIP_WHERE_CHILDREN_CONFUSE_TSAN() static_cast<void>(0)
#endif
