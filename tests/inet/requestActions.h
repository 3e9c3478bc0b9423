/*
 * Builds the chain of WinINet handles a GET needs, leaving a test with a request ready to send.
 * Each later action is constructed from the hResource() of earlier ones, so the constructor has to
 * fire each before it makes the next.
 */
#pragma once
// The actions of one HTTP GET on a connection: open, connect and open request are fired at once; the send
// action is made, not fired.

#include "inet/clInternetActions.h"
#include "inet/clInternetConnection.h"
#include "runOnWorker.h"

#include <memory>

struct RequestActions {
    RequestActions(TclInternetConnection &AConnection, INTERNET_PORT APort, const QString &APath) {
        open = std::make_unique<TclInternetOpenAction>(&AConnection, "test", INTERNET_OPEN_TYPE_DIRECT, "",
                                                       "", 0);
        open->FireAction(-1, false);
        connect = std::make_unique<TclConnectAction>(&AConnection, open->hResource(), "127.0.0.1", APort, "",
                                                     "", INTERNET_SERVICE_HTTP, 0);
        connect->FireAction(generousLimit, false);
        request =
            std::make_unique<TclHttpOpenRequestAction>(&AConnection, open->hResource(), connect->hResource(),
                                                       "GET", APath, "", "", nullptr, INTERNET_FLAG_RELOAD);
        request->FireAction(generousLimit, false);
        // Takes the handle of the request fired just above; firing this action is left to the
        // test.
        send = std::make_unique<TclHttpSendRequestAction>(&AConnection, open->hResource(),
                                                          request->hResource(), "", nullptr, 0);
    }
    // Members are destroyed in reverse order, so send goes first and open, whose handle the others
    // were given, goes last.
    std::unique_ptr<TclInternetOpenAction> open;
    std::unique_ptr<TclConnectAction> connect;
    std::unique_ptr<TclHttpOpenRequestAction> request;
    std::unique_ptr<TclHttpSendRequestAction> send;
};
