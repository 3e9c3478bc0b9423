// vortlane-demo-server: serves the demo albums on 127.0.0.1 until interrupted. Port 0 lets the system choose
// a free one; the first line printed names the address either way.

#include "demoAlbumServer.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>

int main(int argc, char **argv) {
    int port = 8123;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            char *end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 0 || value > 65535) {
                std::cerr << "vortlane-demo-server: --port needs a number from 0 (any free port) to 65535\n";
                return 2;
            }
            port = static_cast<int>(value);
        } else {
            std::cerr << "usage: vortlane-demo-server [--port N]   (default 8123; 0: a free port)\n";
            return 2;
        }
    }

    // Block the stop signals before any thread starts, so that only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    DemoAlbumServer server;
    try {
        server.start("127.0.0.1", port);
    } catch (const std::exception &AError) {
        std::cerr << AError.what() << '\n';
        return 1;
    }
    std::cout << "Demo album server at " << server.baseUrl() << '\n';
    for (const DemoAlbum &album : server.albums())
        std::cout << "  album " << album.id << ": " << album.tracks.size() << " tracks\n";
    std::cout << "Stop with Ctrl+C." << std::endl;

    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop();
    return 0;
}
