#pragma once
// Threads that run one job after another. A download starts two threaders per file, and a new thread costs
// more than a small file's data here (its start and end, and the page faults of a stack whose pages the system
// took back when the last thread ended); so a thread whose job is done waits, asleep, for the next job, up to a
// few of them process-wide.

#include <cstddef>
#include <functional>

// Runs AJob on a waiting kept thread, or on a new one. The thread leaves AJob with the nice value it had before
// it, or ends.
void RunOnKeptThread(std::function<void()> AJob);
// The kept threads waiting for a job now.
std::size_t WaitingKeptThreads();
