#pragma once
// Threads that hand every block of data to one another wake each other many thousand times a second. On a
// machine whose cores are all busy, a woken thread with the default time slice waits for the running
// process's slice to end; with a short slice of its own it runs at once (Linux 6.12 and later; older kernels
// accept the request and keep scheduling as before).

// Gives the calling thread a short scheduler slice, keeping its policy and nice value. Failures are ignored:
// the request only changes how soon the thread runs, never what it does.
void RequestShortTimeSlice();
