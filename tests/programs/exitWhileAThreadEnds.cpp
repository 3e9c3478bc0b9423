// Returns from main right after the completion event of a self-freeing transfer thread, while that thread
// still closes its connection and frees itself: the process must end normally (exit code 0).

#include "transfer/clDownLoadThreader.h"

#include "inet/clDispatchingWait.h"
#include "transfer/rawHttpServer.h"

#include <QCoreApplication>

#include <atomic>

int main(int argc, char **argv) {
    RawHttpServer server([](const std::string &, int) {
        return RawHttpServer::answer("200 OK", "Content-Type: audio/mpeg\r\nContent-Length: 5\r\n", "12345");
    });
    QCoreApplication app(argc, argv);
    bool ended = false;
    auto *threader = new TclDownLoadThreader(QString::fromStdString(server.url()), nullptr, false);
    threader->SetTryCount(1);
    threader->SetFreeOnTerminate(true);
    threader->OnTerminate = [&ended](TclCustomThreader *) { ended = true; };
    threader->Perform();
    return DispatchingWait([&ended] { return ended; }, 60000) ? 0 : 2;
}
