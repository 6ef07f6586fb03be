// The "Application Error" box and the step runner.
#include "fakes/FakePlatform.h"
#include "support/ErrorReport.h"
#include "support/Events.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <system_error>

#include <vector>

namespace {

// The request line that ends every error box is built from the same address constant the code
// uses, so the expected texts below follow any change to it.
const QString kRequest = QStringLiteral("Please email screenshot of this message to ") + QLatin1String(kSupportAddress);

// The expected text pins the exact layout: description, CR LF, the "in … at line N" line for the
// tag, then CR CR and the request; each Tag gives its own fixed text in that line.
TEST(ApplicationErrorMessage, IsBuiltByteForByte) {
    EXPECT_EQ(ApplicationErrorMessage(QStringLiteral("Overflow"), QLatin1String(Tag::AddFiles), 112),
              QStringLiteral("Overflow\r\nin Corvina2021/08/31.Form1.PushButton1_Click at line 112\r\r") + kRequest);
    // An empty description starts with CR LF and the tag line.
    EXPECT_EQ(ApplicationErrorMessage(QString(), QLatin1String(Tag::FolderWalk), 100),
              QStringLiteral("\r\nin Tessivar2021/08/31.AddFolder.GetSubDirectories2016 at line 100\r\r") + kRequest);
    EXPECT_TRUE(kRequest.endsWith(QLatin1String(kSupportAddress)));
}

// The fake platform records each message box request instead of showing it, so the title, icon,
// buttons and text can be checked directly.
TEST(ShowApplicationError, ShowsAWarningBoxWithOk) {
    FakePlatform platform;
    ShowApplicationError(platform, nullptr, QStringLiteral("D"), QLatin1String(Tag::ClearList), 100);
    ASSERT_EQ(platform.messages.size(), 1);
    const MessageBoxRequest& box = platform.messages[0].request;
    EXPECT_EQ(box.title, QStringLiteral("Application Error"));
    EXPECT_EQ(box.icon, MessageIcon::Warning);
    EXPECT_EQ(box.buttons, MessageButtons::Ok);
    EXPECT_EQ(box.text, ApplicationErrorMessage(QStringLiteral("D"), QLatin1String(Tag::ClearList), 100));
}

// A supporting operation without a reporter of its own: its failure goes to the caller.
void nestedWithoutReporter(std::vector<int>& trace) {
    trace.push_back(1);
    // The Failure escapes to the surrounding Steps::run, which reports it with that step's line
    // (120) and the step's tag, after the trace has already received 1.
    throw Failure(53, QStringLiteral("File not found"));
}

// Each run catches the failure of its own step, shows one box for it and returns false, and the
// later steps still run: 102 throws before its push and 124 throws bad_alloc, which leaves {100,
// 104, 1, 122}.
TEST(Steps, AFailingStepIsReportedAndTheNextStepsRun) {
    FakePlatform platform;
    std::vector<int> ran;
    Steps steps(platform, nullptr, Tag::StartConverting);
    EXPECT_TRUE(steps.run(100, [&] { ran.push_back(100); }));
    EXPECT_FALSE(steps.run(102, [&] {
        throw Failure(6, QStringLiteral("Overflow"));
        ran.push_back(-1);  // the rest of a failed step is skipped
    }));
    steps.run(104, [&] { ran.push_back(104); });
    steps.run(120, [&] { nestedWithoutReporter(ran); });
    steps.run(122, [&] { ran.push_back(122); });
    EXPECT_FALSE(steps.run(124, [&] { throw std::bad_alloc(); }));

    EXPECT_EQ(ran, (std::vector<int>{100, 104, 1, 122}));
    ASSERT_EQ(platform.messages.size(), 3);
    EXPECT_EQ(platform.messages[0].request.text,
              ApplicationErrorMessage(QStringLiteral("Overflow"), QLatin1String(Tag::StartConverting), 102));
    // Only the start is compared because the request text follows; the description comes from the
    // Failure and the line comes from the step that called the helper.
    EXPECT_TRUE(platform.messages[1].request.text.startsWith(
        QStringLiteral("File not found\r\nin Corvina2021/08/31.Form1.PushButton2_Click at line 120\r\r")));
    // bad_alloc becomes the description "Out of memory" and still carries the line of its step,
    // 124.
    EXPECT_TRUE(platform.messages[2].request.text.startsWith(QStringLiteral("Out of memory\r\n")));
    EXPECT_TRUE(platform.messages[2].request.text.contains(QStringLiteral("at line 124\r\r")));
}

// A code claimed with onFailureCode runs its handler once instead of showing a box and ends the
// Steps. Later run calls then return false without running their body. Step 110's unclaimed
// Overflow still gets the box and step 111 still runs.
TEST(Steps, AClaimedCodeEndsTheOperationWithoutTheErrorBox) {
    FakePlatform platform;
    int claimed = 0;
    std::vector<int> ran;
    Steps steps(platform, nullptr, Tag::AddFiles);
    steps.onFailureCode(FailureCode::FileNameBufferTooSmall, [&] { ++claimed; });
    steps.run(110, [&] { throw Failure(FailureCode::Overflow, QStringLiteral("Overflow")); });
    steps.run(111, [&] { ran.push_back(111); });
    steps.run(112, [&] { throw Failure(FailureCode::FileNameBufferTooSmall, QStringLiteral("buffer")); });
    EXPECT_TRUE(steps.ended());
    EXPECT_FALSE(steps.run(114, [&] { ran.push_back(114); }));

    EXPECT_EQ(claimed, 1);
    EXPECT_EQ(ran, std::vector<int>{111});
    ASSERT_EQ(platform.messages.size(), 1);  // only the ordinary failure of step 110 got the box
    EXPECT_TRUE(platform.messages[0].request.text.contains(QStringLiteral("at line 110")));
}

// A close request taken while events are let through unwinds out of step 100 and out of the Steps,
// so neither the push in step 100 nor step 102 runs, and RunHandler shows no box for it.
TEST(Steps, ClosingTheWindowUnwindsThroughTheSteps) {
    FakePlatform platform;
    std::vector<int> ran;
    RunHandler(platform, nullptr, [&] {
        Steps steps(platform, nullptr, Tag::StartConverting);
        steps.run(100, [&] {
            Events::requestClose();
            Events::letEventsThrough();
            ran.push_back(100);
        });
        steps.run(102, [&] { ran.push_back(102); });
    });
    // The closing state lives in Events, not in the fixture, so it is reset here; otherwise later
    // tests would see a pending close.
    Events::resetClosing();
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(platform.messages.isEmpty());
}

// Whatever escapes a handler outside its steps is shown and the program goes
// on: nothing may travel into the event loop, which would end the program.
TEST(RunHandler, EscapingFailuresAreShownAndTheHandlerEnds) {
    struct Case {
        const char* name;
        std::function<void()> body;
        QString description;
    };
    // Each case pairs a thrown type with the description the box must show: a Failure's own text,
    // a system_error's what() as local 8-bit text, and a fixed "Out of memory" for bad_alloc.
    const Case cases[] = {
        {"failure", [] { throw Failure(75, QStringLiteral("Path/File access error")); },
         QStringLiteral("Path/File access error")},
        {"system error",
         [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
         QString::fromLocal8Bit(
             std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)).what())},
        {"out of memory", [] { throw std::bad_alloc(); }, QStringLiteral("Out of memory")},
    };
    for (const Case& c : cases) {
        FakePlatform platform;
        bool after = false;
        RunHandler(platform, nullptr, [&] {
            c.body();
            after = true;
        });
        // after stays false because the throw ends the handler body; RunHandler then returns
        // normally after showing one box.
        EXPECT_FALSE(after) << c.name;
        ASSERT_EQ(platform.messages.size(), 1) << c.name;
        EXPECT_EQ(platform.messages[0].request.title, QLatin1String(kApplicationErrorTitle)) << c.name;
        EXPECT_EQ(platform.messages[0].request.icon, MessageIcon::Warning) << c.name;
        // Failures that escape are shown through UnexpectedErrorMessage, built from the
        // description alone, not through ApplicationErrorMessage.
        EXPECT_EQ(platform.messages[0].request.text, UnexpectedErrorMessage(c.description)) << c.name;
        EXPECT_TRUE(platform.messages[0].request.text.endsWith(QLatin1String(kSupportAddress))) << c.name;
    }
}

}  // namespace
