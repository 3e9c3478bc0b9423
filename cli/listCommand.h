#pragma once
// "list": the album's tracks on standard output.

#include "cliOptions.h"

class TInterruptNotifier;

// The exit status.
int RunListCommand(const TCliOptions &AOptions);
