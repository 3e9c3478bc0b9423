/*
 * Asks the system about standard output; a reported width of 0 columns counts as unknown.
 */
#include "terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

bool IsOutputTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

int OutputTerminalWidth() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}
