#pragma once
// Names the engine's threads as tools like top -H, ps -L and debuggers show them, so that a thousand
// transfer threads can be told from the window's own.

// At most 15 characters; longer names are cut. Failures are ignored: the name only serves people looking on.
void NameCurrentThread(const char *AName);
