#pragma once
// The end of a session with downloads still listed: every download is stopped and waited for, and the
// files of those that did not succeed are removed (the temporary file and the compressed copy beside it).
// Finished files stay.

#include <functional>

class TclDownLoadList;
class TclMultiDownLoader;

// AWaitDispatching runs the caller's event loop until the condition it is given holds.
void CloseDownloads(TclMultiDownLoader &AControl,
                    const std::function<void(const std::function<bool()> &)> &AWaitDispatching);

void RemoveUnfinishedDownloadFiles(const TclDownLoadList &AList);
