// Letting the window process its pending events from inside a long operation.
//
// Closing the main window ends the program at once. An operation that is
// inside such a yield must not carry on behind a closed window, so every yield
// checks the closing flag afterwards and unwinds the operation with
// ApplicationClosing, which no step runner catches. The handler at the top of
// the operation then lets the application quit.
#pragma once

#include <atomic>

// Thrown out of letEventsThrough() once the window has been closed. Not derived
// from std::exception on purpose: nothing that handles failures may catch it.
struct ApplicationClosing {};

namespace Events {

// QCoreApplication::processEvents(), then unwinds if the window was closed meanwhile.
void letEventsThrough();
// The same yield from inside a wait for work on other threads (the run waiting
// for a worker on a big row); insideWait() is true while it handles events,
// so that what listens to the yields can tell these from the rows' own.
void letEventsThroughWhileWaiting();
bool insideWait();

// Called when the main window closes.
void requestClose();
// The same from a signal handler (only an atomic store): the operation
// unwinds at its next yield, and the program ends when it sees the flag.
void requestCloseFromSignal();
bool closing();
// The flag behind closing(), for work on other threads that stops when it is set.
const std::atomic<bool>& closeRequest();

// For tests that close a window and go on with another one.
void resetClosing();

}  // namespace Events
