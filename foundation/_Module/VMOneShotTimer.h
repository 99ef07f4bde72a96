#pragma once
// Runs a procedure once, a given time later, from the calling thread's event loop.

#include <functional>

using TOnTimerProc = std::function<void()>;

// AProc runs once, no earlier than AElapse milliseconds from now (a negative time counts
// as 0), while the calling thread's event loop dispatches events. An exception from
// AProc goes on to the event loop's exception handling. On a thread without an event
// loop nothing can run: the procedure is dropped with a log line.
void StartOneShotTimer(TOnTimerProc AProc, int AElapse);
