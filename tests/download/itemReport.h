#pragma once
// Readable statuses in test messages, and an account of the downloads still listed: each one's last status,
// its parts and its errors. Tests print it when downloads that should all have ended well did not.

#include "download/clMultiDownLoader.h"
#include "download/clResourceState.h"

#include <ostream>
#include <sstream>
#include <string>

inline const char *processStatusName(TclProcessStatus AStatus) {
    static const char *const names[] = {"psUnknown", "psSuccess", "psFailed",
                                        "psErrors",  "psProcess", "psTerminated"};
    return AStatus <= psTerminated ? names[AStatus] : "?";
}

inline void PrintTo(TclProcessStatus AStatus, std::ostream *AOut) {
    *AOut << processStatusName(AStatus);
}

inline std::string listedItemsReport(const TclMultiDownLoader &ALoader) {
    std::ostringstream text;
    for (int i = 0; i < ALoader.DownLoadList().Count(); ++i) {
        const TclDownLoadItem *item = ALoader.DownLoadList().Items(i);
        const TclResourceStateList &state = item->ResourceState();
        text << "\n#" << i << ' ' << processStatusName(state.LastStatus()) << (item->IsBusy() ? " busy" : "")
             << ", parts:";
        for (int part = 0; part < state.Count(); ++part)
            text << ' ' << state.Items(part)->ResourcePos() << '+' << state.Items(part)->BytesProceed() << '/'
                 << state.Items(part)->BytesToProceed() << ' '
                 << processStatusName(state.Items(part)->Status()) << ';';
        for (int error = 0; error < item->Errors().Count(); ++error)
            text << "\n   " << item->Errors().Items(error).Text.toStdString();
    }
    return text.str();
}
