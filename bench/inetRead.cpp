// Reads one large file from a local HTTP server through a connection's actions (open, connect, open
// request, send, then 8 KiB reads, each fired on the connection's worker), and the same file with
// curl to /dev/null, alternately, resting before every timed run. Prints MiB/s and CPU seconds of every
// run and the medians.
//
//     bench_inetRead http://127.0.0.1:<port>/<file> [runs]

#include "inet/clInternetActions.h"
#include "inet/clInternetConnection.h"

#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program; it hands curl the same environment.
extern char **environ;

namespace {

constexpr qint32 timeOut = 5000;
// Both the buffer's length and the size asked of each read, so a read cannot run past the buffer.
constexpr quint32 batchSize = 8192;
// This machine hands freed memory back to its host within seconds; a run right after another is faster.
constexpr auto restBeforeRun = std::chrono::seconds(5);

struct RunResult {
    double seconds = 0;
    double cpuSeconds = 0;
    qint64 bytes = 0;
    // 104857600 bytes in 0.5 seconds are 100 MiB in half a second, or 200 MiB/s.
    double mibPerSecond() const { return bytes / 1048576.0 / seconds; }
};

// 2 seconds and 500000 microseconds give 2.5.
double toSeconds(const timeval &AValue) {
    return AValue.tv_sec + AValue.tv_usec / 1e6;
}

double cpuSecondsOf(const rusage &AUsage) {
    return toSeconds(AUsage.ru_utime) + toSeconds(AUsage.ru_stime);
}

double secondsSince(std::chrono::steady_clock::time_point AStart) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - AStart).count();
}

// The actions run in a fixed order, as each later one takes handles that earlier ones obtained.
// The clock starts before the connection is made, so setting it up is part of the time, as
// starting the process is for curl.
RunResult readThroughActions(const QUrl &AUrl) {
    rusage before{};
    // RUSAGE_SELF covers all threads of the process, so the work of the connection's worker is
    // included.
    getrusage(RUSAGE_SELF, &before);
    const auto started = std::chrono::steady_clock::now();

    TclInternetConnection connection;
    TclInternetOpenAction open(&connection, "bench", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
    open.FireAction(-1, false);
    TclConnectAction connect(&connection, open.hResource(), AUrl.host(),
                             static_cast<INTERNET_PORT>(AUrl.port()), "", "", INTERNET_SERVICE_HTTP, 0);
    connect.FireAction(timeOut, false);
    TclHttpOpenRequestAction request(&connection, open.hResource(), connect.hResource(), "GET", AUrl.path(),
                                     "", "", nullptr, INTERNET_FLAG_RELOAD);
    request.FireAction(timeOut, false);
    TclHttpSendRequestAction send(&connection, open.hResource(), request.hResource(), "", nullptr, 0);
    send.FireAction(timeOut, false);
    // Declared before the read action, which holds a pointer into it, and therefore destroyed
    // after it.
    std::vector<char> buffer(batchSize);
    TclInternetReadFileAction read(&connection, open.hResource(), request.hResource(), buffer.data());
    read.SetdwNumberOfBytesToRead(batchSize);
    RunResult result;
    // A read that fails or brings no bytes ends the loop; a short read adds only what arrived.
    while (read.FireAction(timeOut, false) && read.lpdwNumberOfBytesRead() > 0)
        result.bytes += read.lpdwNumberOfBytesRead();

    result.seconds = secondsSince(started);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    result.cpuSeconds = cpuSecondsOf(after) - cpuSecondsOf(before);
    return result;
}

// Curl's output is discarded uncounted, so the caller passes the byte count of the run through the
// actions.
RunResult readWithCurl(const QUrl &AUrl, qint64 AExpectedBytes) {
    const std::string url = AUrl.toString().toStdString();
    const char *arguments[] = {"curl", "-s", "-o", "/dev/null", url.c_str(), nullptr};
    const auto started = std::chrono::steady_clock::now();
    pid_t child = 0;
    // Returns an error number, not -1, when the program cannot be started.
    if (posix_spawnp(&child, "curl", nullptr, nullptr, const_cast<char **>(arguments), environ) != 0) {
        std::fprintf(stderr, "cannot start curl\n");
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    // Reaps the child and returns the usage of this one child, where RUSAGE_CHILDREN would add up
    // all earlier runs.
    wait4(child, &status, 0, &usage);
    RunResult result;
    result.seconds = secondsSince(started);
    result.cpuSeconds = cpuSecondsOf(usage);
    // Any exit other than a normal one with code 0 counts as zero bytes, which makes the rate 0.
    result.bytes = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? AExpectedBytes : 0;
    return result;
}

// Takes a copy because it sorts. The list must not be empty. With an even count the middle two are
// averaged: 3, 1, 2, 10 gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> AValues) {
    std::sort(AValues.begin(), AValues.end());
    const size_t middle = AValues.size() / 2;
    return AValues.size() % 2 ? AValues[middle] : (AValues[middle - 1] + AValues[middle]) / 2;
}

void printRun(const char *AName, int ARun, const RunResult &AResult) {
    std::printf("%-8s run %d: %10lld bytes %9.1f MiB/s %6.2f CPU s %6.2f s\n", AName, ARun,
                static_cast<long long>(AResult.bytes), AResult.mibPerSecond(), AResult.cpuSeconds,
                AResult.seconds);
    // Shows each run at once even when the output goes to a pipe.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s http://127.0.0.1:<port>/<file> [runs]\n", argv[0]);
        return 2;
    }
    const QUrl url(QString::fromUtf8(argv[1]));
    // Text that is no number reads as 0 and is raised to one run, so the medians have a value to
    // work on.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<double> oursRate, oursCpu, curlRate, curlCpu;
    for (int run = 1; run <= runs; ++run) {
        std::this_thread::sleep_for(restBeforeRun);
        const RunResult ours = readThroughActions(url);
        printRun("actions", run, ours);
        std::this_thread::sleep_for(restBeforeRun);
        // Needs the byte count of the run just before, so the two cannot change places.
        const RunResult curl = readWithCurl(url, ours.bytes);
        printRun("curl", run, curl);
        oursRate.push_back(ours.mibPerSecond());
        oursCpu.push_back(ours.cpuSeconds);
        curlRate.push_back(curl.mibPerSecond());
        curlCpu.push_back(curl.cpuSeconds);
    }
    // The ratio is that of the two median rates, not the median of the ratios of single runs;
    // above 1 the actions were faster.
    std::printf(
        "median of %d runs: actions %.1f MiB/s, %.2f CPU s; curl %.1f MiB/s, %.2f CPU s; ratio %.2f\n", runs,
        median(oursRate), median(oursCpu), median(curlRate), median(curlCpu),
        median(oursRate) / median(curlRate));
    return 0;
}
