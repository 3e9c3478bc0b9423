#pragma once
// The waits of a thread that must keep its event loop running while it waits, because the threads it
// waits for hand their events to it (the synchronizer's calls are served from that loop).

#include <QThread>

#include <functional>

// Runs the calling thread's event loop until ACondition() holds, or until ATimeOut milliseconds have
// passed (-1: no limit); gives whether the condition holds. The condition is checked after every batch
// of events: a change made by an event handler of this thread is seen at once; a thread that makes the
// condition true from outside calls WakeDispatchingWait for the waiting thread afterwards.
bool DispatchingWait(const std::function<bool()> &ACondition, qint32 ATimeOut = -1);

// Any thread: makes a DispatchingWait running in AWaitingThread look at its condition again.
void WakeDispatchingWait(QThread *AWaitingThread);
