#pragma once
// The end of a session with downloads still listed: every download is stopped and waited for and, when the
// session closes for good, the files that unfinished downloads made are removed (the temporary file, the
// compressed copy beside it, the resume record). Finished files stay, and so does every file a download did
// not make itself.

#include <functional>

class TclDownLoadList;
class TclMultiDownLoader;

// AWaitDispatching runs the caller's event loop until the condition it is given holds.
void StopDownloads(TclMultiDownLoader &AControl,
                   const std::function<void(const std::function<bool()> &)> &AWaitDispatching);
// Stops, then removes the unfinished downloads' files.
void CloseDownloads(TclMultiDownLoader &AControl,
                    const std::function<void(const std::function<bool()> &)> &AWaitDispatching);

void RemoveUnfinishedDownloadFiles(const TclDownLoadList &AList);
