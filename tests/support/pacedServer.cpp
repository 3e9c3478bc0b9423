/*
 * Drives all connections from one thread, with epoll for what arrives and a time-ordered schedule
 * for what is to be sent. Run() passes input to Receive(), StartAnswer() takes one request out of
 * it and SendHeader() begins the answer; SendDueBlocks() then sends a block whenever an entry
 * comes due, until EndAnswer() closes the connection or turns to its next request. Connections and
 * schedule belong to the serving thread alone. Other threads reach it only through the resource
 * map, guarded by FLock, and through the FStop eventfd.
 */
#include "pacedServer.h"

#include "loopbackListener.h"
#include "servedResource.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <queue>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string lowered(std::string AText) {
    std::transform(AText.begin(), AText.end(), AText.begin(),
                   [](unsigned char ACharacter) { return static_cast<char>(std::tolower(ACharacter)); });
    return AText;
}

// The value of header AName (lower case) in AHead, a request's header lines; empty when absent.
std::string headerValue(const std::string &AHead, const std::string &AName) {
    const std::string head = lowered(AHead);
    // The line break in the key ties the name to the start of a line, so "range" is not found
    // within "if-range".
    const std::string key = "\r\n" + AName + ':';
    const size_t found = head.find(key);
    if (found == std::string::npos)
        return {};
    size_t first = found + key.size();
    // StartAnswer() leaves the last header's line end in the head, so a header that was found has
    // an end as well.
    const size_t end = AHead.find("\r\n", first);
    while (first < end && AHead[first] == ' ')
        ++first;
    // Cut from the original text, not the lowered copy, so the value keeps its case.
    return AHead.substr(first, end - first);
}

void setNonBlocking(int AFd) {
    ::fcntl(AFd, F_SETFL, ::fcntl(AFd, F_GETFL) | O_NONBLOCK);
}

} // namespace

// The serving thread's state: every connection, and when each sends next.
class PacedServer::Loop {
public:
    // Takes over AListener: the destructor closes it with the other descriptors.
    Loop(PacedServer &AServer, int AListener, const Options &AOptions)
        : FServer(AServer), FOptions(AOptions), FListener(AListener), FPoll(::epoll_create1(EPOLL_CLOEXEC)),
          FStop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (FPoll < 0 || FStop < 0)
            throw std::runtime_error("paced server: no epoll or eventfd");
        // AcceptAll() accepts until there is nothing left, which on a blocking socket would hang
        // the serving thread.
        setNonBlocking(FListener);
        watch(FListener);
        watch(FStop);
    }
    ~Loop() {
        for (const auto &[fd, connection] : FConnections)
            ::close(fd);
        ::close(FListener);
        ::close(FStop);
        ::close(FPoll);
    }

    // Another thread: ends Run.
    void Stop() {
        // Run() does not read the eventfd, so it stays readable: a stop that comes before the loop
        // waits is not lost.
        const std::uint64_t one = 1;
        (void)!::write(FStop, &one, sizeof(one));
    }

    void Run() {
        std::vector<epoll_event> events(256);
        for (;;) {
            // A wait interrupted by a signal gives -1; the event loop is then skipped and due
            // blocks are still sent.
            const int ready = ::epoll_wait(FPoll, events.data(), static_cast<int>(events.size()), WaitMs());
            for (int i = 0; i < ready; ++i) {
                const int fd = events[static_cast<size_t>(i)].data.fd;
                if (fd == FStop)
                    return;
                if (fd == FListener)
                    AcceptAll();
                else
                    Receive(fd);
            }
            SendDueBlocks();
        }
    }

