#pragma once
// The pause of a thread that waits a moment for another thread of this process before it sleeps.
//
// Yielding lets this process's other threads run meanwhile, which is what they need while they have the cores
// to themselves. Where other processes keep the cores busy, a yield hands the core to one of them for a
// whole time slice (milliseconds), far longer than the wait it was meant for. When such long yields are no
// longer rare, every waiter of the process spins on its core for a while instead; then yielding is tried
// again.

void PauseWhileWaiting();
