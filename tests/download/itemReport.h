#pragma once
// A readable account of the downloads still listed: each one's last status, its parts and its errors. Tests
// print it when downloads that should all have ended well did not.

#include "download/clMultiDownLoader.h"
#include "download/clResourceState.h"

#include <sstream>
#include <string>

inline std::string listedItemsReport(const TclMultiDownLoader &ALoader) {
    static const char *const statusNames[] = {"unknown", "success", "failed", "errors", "process", "terminated"};
    std::ostringstream text;
    for (int i = 0; i < ALoader.DownLoadList().Count(); ++i) {
        const TclDownLoadItem *item = ALoader.DownLoadList().Items(i);
        const TclResourceStateList &state = item->ResourceState();
        text << "\n#" << i << ' ' << statusNames[state.LastStatus()] << (item->IsBusy() ? " busy" : "")
             << ", parts:";
        for (int part = 0; part < state.Count(); ++part)
            text << ' ' << state.Items(part)->ResourcePos() << '+' << state.Items(part)->BytesProceed() << '/'
                 << state.Items(part)->BytesToProceed() << ' ' << statusNames[state.Items(part)->Status()] << ';';
        for (int error = 0; error < item->Errors().Count(); ++error)
            text << "\n   " << item->Errors().Items(error).Text.toStdString();
    }
    return text.str();
}
