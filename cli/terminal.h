#pragma once
// What the program needs to know about its standard output.

// Whether standard output is a terminal (progress redrawn in place) rather than a file or a pipe.
bool IsOutputTerminal();
// The terminal's width in columns; 80 when it cannot be told.
int OutputTerminalWidth();
