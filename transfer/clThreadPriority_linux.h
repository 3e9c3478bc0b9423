#pragma once
// The operating-system side of a transfer thread's priority.

// ALevel: -1 below normal, 0 normal, +1 above normal. Applies to the calling thread only; a level the system
// refuses (raising a priority needs a privilege) leaves the thread as it is.
void SetCurrentThreadPriorityLevel(int ALevel);

// The calling thread's nice value.
int CurrentThreadNice();
// Sets the calling thread's nice value back to ANice; false when the system refuses it (an unprivileged thread
// may not lower its nice value).
bool RestoreCurrentThreadNice(int ANice);