private:
    // One client's state. Input may already hold further requests while an answer is being sent;
    // they wait there until answering is false again.
    struct Connection {
        std::string input;
        std::string header; // of the answer being sent; what of it is not sent yet
        QByteArray content;
        qint64 bodyNext = 0; // resource positions of the body still to send
        qint64 bodyEnd = 0;
        bool answering = false;
        bool closeAfter = false;
        quint64 turn = 0; // of its current schedule entry: entries of other turns are stale
    };
    struct Due {
        Clock::time_point at;
        int fd;
        quint64 turn;
        bool operator>(const Due &AOther) const { return at > AOther.at; }
    };

    void watch(int AFd) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = AFd;
        ::epoll_ctl(FPoll, EPOLL_CTL_ADD, AFd, &event);
    }

    int WaitMs() const {
        // With nothing scheduled only a descriptor can bring work, so the wait has no limit.
        if (FSchedule.empty())
            return -1;
        // Rounded up: with 0.4 ms left, rounding down would give 0 and Run() would spin until the
        // block is due.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(FSchedule.top().at - Clock::now());
        return static_cast<int>(std::max<qint64>(0, left.count()));
    }

    void AcceptAll() {
        for (;;) {
            const int fd = ::accept4(FListener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            FConnections[fd];
            watch(fd);
        }
    }

    void Close(int AFd) {
        FConnections.erase(AFd);
        ::close(AFd); // also leaves the epoll set; stale schedule entries find no connection
    }

    void Receive(int AFd) {
        const auto found = FConnections.find(AFd);
        if (found == FConnections.end())
            return;
        Connection &connection = found->second;
        char buffer[4096];
        // Reads until the socket is drained, also during an answer, whose later requests are just
        // collected.
        for (;;) {
            const ssize_t received = ::recv(AFd, buffer, sizeof(buffer), 0);
            if (received > 0) {
                connection.input.append(buffer, static_cast<size_t>(received));
                continue;
            }
            // 0 means the client has finished sending; the connection is closed even if an answer
            // is under way.
            if (received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                Close(AFd);
                return;
            }
            break;
        }
        // This can end in Close(), which erases the connection, so the reference must not be used
        // afterwards.
        StartAnswer(AFd, connection);
    }

    // Takes the next complete request from the connection's input, if it is not answering one.
    void StartAnswer(int AFd, Connection &AConnection) {
        const size_t headEnd = AConnection.input.find("\r\n\r\n");
        if (AConnection.answering || headEnd == std::string::npos)
            return;
        // Keeps the last header's line end, which headerValue() searches for; the erase below also
        // drops the blank line, so the input then begins with the next request.
        const std::string head = AConnection.input.substr(0, headEnd + 2);
        AConnection.input.erase(0, headEnd + 4);
        const size_t methodEnd = head.find(' ');
        const size_t pathEnd = head.find(' ', methodEnd + 1);
        const std::string method = head.substr(0, methodEnd);
        const std::string path = head.substr(methodEnd + 1, pathEnd - methodEnd - 1);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6 and the line end at 15: the path is 2
        // characters from 4, the version 8 characters from 7.
        const std::string version = head.substr(pathEnd + 1, head.find("\r\n") - pathEnd - 1);
        // Connections persist by default only from HTTP/1.1 on, so any other version gets a close
        // after its answer.
        AConnection.closeAfter =
            version != "HTTP/1.1" || lowered(headerValue(head, "connection")) == "close";
        AConnection.answering = true;
        // Equal positions mean no body; the 404 and 405 answers leave them so and get
        // Content-Length 0.
        AConnection.bodyNext = AConnection.bodyEnd = 0;

        Resource resource;
        std::string status;
        std::string fields;
        if (method != "GET" && method != "HEAD") {
            status = "405 Method Not Allowed";
        } else if (!FServer.find(path, resource)) {
            status = "404 Not Found";
        } else {
            const qint64 size = resource.content.size();
            const std::string range = headerValue(head, "range");
            qint64 first = 0;
            qint64 last = size - 1;
            fields = "Accept-Ranges: bytes\r\nETag: " + resource.entityTag +
                     "\r\nLast-Modified: Tue, 15 Dec 2026 10:00:00 GMT\r\n";
            if (range.empty()) {
                status = "200 OK";
            } else if (!parseByteRange(range, first, last) || first >= size || (last >= 0 && last < first)) {
                // Reached by a value that does not parse, a start at or past the end
                // ("bytes=1000-" of 1000 bytes) and a reversed range ("bytes=5-2"). First 0 and
                // last -1 then make the body empty.
                status = "416 Range Not Satisfiable";
                fields += "Content-Range: bytes */" + std::to_string(size) + "\r\n";
                first = 0;
                last = -1;
            } else {
                // Of 1000 bytes, "bytes=900-" and "bytes=900-5000" both give last 999, thus "bytes
                // 900-999/1000" and a length of 100.
                last = last < 0 ? size - 1 : std::min(last, size - 1);
                status = "206 Partial Content";
                fields += "Content-Range: bytes " + std::to_string(first) + '-' + std::to_string(last) + '/' +
                          std::to_string(size) + "\r\n";
            }
            fields += "Content-Type: application/octet-stream\r\n";
            AConnection.content = resource.content;
            AConnection.bodyNext = first;
            AConnection.bodyEnd = last + 1;
        }
        // Taken before a HEAD request's body is dropped below, so HEAD reports the same length as
        // GET.
        const qint64 length = AConnection.bodyEnd - AConnection.bodyNext;
        AConnection.header = "HTTP/1.1 " + status + "\r\n" + fields +
                             "Content-Length: " + std::to_string(length) + "\r\n" +
                             (AConnection.closeAfter ? "Connection: close\r\n" : "") + "\r\n";
        if (method == "HEAD")
            AConnection.bodyEnd = AConnection.bodyNext;
        SendHeader(AFd, AConnection);
    }

    void SendHeader(int AFd, Connection &AConnection) {
        // MSG_NOSIGNAL turns a send to a closed connection into an error, handled below, instead
        // of a SIGPIPE that would end the test process.
        const ssize_t sent = ::send(AFd, AConnection.header.data(), AConnection.header.size(), MSG_NOSIGNAL);
        if (sent > 0)
            AConnection.header.erase(0, static_cast<size_t>(sent));
        else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            Close(AFd);
            return;
        }
        // Without a body the answer ends here. Otherwise the first block, or the unsent rest of
        // the header, waits for one pause.
        if (AConnection.header.empty() && AConnection.bodyNext == AConnection.bodyEnd) {
            EndAnswer(AFd, AConnection);
            return;
        }
        ScheduleNextBlock(AFd, AConnection);
    }

    void ScheduleNextBlock(int AFd, Connection &AConnection) {
        AConnection.turn = ++FTurns;
        // The pause counts from now, after the previous send. By default 2500 bytes go out as
        // blocks of 1024, 1024 and 452, the last one 300 ms after the header at the earliest.
        FSchedule.push({Clock::now() + FOptions.pause, AFd, AConnection.turn});
    }

    void EndAnswer(int AFd, Connection &AConnection) {
        if (AConnection.closeAfter) {
            Close(AFd);
            return;
        }
        AConnection.answering = false;
        AConnection.content.clear();
        // A request that is already in the input causes no further epoll event, so it has to be
        // looked for here.
        StartAnswer(AFd, AConnection);
    }

    void SendDueBlocks() {
        // Read once, so that entries pushed during the loop lie a pause later and Run() gets back
        // to its events.
        const Clock::time_point now = Clock::now();
        while (!FSchedule.empty() && FSchedule.top().at <= now) {
            // Copied and removed first, because SendBlock() may push a new entry.
            const Due due = FSchedule.top();
            FSchedule.pop();
            const auto found = FConnections.find(due.fd);
            // If descriptor 9 was closed and given to a new client, an old entry finds that
            // client's connection but not its turn, and is dropped.
            if (found != FConnections.end() && found->second.turn == due.turn)
                SendBlock(due.fd, found->second);
        }
    }

    void SendBlock(int AFd, Connection &AConnection) {
        if (!AConnection.header.empty()) {
            SendHeader(AFd, AConnection);
            return;
        }
        const qint64 count =
            std::min<qint64>(static_cast<qint64>(FOptions.block), AConnection.bodyEnd - AConnection.bodyNext);
        const ssize_t sent = ::send(AFd, AConnection.content.constData() + AConnection.bodyNext,
                                    static_cast<size_t>(count), MSG_NOSIGNAL);
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            Close(AFd);
            return;
        }
        // A full socket buffer gives -1, counted as 0 bytes: the same block is tried again after
        // another pause.
        AConnection.bodyNext += std::max<ssize_t>(0, sent);
        if (AConnection.bodyNext == AConnection.bodyEnd)
            EndAnswer(AFd, AConnection);
        else
            ScheduleNextBlock(AFd, AConnection);
    }

    PacedServer &FServer;
    const Options FOptions;
    const int FListener;
    const int FPoll;
    const int FStop;
    std::unordered_map<int, Connection> FConnections;
    // std::greater puts the earliest time on top; the default order would give the latest.
    std::priority_queue<Due, std::vector<Due>, std::greater<>> FSchedule;
    // Never repeats, also across connections that get the descriptor number of a closed one.
    quint64 FTurns = 0;
};

PacedServer::PacedServer(const Options &AOptions) {
    const LoopbackListener listener = listenOnLoopback(SOMAXCONN);
    if (listener.fd < 0)
        throw std::runtime_error("paced server: cannot listen on 127.0.0.1");
    FPort = listener.port;
    FLoop = std::make_unique<Loop>(*this, listener.fd, AOptions);
    FThread = std::thread([this] { FLoop->Run(); });
}

// The join must come before FLoop is destroyed, since Run() uses its descriptors and connections
// to the end.
PacedServer::~PacedServer() {
    FLoop->Stop();
    FThread.join();
}

void PacedServer::addResource(const std::string &APath, const QByteArray &AContent) {
    std::lock_guard lock(FLock);
    // A known path gets the new content; an answer under way goes on with the QByteArray its
    // connection holds.
    FResources[APath] = {AContent, entityTagOf(AContent)};
}

std::string PacedServer::url(const std::string &APath) const {
    return "http://127.0.0.1:" + std::to_string(FPort) + APath;
}

bool PacedServer::find(const std::string &APath, Resource &AResource) const {
    std::lock_guard lock(FLock);
    const auto found = FResources.find(APath);
    if (found == FResources.end())
        return false;
    AResource = found->second;
    return true;
}
