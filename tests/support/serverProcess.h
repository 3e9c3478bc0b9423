#pragma once
// Helpers shared by the test servers that run as child processes.

#include <QProcess>

// A port on 127.0.0.1 that was free a moment ago (the system chose it).
int freeLoopbackPort();
// Waits until something accepts connections on 127.0.0.1:port, or the process ended, or 30 s passed.
bool waitUntilAccepting(int port, QProcess &process);
// Ends the process: SIGTERM, then SIGKILL if it does not end within 10 s.
void stopProcess(QProcess &process);
