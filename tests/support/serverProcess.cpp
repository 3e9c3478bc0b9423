/*
 * Starts a program with its standard output on a pipe, and waits for its end within time limits.
 * waitForEnd() is the one place that collects the child, records its exit code and closes the
 * descriptors; the other waiting methods and stop() go through it. FPid tells whether a child is
 * held: it is positive from a successful start() until the child is collected, and start() refuses
 * another one meanwhile.
 */
#include "serverProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char **environ;

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool accepts(int port) {
    const int socketFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socketFd < 0)
        return false;
    const sockaddr_in address = loopback(port);
    // The connection is only a probe and is closed without sending anything; the server sees a
    // client that leaves at once.
    const bool connected =
        ::connect(socketFd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    ::close(socketFd);
    return connected;
}

} // namespace

// Binds to port 0, reads back the number the system chose and closes the socket, so nothing
// reserves the port afterwards. Gives 0 on failure.
int freeLoopbackPort() {
    const int socketFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socketFd < 0)
        return 0;
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof(address);
    int port = 0;
    if (::bind(socketFd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
        ::getsockname(socketFd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(socketFd);
    return port;
}

bool ChildProcess::start(const std::string &program, const std::vector<std::string> &arguments,
                         const std::string &errorFile) {
    int output[2];
    // O_CLOEXEC keeps the pipe's own descriptors out of child processes, while the copy made by
    // adddup2 stays open as the child's standard output. A write end left open elsewhere would
    // keep readLine() from seeing the end of output.
    if (FPid > 0 || ::pipe2(output, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The pointers refer to the caller's strings, which outlive the posix_spawn call.
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    const int result = posix_spawn(&FPid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (result != 0) {
        ::close(output[0]);
        FPid = -1;
        return false;
    }
    FOutput = output[0];
    // A pidfd becomes readable when the process ends, which lets waitForEnd() use poll() with a
    // limit.
    FPidFd = static_cast<int>(::syscall(SYS_pidfd_open, FPid, 0));
    FExitCode = -1;
    return true;
}

std::string ChildProcess::readLine() {
    // One deadline for the whole line, however many reads it takes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    size_t end;
    while ((end = FBuffer.find('\n')) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd reading{FOutput, POLLIN, 0};
        char block[256];
        ssize_t count = 0;
        if (FOutput < 0 || left.count() <= 0 || ::poll(&reading, 1, static_cast<int>(left.count())) != 1 ||
            (count = ::read(FOutput, block, sizeof(block))) <= 0)
            return {};
        // A read may bring several lines; what follows the first stays in FBuffer for the next
        // calls.
        FBuffer.append(block, static_cast<size_t>(count));
    }
    std::string line = FBuffer.substr(0, end);
    FBuffer.erase(0, end + 1);
    return line;
}

bool ChildProcess::waitForEnd(int limitMs) {
    // No child counts as ended: waitForExit() then gives the last recorded code.
    if (FPid <= 0)
        return true;
    pollfd ending{FPidFd, POLLIN, 0};
    if (FPidFd >= 0 && ::poll(&ending, 1, limitMs) != 1)
        return false;
    int status = 0;
    // With a pidfd the process is known to have ended, so waitpid() does not block; without one,
    // WNOHANG only checks.
    if (::waitpid(FPid, &status, FPidFd >= 0 ? 0 : WNOHANG) != FPid)
        return false;
    // A process ended by a signal has no exit code and gives -1.
    FExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    FPid = -1;
    if (FPidFd >= 0)
        ::close(FPidFd);
    // Output still in the pipe is lost here, so lines that matter must be read before waiting for
    // the end.
    if (FOutput >= 0)
        ::close(FOutput);
    FPidFd = FOutput = -1;
    return true;
}

int ChildProcess::waitForExit(int limitMs) {
    return waitForEnd(limitMs) ? FExitCode : -1;
}

bool ChildProcess::isRunning() {
    return !waitForEnd(0);
}

bool ChildProcess::waitUntilAccepting(int port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (accepts(port))
            return true;
        if (waitForEnd(20)) // the wait for the process's end also paces the polling
            return false;
    }
    return false;
}

void ChildProcess::stop() {
    if (FPid <= 0)
        return;
    ::kill(FPid, SIGTERM);
    if (!waitForEnd(10000)) {
        ::kill(FPid, SIGKILL);
        waitForEnd(10000);
    }
}

int runToEnd(const std::string &program, const std::vector<std::string> &arguments,
             const std::string &errorFile) {
    ChildProcess process;
    if (!process.start(program, arguments, errorFile))
        return -1;
    const int exitCode = process.waitForExit(60000);
    // Ends a program that is still running after the 60 s; one already collected is left alone.
    process.stop();
    return exitCode;
}
