// Reporting unexpected failures: the "Application Error" box, the source tags
// of the operations that report, and the step runner that carries an operation
// on after a failing step.
#pragma once

#include "support/Events.h"
#include "support/Failure.h"

#include <QString>

#include <functional>
#include <new>

class Platform;
class QWidget;

// The source tags of the reporting operations, each with its leading "in " and
// trailing blank.
namespace Tag {
inline constexpr char FormLoad[] = "in Corvina2021/08/31.Form1.Form_Load ";
inline constexpr char AddFiles[] = "in Corvina2021/08/31.Form1.PushButton1_Click ";
inline constexpr char StartConverting[] = "in Corvina2021/08/31.Form1.PushButton2_Click ";
inline constexpr char AddFolder[] = "in Corvina2021/08/31.Form1.PushButton3_Click ";
inline constexpr char BrowseOutputFolder[] = "in Corvina2021/08/31.Form1.PushButton4_Click ";
inline constexpr char ClearList[] = "in Corvina2021/08/31.Form1.PushButton6_Click ";
inline constexpr char LoadSamples[] = "in Corvina2021/08/31.Form1.PushButton7_Click ";
inline constexpr char FolderWalk[] = "in Tessivar2021/08/31.AddFolder.GetSubDirectories2016 ";
inline constexpr char LoadPicture[] = "in Corvina2021/08/31.LoadPics.LoadedPictureWithConvert ";
}  // namespace Tag

inline constexpr char kSupportAddress[] = "support@ombrelle-app.org";
inline constexpr char kApplicationErrorTitle[] = "Application Error";

// The text of the error box: description, CR LF, tag, "at line ", step, CR CR, request.
QString ApplicationErrorMessage(const QString& description, const QString& tag, int step);

// The line break of every text the program shows in a box.
inline constexpr char kCrLf[] = "\r\n";

// Shows the "Application Error" box and waits for OK.
void ShowApplicationError(Platform& platform, QWidget* owner, const QString& description, const QString& tag, int step);

// Shows a plain box with only OK, no icon, under the given title (the
// application title), and waits for OK.
void ShowPlainBox(Platform& platform, QWidget* owner, const QString& title, const QString& text);

// The text of the box for a failure that escaped every step of a handler.
QString UnexpectedErrorMessage(const QString& description);

// Shows the "Application Error" box for a failure outside any numbered step.
void ShowUnexpectedError(Platform& platform, QWidget* owner, const QString& description);

// Runs a top-level handler (a click, a key, a drop). An ApplicationClosing
// that leaves it ends there: the window is closing and the event loop quits.
// Anything else that escapes is shown in the "Application Error" box and the
// program goes on; nothing thrown from a handler may travel into Qt, which
// would end the program.
template <class Handler>
void RunHandler(Platform& platform, QWidget* owner, Handler&& handler) {
    try {
        handler();
    } catch (const ApplicationClosing&) {
    } catch (const Failure& failure) {
        ShowUnexpectedError(platform, owner, failure.description());
    } catch (const std::bad_alloc&) {
        ShowUnexpectedError(platform, owner, QStringLiteral("Out of memory"));
    } catch (const std::exception& error) {
        ShowUnexpectedError(platform, owner, QString::fromLocal8Bit(error.what()));
    }
}

// Runs the numbered steps of one reporting operation. A step that fails shows
// the error box with the operation's tag and the step's number, and the
// operation goes on with its next step. The failure path stays in force for the
// whole operation, so every failing step gets a box of its own.
//
// A failure whose code the operation has claimed with onFailureCode() is handed
// to that handler instead, and the operation ends: every later run() does nothing.
class Steps {
public:
    Steps(Platform& platform, QWidget* owner, const char* tag);

    // Runs body as step `number`; true when it finished without a failure.
    template <class Body>
    bool run(int number, Body&& body);

    void onFailureCode(int code, std::function<void()> handler);

    // True once a claimed failure code has ended the operation.
    bool ended() const { return m_ended; }

private:
    void report(int code, const QString& description);

    Platform& m_platform;
    QWidget* m_owner;
    QString m_tag;
    int m_step = 0;
    bool m_ended = false;
    int m_claimedCode = 0;
    std::function<void()> m_claimedHandler;
};

template <class Body>
bool Steps::run(int number, Body&& body) {
    if (m_ended) return false;
    m_step = number;
    try {
        body();
        return true;
    } catch (const Failure& failure) {
        report(failure.code(), failure.description());
    } catch (const std::bad_alloc&) {
        report(FailureCode::OutOfMemory, QStringLiteral("Out of memory"));
    } catch (const std::exception& error) {
        report(FailureCode::InvalidProcedureCall, QString::fromLocal8Bit(error.what()));
    }
    return false;
}
