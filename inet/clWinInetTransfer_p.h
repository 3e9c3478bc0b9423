#pragma once
// A handle that runs one libcurl transfer, pull-style, on the thread that calls it.
//
// Each call (start, read) drives the transfer with curl_multi_perform / curl_multi_poll on the calling
// thread until it has what it needs, so the easy handle is only ever touched by the thread of the call in
// progress. Another thread that closes the handle sets the closed flag and calls curl_multi_wakeup, which
// is the one libcurl call made for this transfer from a second thread.
//
// The handles and the spill buffer belong to a TransferEngine that the handle takes up when it is made and
// gives back when it goes. A transfer whose answer has begun may change hands: a handle releases its run,
// and another takes it over and goes on reading its body (see clWinInetParkedAnswers_p.h).
//
// The body goes from libcurl's buffer straight into the caller's buffer while a read is pending; what does
// not fit, and what the start's perform delivers, goes into the spill buffer. When the spill buffer is full,
// the transfer is paused until a read asks for more. Between calls nothing drives libcurl: what arrives then
// waits in the socket, so an answer whose body nobody reads costs no more than what came with its start.

#include "clWinInetHandles_p.h"
#include "clWinInetTransferEngine_p.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace wininet {

// A transfer and how far it has come.
struct TransferRun {
    std::unique_ptr<TransferEngine> engine;
    bool startedOnce = false;
    bool began = false;
    bool finished = false;
    bool paused = false;
    // Whether a read has taken any of the body.
    bool bodyTaken = false;
    CURLcode result = CURLE_OK;
    std::string lastServerLine;
    // Of the engine's spill buffer: only the bytes between these two are ever read.
    size_t spillBegin = 0;
    size_t spillEnd = 0;
};

class TransferHandle : public Handle {
public:
    TransferHandle(HandleKind AKind, std::shared_ptr<Handle> AParent, quintptr AContext);
    ~TransferHandle() override;

    // False when libcurl could not create its handles.
    bool valid() const { return FEasy && FMulti; }
    CURL *easy() const { return FEasy; }

    // Starts the configured transfer, from scratch if it ran before, and drives it until the answer has
    // begun (see began()) or the transfer ended. Returns 0 or the error code.
    quint32 start();
    // The read of InternetReadFile: 0 bytes read with a result of 0 mark the end of the body.
    quint32 read(void *ABuffer, quint32 ASize, quint32 &ARead);
    // What has arrived already, up to ASize bytes, without waiting for the network; 0 when nothing has.
    quint32 readArrived(void *ABuffer, quint32 ASize);

    bool wasStarted() const { return FRun.startedOnce; }
    bool finished() const { return FRun.finished; }
    // Whether the transfer's answer has begun, without a failure, and no read has taken any of its body.
    bool bodyUntouched() const {
        return FRun.began && !FRun.bodyTaken && (!FRun.finished || FRun.result == CURLE_OK);
    }
    // The code for a transfer that ended with a failure.
    virtual quint32 failure() const;
    // The last reply line of an FTP server, or the status line of an HTTP answer.
    const std::string &lastServerLine() const { return FRun.lastServerLine; }

protected:
    // Ends a transfer that still runs, clears the options of an earlier one and sets those every transfer
    // needs; the subclasses add theirs before start().
    void prepareEasy();
    // Told about every answer header line (without its line end); subclasses tell when the answer began.
    virtual void headerLine(std::string_view ALine) = 0;
    void setBegan() { FRun.began = true; }
    // A transfer that only describes a file gets libcurl's summary as its body: that is no sign of an answer.
    void setBodyMeansBegan(bool AValue) { FBodyMeansBegan = AValue; }
    void setLastServerLine(std::string_view ALine) { FRun.lastServerLine.assign(ALine); }
    // Takes the run out for another handle to go on with; nothing of it reaches this handle any more, which
    // is left without a transfer and may only be destroyed.
    TransferRun releaseRun();
    // Goes on with a run another handle released, in place of this handle's own: the bytes it delivers from
    // now on are this handle's.
    void takeOver(TransferRun ARun);

private:
    void wake() override;
    // Points the engine's callbacks at this handle.
    void attachCallbacks();
    template <class Condition> quint32 runUntil(Condition ACondition);
    // Gives the read ABuffer: what the spill buffer holds, else what ADrive makes libcurl deliver. Returns
    // the count of bytes given.
    template <class Drive> quint32 fill(void *ABuffer, quint32 ASize, Drive ADrive);
    void collectResult();
    quint32 takeSpill();
    bool spillHasRoom(size_t ASize) const;
    void appendSpill(const char *AData, size_t ASize);
    static size_t onBody(char *AData, size_t ASize, size_t ACount, void *ASelf);
    static size_t onHeader(char *AData, size_t ASize, size_t ACount, void *ASelf);

    TransferRun FRun;
    CURL *FEasy;
    CURLM *FMulti;
    // FMulti, for the wake-up from another thread; under FWakeLock, so that an engine this handle no longer
    // runs on is never woken once it went back.
    std::mutex FWakeLock;
    CURLM *FWakeMulti;
    char FErrorBuffer[CURL_ERROR_SIZE] = {};
    bool FBodyMeansBegan = true;
    // The pending read's buffer, set only while a read drives the transfer.
    char *FDest = nullptr;
    size_t FDestSize = 0;
    size_t FDestLength = 0;
};

} // namespace wininet
