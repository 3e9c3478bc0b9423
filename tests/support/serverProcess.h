#pragma once
// Child processes for test servers and tools, started with posix_spawn: unlike QProcess, this keeps
// ThreadSanitizer's view of the test process intact.

#include <string>
#include <vector>

// A port on 127.0.0.1 that was free a moment ago (the system chose it).
int freeLoopbackPort();

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts the program with the arguments; its standard output is read with readLine(), its error output
    // goes to the given file.
    bool start(const std::string &program, const std::vector<std::string> &arguments,
               const std::string &errorFile = "/dev/null");
    // The next line of the standard output without its line end; empty after 30 s or at the end of output.
    std::string readLine();
    // Waits up to the limit for the end; the exit code, or -1 when it did not end normally in time.
    int waitForExit(int limitMs);
    bool isRunning();
    // Waits (30 s at most) until something accepts connections on 127.0.0.1:port; false if the process ends.
    bool waitUntilAccepting(int port);
    // SIGTERM, then SIGKILL if the process does not end within 10 s.
    void stop();

private:
    // Waits up to the limit for the process to end and collects it.
    bool waitForEnd(int limitMs);

    int FPid = -1;
    int FPidFd = -1;
    int FOutput = -1;
    int FExitCode = -1;
    std::string FBuffer;
};

// Runs a program to its end (60 s at most); its exit code, -1 when it could not run or did not end.
int runToEnd(const std::string &program, const std::vector<std::string> &arguments,
             const std::string &errorFile = "/dev/null");
