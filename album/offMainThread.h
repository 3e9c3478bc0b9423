#pragma once
// Blocking work that must not freeze the window.

#include <atomic>
#include <functional>

// Runs AWork on a thread of its own while the calling thread keeps dispatching its events, and returns when
// AWork has ended. If the event loop is told to quit meanwhile (the program is ending), the flag handed to
// AWork is set, and the call still waits for AWork to end.
void RunOffMainThread(const std::function<void(const std::atomic_bool &ACancelled)> &AWork);
