#pragma once
// A listening TCP socket on 127.0.0.1 on a port the system chooses, for the scripted test servers that speak
// the protocol byte by byte.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

struct LoopbackListener {
    int fd = -1; // -1 when no socket could listen
    int port = 0;
};

inline LoopbackListener listenOnLoopback(int ABacklog) {
    LoopbackListener listener{::socket(AF_INET, SOCK_STREAM, 0), 0};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener.fd >= 0 &&
        ::bind(listener.fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
        ::listen(listener.fd, ABacklog) == 0 &&
        ::getsockname(listener.fd, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
        listener.port = ntohs(address.sin_port);
        return listener;
    }
    if (listener.fd >= 0)
        ::close(listener.fd);
    return {};
}
