#pragma once
// The state of a transfer thread, of one part of a download and of a whole download. Declared below the
// download layer because the transfer threads report it too.

#include <QtGlobal>

enum TclProcessStatus : quint8 { psUnknown, psSuccess, psFailed, psErrors, psProcess, psTerminated };
