#pragma once
// The nice value of single threads. On Linux each thread has its own, and a new thread starts with the one of
// the thread that made it.

#include <optional>

// The system's id of the calling thread, which names it to the calls below.
int CurrentThreadSystemId();
// The nice value of the thread AThreadId; none when the system does not tell.
std::optional<int> ThreadNice(int AThreadId);
// Gives the thread AThreadId the nice value ANice; false when the system refuses it (an unprivileged process
// may raise a nice value, never lower it).
bool SetThreadNice(int AThreadId, int ANice);
// The nice value of the process's main thread, which runs at the priority the process was started with.
int ProcessBaseNice();
