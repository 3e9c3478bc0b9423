#pragma once
// The threader that deletes the resource its URL names: a "DELETE" request over HTTP and HTTPS, the delete
// command for an FTP file, or the remove-directory command for an FTP URL ending in "/". It asks nothing
// about the resource first and moves no data.

#include "transfer/clCustomThreader.h"

class TclDeleteThreader : public TclCustomThreader {
public:
    explicit TclDeleteThreader(const QString &AURL);

protected:
    void TransferHttp(TclConnectAction *AConnect) override;
    void TransferFtp(TclConnectAction *AConnect) override;
};
