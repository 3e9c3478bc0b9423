#pragma once
// The libcurl handles and the spill buffer that one transfer runs on, kept between transfers.
//
// Making them costs more than a small download's data here: a multi handle opens a socket pair for its
// wake-up, and the first touch of each fresh page of libcurl's receive buffer and of the spill buffer is a
// page fault. A transfer that ends gives them back, and the next one of the process to the same server takes
// them up; with them it takes the connection the last transfer left open, which libcurl reuses for a request
// to that server (and drops when it finds it closed, or made with other credentials, proxy or TLS settings).
// The idle engines are bounded per server and in total, so the kept connections are too.

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>

namespace wininet {

struct TransferEngine {
    TransferEngine();
    ~TransferEngine();
    TransferEngine(const TransferEngine &) = delete;
    TransferEngine &operator=(const TransferEngine &) = delete;

    // Ends the transfer that runs, if one does, and clears every option of the easy handle: the next
    // transfer starts from its own options only, and none of an ended owner's stays behind.
    void clear();

    CURL *const easy;
    CURLM *const multi;
    // The server the kept connection, if any, leads to: the service and "host:port" of the last transfer.
    std::string server;
    // Whether easy is in multi.
    bool inMulti = false;
    // Not zero-filled; made when a transfer first needs it.
    std::unique_ptr<char[]> spill;
    std::size_t spillCapacity = 0;
};

// An idle engine, the one kept last for AServer when there is one, or a new one; its handles are null when
// libcurl could not make them.
std::unique_ptr<TransferEngine> takeTransferEngine(const std::string &AServer);
// Ends the engine's transfer, if one runs, and keeps the engine for the next transfer while few are idle.
void returnTransferEngine(std::unique_ptr<TransferEngine> AEngine);

} // namespace wininet
