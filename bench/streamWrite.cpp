// Writes 1 GiB in 8 KiB blocks into a file in /dev/shm through each file stream, in file order and as five
// parts written in turn (as five transfer threads do), and prints the median throughput and CPU time.
// Usage: bench_streamWrite [runs=3] [rest seconds=5] [folder=/dev/shm]

#include "transfer/clFileStream.h"
#include "transfer/clMappedFileStream.h"

#include <QDir>
#include <QFile>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {
// The block size divides the file size without remainder, 1073741824 / 8192 = 131072 blocks, so a
// run needs no shorter last write.
constexpr qint64 fileSize = qint64(1) << 30;
constexpr qint64 blockSize = 8192;
constexpr qint64 blockCount = fileSize / blockSize;

// User plus system time spent so far by all threads of the process. Only the difference of two
// calls says something about the work between them.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &AValue) { return AValue.tv_sec + AValue.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One way of writing the file. writeOnce calls open anew for each run, inside the timed span, so
// whatever preparation a strategy does there counts towards its result.
struct Strategy {
    const char *name;
    std::function<std::unique_ptr<TclStream>(const QString &AFileName)> open;
};

// Block i of the file in the order it is written.
using Order = std::function<qint64(qint64 AIndex)>;

qint64 inFileOrder(qint64 AIndex) {
    return AIndex;
}

qint64 asFiveParts(qint64 AIndex) {
    constexpr qint64 parts = 5;
    // Rounded up, so that five parts cover the whole file: (131072 + 4) / 5 = 26215 blocks each,
    // which leaves the last part slightly shorter.
    const qint64 blocksPerPart = (blockCount + parts - 1) / parts;
    // The remainder picks the part and the quotient the block within it. Indexes 0 to 4 give
    // blocks 0, 26215, 52430, 78645 and 104860, and index 5 returns to the first part with block
    // 1.
    const qint64 block = (AIndex % parts) * blocksPerPart + AIndex / parts;
    return block < blockCount ? block : AIndex; // the tail of the last, shorter part
}

struct Result {
    double seconds;
    double cpu;
};

Result writeOnce(const Strategy &AStrategy, const Order &AOrder, const QString &AFileName) {
    // Allocated and filled before the clocks are read, so preparing the data is not measured.
    const std::vector<char> block(blockSize, 'x');
    const double cpuBefore = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    {
        // The stream lives only in this inner scope. Its destructor runs before the clocks are
        // read again, so the cost of closing is part of the result.
        std::unique_ptr<TclStream> stream = AStrategy.open(AFileName);
        for (qint64 i = 0; i < blockCount; ++i) {
            // The position is set before each write, in file order too, so both orders make the
            // same number of calls and differ only in the offsets.
            stream->SetPosition(AOrder(i) * blockSize);
            if (stream->Write(block.data(), blockSize) != blockSize) {
                std::fprintf(stderr, "write failed: %s\n", qPrintable(stream->LastErrorText()));
                std::exit(1);
            }
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // CPU time is taken before the file is removed, as the elapsed time is, which keeps the
    // removal out of both figures.
    const Result result{elapsed.count(), cpuSeconds() - cpuBefore};
    QFile::remove(AFileName);
    return result;
}
} // namespace

int main(int argc, char **argv) {
    // Text that is not a number becomes 0 through atoi and is raised to 1. At least one run is
    // needed, because the median below indexes into the results.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int restSeconds = argc > 2 ? std::max(0, std::atoi(argv[2])) : 5;
    const QString folder = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("/dev/shm");
    const QString fileName = QDir(folder).filePath(QStringLiteral("streamWrite.bench"));

    const Strategy strategies[] = {
        {"pwrite, file sized",
         [](const QString &AFileName) -> std::unique_ptr<TclStream> {
             auto stream = std::make_unique<TclFileStream>(AFileName, fmCreate);
             // Gives the file its full length before the first write, so the writes do not have to
             // extend it.
             stream->SetSize(fileSize);
             return stream;
         }},
        {"mapped, blocks reserved",
         [](const QString &AFileName) -> std::unique_ptr<TclStream> {
             return std::make_unique<TclMappedFileStream>(AFileName, fmCreate, fileSize);
         }},
    };
    const std::pair<const char *, Order> orders[] = {{"in file order", inFileOrder},
                                                     {"five parts", asFiveParts}};

    std::printf("1 GiB in 8 KiB writes into %s, median of %d runs, %d s rest before each\n",
                qPrintable(folder), runs, restSeconds);
    for (const auto &[orderName, order] : orders) {
        for (const Strategy &strategy : strategies) {
            std::vector<Result> results;
            for (int run = 0; run < runs; ++run) {
                // The machine hands freed memory back to its host; a run right after another is faster.
                std::this_thread::sleep_for(std::chrono::seconds(restSeconds));
                results.push_back(writeOnce(strategy, order, fileName));
            }
            // Sorted by elapsed time alone. The CPU time printed is that of the run with the
            // median elapsed time, not a median of its own.
            std::sort(results.begin(), results.end(),
                      [](const Result &a, const Result &b) { return a.seconds < b.seconds; });
            // With 3 runs this is index 1, the middle one; with 4 it is index 2, the slower of the
            // two in the middle.
            const Result &median = results[results.size() / 2];
            // The 1024 is the file size in MiB and has to follow fileSize: a run of 0.5 s prints
            // 2048 MiB/s.
            std::printf("%-24s %-14s %8.0f MiB/s  %6.2f s  CPU %6.2f s\n", strategy.name, orderName,
                        1024 / median.seconds, median.seconds, median.cpu);
            std::fflush(stdout);
        }
    }
    return 0;
}
