#include "inet/clWakeupFd.h"

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <sys/eventfd.h>
#include <unistd.h>

TclWakeupFd::TclWakeupFd() : FFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (FFd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

TclWakeupFd::~TclWakeupFd() {
    close(FFd);
}

void TclWakeupFd::Signal() {
    const std::uint64_t one = 1;
    // Only fails when the counter is about to overflow, and then the descriptor is readable anyway.
    [[maybe_unused]] const ssize_t written = write(FFd, &one, sizeof one);
}

void TclWakeupFd::Clear() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(FFd, &count, sizeof count);
}
