#include "inet/clInternetConnection.h"

#include "inet/clDCUtils.h"
#include "inet/clDispatchingWait.h"
#include "inet/clInternetActions.h"
#include "requestActions.h"
#include "runOnWorker.h"
#include "support/localHttpServer.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// In milliseconds. It is for firings that are expected to time out, so it also sets how long those
// tests take; firings that should succeed use generousLimit or -1, which sets no limit.
constexpr qint32 shortTimeOut = 300;

// Accepts connections (the kernel completes them) and never answers.
class SilentServer {
public:
    SilentServer() : FFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // The zeroed address leaves the port at 0, which lets the kernel pick a free one;
        // getsockname then writes the chosen port back into the same structure. Tests can
        // therefore run side by side without agreeing on a port number.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(FFd, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(FFd, 16) != 0 ||
            getsockname(FFd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("silent server: cannot listen on 127.0.0.1");
        FPort = ntohs(address.sin_port);
    }
    ~SilentServer() { close(FFd); }
    INTERNET_PORT port() const { return FPort; }

private:
    int FFd;
    INTERNET_PORT FPort = 0;
};

// Sends the headers and the first bytes of a body, then stalls until released.
class StallingServer {
public:
    static constexpr size_t firstBytes = 1000;

    StallingServer() {
        FServer.server().Get("/stall", [this](const httplib::Request &, httplib::Response &response) {
            // The declared length is 10 * 1000 = 10000 bytes, so after the first 1000 the client
            // still expects 9000 more and cannot take the body as complete. The provider is first
            // called with offset 0 and writes; the next call comes with offset 1000 and waits.
            // Returning false after the release ends the transfer without the rest.
            response.set_content_provider(firstBytes * 10, "application/octet-stream",
                                          [this](size_t AOffset, size_t, httplib::DataSink &ASink) {
                                              if (AOffset == 0)
                                                  return ASink.write(std::string(firstBytes, 'x').data(),
                                                                     firstBytes);
                                              std::unique_lock lock(FLock);
                                              FReleased.wait(lock, [this] { return FRelease; });
                                              return false;
                                          });
        });
        FServer.start();
    }
    // This body runs before any member is destroyed, so a provider still waiting on FReleased is
    // let go before FServer is taken down. The flag is set under FLock so that a provider between
    // its check and its wait cannot miss the notification.
    ~StallingServer() {
        {
            std::lock_guard lock(FLock);
            FRelease = true;
        }
        FReleased.notify_all();
    }
    INTERNET_PORT port() const { return static_cast<INTERNET_PORT>(FServer.port()); }

private:
    std::mutex FLock;
    std::condition_variable FReleased;
    bool FRelease = false;
    LocalHttpServer FServer; // last: stopped before the release state goes
};

// An action whose call is a given function; it notes how many calls the worker thread had run.
class ScriptedAction : public TclInternetAction {
public:
    // ACall may be empty, in which case a firing only records its thread. ADestroyed, when given,
    // must point to a flag that outlives the action, since the destructor writes through it.
    ScriptedAction(TclInternetConnection *AOwner, std::function<void()> ACall = {},
                   bool *ADestroyed = nullptr)
        : TclInternetAction(AOwner, nullptr), FCall(std::move(ACall)), FDestroyed(ADestroyed) {}
    ~ScriptedAction() override {
        if (FDestroyed)
            *FDestroyed = true;
    }
    int callsOnItsWorker() const { return FCallsOnItsWorker; }
    std::thread::id executedOn() const { return FExecutedOn; }

protected:
    void Execute() override {
        // The counter belongs to the thread, not to the action: it goes on counting across
        // different ScriptedActions that run on the same worker. A value of 2 after two firings
        // thus shows that one thread ran both.
        thread_local int callsOnThisThread = 0;
        FCallsOnItsWorker = ++callsOnThisThread;
        FExecutedOn = std::this_thread::get_id();
        // The call comes last, so the count and the thread id are already recorded if it throws.
        if (FCall)
            FCall();
    }

private:
    std::function<void()> FCall;
    bool *FDestroyed;
    int FCallsOnItsWorker = 0;
    std::thread::id FExecutedOn;
};

// Needs a living QCoreApplication, whose thread counts as the main one.
bool onMainThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

TEST(TclInternetConnectionTest, theWorkerIsMadeOnTheFirstFiringAndKeptForTheNextConnectionAfterClose) {
    TclInternetConnection connection;
    bool firstDestroyed = false;
    // Made with new because Close deletes it. Nothing may touch first after the Close below, which
    // is why its worker's id is copied out beforehand and its end is seen through firstDestroyed.
    auto *first = new ScriptedAction(&connection, {}, &firstDestroyed);
    EXPECT_TRUE(first->FireAction(-1, false));
    EXPECT_TRUE(first->FireAction(-1, false));
    EXPECT_EQ(first->callsOnItsWorker(), 2);
    const std::thread::id worker = first->executedOn();
    EXPECT_NE(worker, std::this_thread::get_id());

    // Close stops every worker; the kept worker must not carry that stop to its next firing.
    connection.Close();
    EXPECT_TRUE(firstDestroyed) << "Close deletes the registered actions";
    ScriptedAction second(&connection);
    EXPECT_TRUE(second.FireAction(-1, false));
    EXPECT_EQ(second.executedOn(), worker) << "the worker of the closed connection serves again";
    // The first connection still exists and has its worker in use, so no particular thread is
    // expected for this one, only that it is not the calling thread.
    TclInternetConnection another;
    ScriptedAction third(&another);
    EXPECT_TRUE(third.FireAction(-1, false));
    EXPECT_NE(third.executedOn(), std::this_thread::get_id());
}

TEST(TclInternetConnectionTest, anExceptionEscapingTheCallIsDiscarded) {
    TclInternetConnection connection;
    ScriptedAction action(&connection, [] { throw std::runtime_error("escaped"); });
    EXPECT_TRUE(action.FireAction(-1, false));
}

TEST(TclInternetConnectionTest, anActionWithoutOwnerFailsItsAssertion) {
    // Made outside the try block: construction without an owner has to succeed, and only the
    // firing is expected to throw.
    ScriptedAction action(nullptr);
    try {
        action.FireAction(-1, true);
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error &error) {
        EXPECT_STREQ(error.what(), "Assertion failure");
    }
}

TEST(TclInternetConnectionTest, eventsRunOnTheCreatingThreadInOrder) {
    TclInternetConnection connection;
    std::vector<std::string> events;
    bool allOnMain = true;
    // Builds one handler per event name. AName is captured by value because the parameter is gone
    // once record returns, while the list and the flag are captured by reference and shared by all
    // four handlers. They need no lock as long as the handlers run on the main thread, which is
    // what allOnMain checks.
    const auto record = [&](const char *AName) {
        return [&, AName](TclInternetConnection *ASender, TclInternetAction *) {
            events.push_back(AName);
            allOnMain = allOnMain && ASender == &connection && onMainThread();
        };
    };
    connection.OnActionAdded = record("added");
    connection.OnBeforeFireAction = record("before");
    connection.OnAfterFireAction = record("after");
    connection.OnActionRemoved = record("removed");
    // The action is made, fired and destroyed inside the lambda, so each of the four events is
    // caused by a thread other than the one that made the connection.
    runOnWorker([&] {
        ScriptedAction action(&connection);
        action.FireAction(-1, false);
    });
    EXPECT_EQ(events, (std::vector<std::string>{"added", "before", "after", "removed"}));
    EXPECT_TRUE(allOnMain);
}

TEST(TclInternetConnectionTest, aFailingBeforeFireHandlerStopsTheFiring) {
    TclInternetConnection connection;
    connection.OnBeforeFireAction = [](TclInternetConnection *, TclInternetAction *) {
        throw EclInternetError("refused", 1);
    };
    bool called = false;
    ScriptedAction action(&connection, [&] { called = true; });
    EXPECT_THROW(action.FireAction(-1, false), EclInternetError);
    EXPECT_FALSE(called);
}

TEST(TclInternetConnectionTest, aConnectionBeingDestroyedRaisesNoEvent) {
    // Declared outside the inner block because the handler refers to it while the connection is
    // being destroyed.
    int removed = 0;
    {
        TclInternetConnection connection;
        connection.OnActionRemoved = [&](TclInternetConnection *, TclInternetAction *) { ++removed; };
        // Left registered on purpose, so that the connection still has an action to deal with when
        // it ends.
        new ScriptedAction(&connection);
    }
    EXPECT_EQ(removed, 0);
}

TEST(TclInternetConnectionTest, actionsAreFoundByClassAndByResource) {
    TclInternetConnection connection;
    ScriptedAction plain(&connection);
    EXPECT_EQ(connection.GetActionByClass<TclInternetResourceAction>(), nullptr);
    TclInternetOpenAction open(&connection, "test", INTERNET_OPEN_TYPE_DIRECT, "  ", "", 0);
    ASSERT_TRUE(open.FireAction(-1, false));
    TclConnectAction connect(&connection, open.hResource(), "127.0.0.1", 80, "", "", INTERNET_SERVICE_HTTP,
                             0);
    ASSERT_TRUE(connect.FireAction(generousLimit, false));

    // The class lookup accepts derived classes and is expected to give the earliest match. All
    // three actions are TclInternetActions, so the base class finds plain, which was made first;
    // TclInternetResourceAction skips plain and finds open.
    EXPECT_EQ(connection.GetActionByClass<TclInternetAction>(), &plain);
    EXPECT_EQ(connection.GetActionByClass<TclInternetResourceAction>(), &open);
    EXPECT_EQ(connection.GetActionByClass<TclConnectAction>(), &connect);
    EXPECT_EQ(connection.GetActionByClass<TclFtpOpenFileAction>(), nullptr);
    EXPECT_EQ(connection.FindActionByResource(connect.hResource()), &connect);
    EXPECT_EQ(connection.FindActionByResource(nullptr), nullptr);
}

TEST(TclInternetConnectionTest, aCallThatNeverReturnsTimesOutAndIsCutShort) {
    SilentServer server;
    TclInternetConnection connection;
    int afterFire = 0;
    RequestActions actions(connection, server.port(), "/");
    // Set only after the actions are built, so that firings done while building them are not
    // counted and afterFire speaks for the send alone.
    connection.OnAfterFireAction = [&](TclInternetConnection *, TclInternetAction *) { ++afterFire; };

    const auto started = std::chrono::steady_clock::now();
    try {
        // The time-out is expected as an exception although the second argument is true. That
        // differs from a firing cut short by Terminate, which returns false with that argument.
        actions.send->FireAction(shortTimeOut, true);
        ADD_FAILURE() << "no time-out";
    } catch (const EclTimeoutInternetError &error) {
        EXPECT_STREQ(error.what(), "Request timeout");
        EXPECT_EQ(error.ErrorCode(), 258);
    }
    // Only the lower bound is checked: the firing must not give up before its 300 ms, but a loaded
    // machine may take longer without failing the test.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(shortTimeOut));
    EXPECT_EQ(afterFire, 0);
    // The abort closed the internet handle, which the open action no longer owns.
    EXPECT_EQ(actions.send->Internet(), nullptr);
    EXPECT_EQ(actions.open->hResource(), nullptr);
}

TEST(TclInternetConnectionTest, terminateOnAnIdleConnectionCutsTheNextFiringShort) {
    SilentServer server;
    TclInternetConnection connection;
    RequestActions actions(connection, server.port(), "/");
    // Building the actions has already fired on this connection, so it has a worker on which the
    // stop can latch. The next test covers a connection that has none yet.
    connection.Terminate();
    // Without the latched terminate this would wait for ever.
    EXPECT_FALSE(actions.send->FireAction(-1, true));
    EXPECT_NE(actions.send->ErrorCode(), 0);
    EXPECT_EQ(actions.send->ErrorText(), EclInternetError::GetLastErrorText(actions.send->ErrorCode()));
}

TEST(TclInternetConnectionTest, terminateBeforeTheFirstFiringDoesNothing) {
    SilentServer server;
    TclInternetConnection connection;
    connection.Terminate();
    // Handles made without the connection, so that the first firing is the one that would be cut short.
    HINTERNET session = InternetOpen("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET connect =
        InternetConnect(session, "127.0.0.1", server.port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET request =
        HttpOpenRequest(connect, "GET", "/", nullptr, nullptr, nullptr, INTERNET_FLAG_RELOAD, 0);
    TclHttpSendRequestAction send(&connection, session, request, "", nullptr, 0);
    // The exception is the proof: had the early Terminate been kept, this firing would return
    // false at once, as in the test above, and not run into its 300 ms limit.
    EXPECT_THROW(send.FireAction(shortTimeOut, true), EclTimeoutInternetError);
    // Only the request and the connect handle are closed here. The session was passed to the
    // action as its internet handle, and the abort after a time-out closes that one.
    InternetCloseHandle(request);
    InternetCloseHandle(connect);
}

TEST(TclInternetConnectionTest, terminateDuringAPendingReadGivesTheReadsOwnFailure) {
    StallingServer server;
    TclInternetConnection connection;
    RequestActions actions(connection, server.port(), "/stall");
    ASSERT_TRUE(actions.send->FireAction(generousLimit, false));
    char buffer[8192];
    TclInternetReadFileAction read(&connection, actions.open->hResource(), actions.request->hResource(),
                                   buffer);
    read.SetdwNumberOfBytesToRead(sizeof buffer);
    // A first read that brings data shows that the body has begun, so the failure seen later comes
    // from a read and not from the sending of the request.
    ASSERT_TRUE(read.FireAction(generousLimit, false));
    ASSERT_GT(read.lpdwNumberOfBytesRead(), 0u);

    std::atomic<bool> firing = false;
    // Written by the reader thread and looked at only after the join, so it needs no lock. It
    // stays empty if the loop ends normally, by a firing that returns false or reads 0 bytes, and
    // the assertion after the join then fails.
    std::exception_ptr failure;
    std::thread reader([&] {
        firing = true;
        try {
            // Reads until the server stalls, then waits without limit.
            while (read.FireAction(-1, false) && read.lpdwNumberOfBytesRead() > 0) {
            }
        } catch (...) {
            failure = std::current_exception();
        }
    });
    while (!firing)
        std::this_thread::yield();
    connection.Terminate();
    reader.join();
    ASSERT_TRUE(failure);
    // The time-out clause is tried before the EclInternetError clause, so a time-out fails the
    // test instead of being checked as an ordinary error. For the expected error, the code in the
    // exception must match the one the action keeps.
    try {
        std::rethrow_exception(failure);
    } catch (const EclTimeoutInternetError &) {
        ADD_FAILURE() << "a terminated read is no time-out";
    } catch (const EclInternetError &error) {
        EXPECT_EQ(error.ErrorCode(), read.ErrorCode());
        EXPECT_NE(error.ErrorCode(), 0);
    }
}

TEST(TclInternetConnectionTest, statusNotificationsReachTheCreatingThreadWithTheirAction) {
    LocalHttpServer server;
    server.server().Get("/", [](const httplib::Request &, httplib::Response &response) {
        response.set_content("hello", "text/plain");
    });
    server.start();
    TclInternetConnection connection;
    std::vector<std::pair<qint32, TclInternetAction *>> notifications;
    bool allOnMain = true;
    connection.OnStatusCallback = [&](TclInternetConnection *, TclInternetAction *AAction, qint32 AStatus,
                                      void *, qint32) {
        notifications.emplace_back(AStatus, AAction);
        allOnMain = allOnMain && onMainThread();
    };
    // Holds the address for comparison only. The action is destroyed with the lambda below, so the
    // pointer must not be dereferenced after runOnWorker.
    TclInternetAction *request = nullptr;
    runOnWorker([&] {
        RequestActions actions(connection, static_cast<INTERNET_PORT>(server.port()), "/");
        request = actions.request.get();
        actions.send->FireAction(generousLimit, false);
    });
    EXPECT_TRUE(allOnMain);
    // The notification is expected with the request action, although it is the send action that is
    // being fired: what counts is the action that owns the handle being reported on.
    const auto sending = std::find(notifications.begin(), notifications.end(),
                                   std::make_pair(qint32(INTERNET_STATUS_SENDING_REQUEST), request));
    EXPECT_NE(sending, notifications.end());
}

TEST(TclInternetConnectionTest, statusNotificationsOfTheWorkerAndOfAnAbortOnTheFiringThreadAllArrive) {
    SilentServer server;
    TclInternetConnection connection;
    std::vector<qint32> statuses;
    bool allOnMain = true;
    connection.OnStatusCallback = [&](TclInternetConnection *, TclInternetAction *, qint32 AStatus, void *,
                                      qint32) {
        statuses.push_back(AStatus);
        allOnMain = allOnMain && onMainThread();
    };
    bool timedOut = false;
    runOnWorker([&] {
        RequestActions actions(connection, server.port(), "/");
        // The worker reports the sending from inside the call; the time-out's abort then reports the
        // closing of the handles from this thread, while the worker may still be reporting.
        try {
            actions.send->FireAction(shortTimeOut, false);
        } catch (const EclTimeoutInternetError &) {
            timedOut = true;
        }
    });
    EXPECT_TRUE(timedOut);
    EXPECT_TRUE(allOnMain);
    // Checks only that both statuses arrived, not their order or number, because the worker and
    // the firing thread may report at the same time.
    for (const qint32 status : {INTERNET_STATUS_SENDING_REQUEST, INTERNET_STATUS_HANDLE_CLOSING})
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), static_cast<qint32>(status)), statuses.end())
            << status;
}

TEST(TclInternetConnectionTest, aTerminateRacingCloseLeavesNoStopForTheNextFiring) {
    TclInternetConnection connection;
    int afterFire = 0;
    connection.OnAfterFireAction = [&](TclInternetConnection *, TclInternetAction *) { ++afterFire; };
    constexpr int rounds = 200;
    for (int round = 0; round < rounds; ++round) {
        // Close deletes the actions still registered.
        (new ScriptedAction(&connection))->FireAction(generousLimit, false);
        // The terminator calls Terminate in a loop until Close has returned, so that over 200
        // rounds the calls can fall before, inside and just after Close.
        std::atomic<bool> closed = false;
        std::thread terminator([&] {
            while (!closed)
                connection.Terminate();
        });
        connection.Close();
        closed = true;
        // The join must come before the next round. A Terminate still running then could stop the
        // next firing rightfully, and the count would no longer show whether a stop was left over
        // from Close.
        terminator.join();
    }
    // A stop latched for the new worker would cut a firing short, and a cut-short firing raises no event.
    EXPECT_EQ(afterFire, rounds);
}

namespace {

// Answers GET / with its own text, but only once AWaitingRequests requests wait at once (or the limit has
// passed): a test that gets every answer has fired that many calls on one connection at the same time.
class GatheringServer {
public:
    // AWaiting is kept by reference and may be shared by several servers, so it must outlive each
    // of them. AWaitingRequests is compared with the total over all servers that share the
    // counter.
    GatheringServer(std::string ABody, std::atomic<int> &AWaiting, int AWaitingRequests)
        : FBody(std::move(ABody)) {
        FServer.server().Get("/", [this, &AWaiting, AWaitingRequests](const httplib::Request &,
                                                                      httplib::Response &AResponse) {
            // The counter only goes up, so a handler that polls late still sees the full number
            // even when others have already answered. If a request is missing, the time limit ends
            // the wait and gathered stays false, which gives a failed expectation instead of a
            // hang.
            ++AWaiting;
            const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(generousLimit);
            while (AWaiting.load() < AWaitingRequests && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            gathered = gathered || AWaiting.load() >= AWaitingRequests;
            AResponse.set_content(FBody, "text/plain");
        });
        FServer.start();
    }
    INTERNET_PORT port() const { return static_cast<INTERNET_PORT>(FServer.port()); }
    std::atomic<bool> gathered = false;

private:
    std::string FBody;
    // Declared last so that it is destroyed first, while FBody and gathered, which its handler
    // uses, still exist.
    LocalHttpServer FServer;
};

// Reads until a firing yields 0 bytes, which marks the end of the body. For the 12 bytes of "first
// server", one or more reads bring the text and a further one brings 0. Failures leave as
// exceptions because the firings pass false, and what was read so far is then lost. The open and
// request actions must stay alive throughout, as the read uses their handles.
std::string readWholeBody(TclInternetConnection &AConnection, RequestActions &AActions) {
    char buffer[4096];
    TclInternetReadFileAction read(&AConnection, AActions.open->hResource(), AActions.request->hResource(),
                                   buffer);
    std::string body;
    for (;;) {
        read.SetdwNumberOfBytesToRead(sizeof buffer);
        read.FireAction(generousLimit, false);
        if (read.lpdwNumberOfBytesRead() == 0)
            return body;
        body.append(buffer, read.lpdwNumberOfBytesRead());
    }
}

} // namespace

TEST(TclInternetConnectionSharedTest, severalThreadsFireAtOnceAgainstTwoServers) {
    constexpr int threadCount = 4;
    // Both servers count into this one variable. Each gets only two of the four requests, so a
    // counter of its own would never reach threadCount. It is declared before them because they
    // keep a reference to it.
    std::atomic<int> waiting = 0;
    GatheringServer first("first server", waiting, threadCount);
    GatheringServer second("second server", waiting, threadCount);
    TclInternetConnection connection;
    // Sized in advance so that each thread writes its own element without a lock; the elements are
    // compared only after the joins.
    std::vector<std::string> bodies(threadCount);
    std::vector<std::thread> threads;
    for (int index = 0; index < threadCount; ++index)
        threads.emplace_back([&, index] {
            // Even indexes go to the first server and odd ones to the second, so threads 0 and 2
            // must read "first server" and threads 1 and 3 "second server". An answer that reached
            // the wrong thread shows up as the wrong text.
            RequestActions actions(connection, (index % 2 ? second : first).port(), "/");
            actions.send->FireAction(generousLimit, false);
            bodies[index] = readWholeBody(connection, actions);
        });
    for (std::thread &thread : threads)
        thread.join();

    EXPECT_TRUE(first.gathered && second.gathered) << "the sends did not wait at the same time";
    for (int index = 0; index < threadCount; ++index)
        EXPECT_EQ(bodies[index], index % 2 ? "second server" : "first server") << index;
}

TEST(TclInternetConnectionSharedTest, aTerminateForOneThreadLeavesTheOthersFiringAlone) {
    StallingServer stalling;
    std::mutex lock;
    std::condition_variable changed;
    bool answerEntered = false;
    bool answerReleased = false;
    // Declared after the lock, the condition and the flags its handler refers to, so that it is
    // destroyed before them.
    LocalHttpServer held;
    held.server().Get("/", [&](const httplib::Request &, httplib::Response &AResponse) {
        std::unique_lock guard(lock);
        answerEntered = true;
        changed.notify_all();
        changed.wait(guard, [&] { return answerReleased; });
        AResponse.set_content("held answer", "text/plain");
    });
    held.start();
    TclInternetConnection connection;

    std::exception_ptr stoppedFailure;
    std::atomic<bool> stoppedSent = false;
    std::thread stopped([&] {
        try {
            RequestActions actions(connection, stalling.port(), "/stall");
            actions.send->FireAction(generousLimit, false);
            // From here on the thread has its worker, on which a stop for it latches.
            stoppedSent = true;
            (void)readWholeBody(connection, actions); // waits on the stall until cut short
        } catch (...) {
            stoppedFailure = std::current_exception();
        }
    });
    std::string heldBody;
    std::thread other([&] {
        RequestActions actions(connection, static_cast<INTERNET_PORT>(held.port()), "/");
        actions.send->FireAction(generousLimit, false);
        heldBody = readWholeBody(connection, actions);
    });
    {
        // Waits until the server has entered the handler for the other thread. Only then is that
        // thread's send known to be pending, so that the Terminate below could harm it if it
        // reached too far.
        std::unique_lock guard(lock);
        ASSERT_TRUE(
            changed.wait_for(guard, std::chrono::milliseconds(generousLimit), [&] { return answerEntered; }));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(generousLimit);
    while (!stoppedSent && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // The other thread's send is pending now; the stop is latched for the stalling thread if its read is not.
    connection.Terminate(stopped.get_id());
    // Joined before the held answer is released: the stopped thread has to end while the other one
    // is still waiting. If the stop were lost, the read would run into generousLimit and be
    // reported below as a time-out.
    stopped.join();
    {
        std::lock_guard guard(lock);
        answerReleased = true;
    }
    changed.notify_all();
    other.join();

    ASSERT_TRUE(stoppedFailure);
    try {
        std::rethrow_exception(stoppedFailure);
    } catch (const EclTimeoutInternetError &) {
        ADD_FAILURE() << "a terminated read is no time-out";
    } catch (const EclInternetError &error) {
        EXPECT_NE(error.ErrorCode(), 0);
    }
    EXPECT_EQ(heldBody, "held answer");
}

TEST(TclInternetConnectionSharedTest, onlyAReturnedActionOfTheAskedKeyAndClassIsHandedOutOnce) {
    TclInternetConnection connection;
    TclInternetOpenAction open(&connection, "test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
    ScriptedAction plain(&connection);
    const QString key = QStringLiteral("server A");
    // An action becomes available only through ReturnAction. Until then it belongs to whoever made
    // it, even though it is registered with the connection.
    EXPECT_EQ(connection.TakeActionByClass<TclInternetOpenAction>(key), nullptr) << "in use by its creator";

    connection.ReturnAction(&open, key);
    connection.ReturnAction(&plain, key);
    EXPECT_EQ(connection.TakeActionByClass<TclInternetOpenAction>(QStringLiteral("server B")), nullptr);
    EXPECT_EQ(connection.TakeActionByClass<TclConnectAction>(key), nullptr);
    TclInternetOpenAction *takenElsewhere = nullptr;
    // Taken from a thread that did not return it: what is kept is bound to the key and the class,
    // not to the returning thread.
    std::thread other([&] { takenElsewhere = connection.TakeActionByClass<TclInternetOpenAction>(key); });
    other.join();
    EXPECT_EQ(takenElsewhere, &open);
    EXPECT_EQ(connection.TakeActionByClass<TclInternetOpenAction>(key), nullptr)
        << "taken by the other thread";
    // open is a TclInternetAction too, but it has been taken, so plain is the only one left that
    // matches.
    EXPECT_EQ(connection.TakeActionByClass<TclInternetAction>(key), &plain);
}

TEST(TclInternetConnectionSharedTest, aKeptConnectionServesTheNextRunOfTheSameThreadAndServer) {
    LocalHttpServer server;
    server.server().Get("/", [](const httplib::Request &, httplib::Response &AResponse) {
        AResponse.set_content("kept", "text/plain");
    });
    server.start();
    TclInternetConnection connection;
    const QString key = QStringLiteral("127.0.0.1:%1").arg(server.port());
    // One complete request as a transfer would make it: take the kept open and connect actions or
    // make them, send a request, then return the two. The addresses returned let the caller see
    // whether both runs used the same actions.
    auto run = [&] {
        auto *open = connection.TakeActionByClass<TclInternetOpenAction>(key);
        auto *connect = connection.TakeActionByClass<TclConnectAction>(key);
        // Testing open alone is enough because open and connect are returned together under the
        // same key, so either both are found or neither is.
        if (!open) {
            open = new TclInternetOpenAction(&connection, "test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
            open->FireAction(-1, false);
            connect = new TclConnectAction(&connection, open->hResource(), "127.0.0.1",
                                           static_cast<INTERNET_PORT>(server.port()), "", "",
                                           INTERNET_SERVICE_HTTP, 0);
            connect->FireAction(generousLimit, false);
        }
        // The request and the send live on the stack and end with each run; only open and connect
        // outlast it, which is why ReturnAction is called for those two.
        TclHttpOpenRequestAction request(&connection, open->hResource(), connect->hResource(), "GET", "/", "",
                                         "", nullptr, INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION);
        request.FireAction(generousLimit, false);
        TclHttpSendRequestAction send(&connection, open->hResource(), request.hResource(), "", nullptr, 0);
        send.FireAction(generousLimit, false);
        connection.ReturnAction(open, key);
        connection.ReturnAction(connect, key);
        return std::make_pair(open, connect);
    };
    // Raised on this thread while the firing thread waits for it.
    int actionsMade = 0;
    connection.OnActionAdded = [&](TclInternetConnection *, TclInternetAction *) { ++actionsMade; };
    int madeBySecondRun = 0;
    runOnWorker([&] {
        const auto first = run();
        // The first run makes four actions: open, connect, request and send. The second may add
        // only its request and send, so the count goes from 4 to 6 and the difference is 2.
        const int madeByFirstRun = actionsMade;
        EXPECT_EQ(run(), first) << "the second run of the thread reuses the kept actions";
        madeBySecondRun = actionsMade - madeByFirstRun;
    });
    EXPECT_EQ(madeBySecondRun, 2) << "a request and a send, no open or connect";
}

namespace {

struct WorkerNiceCase {
    const char *name;
    // One connection for every thread, each leaving its worker to the next; else a connection each, whose
    // worker waits in the pool for the next connection.
    bool sharedConnection;
};

class TclInternetConnectionWorkerNiceTest : public ::testing::TestWithParam<WorkerNiceCase> {};

// Linux keeps the nice value per thread, and PRIO_PROCESS with a thread id reads that thread's own
// value. Called inside an action it therefore gives the worker's value, not that of the firing
// thread.
int niceOfThisThread() {
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

} // namespace

// A transfer thread of a lower priority runs at a higher nice value; the worker that served it must not carry
// that to the next thread it serves, nor a worker made at normal priority serve the lower one at normal.
TEST_P(TclInternetConnectionWorkerNiceTest, theWorkerRunsEachThreadsCallsAtThatThreadsNiceValue) {
    // All expectations are relative to this value, so the test also works when the whole process
    // was started at another priority.
    const int base = niceOfThisThread();
    std::optional<TclInternetConnection> shared;
    if (GetParam().sharedConnection)
        shared.emplace();
    // The order covers each kind of change: from 1 to 0 a worker must not stay at the raised
    // value, from 0 to 1 it must not stay at the normal one, and the closing 0, 0 repeats a value.
    // With a base of 0 the workers must report 1, 0, 1, 0, 0.
    for (const int step : {1, 0, 1, 0, 0}) {
        // Nice values span only 40 steps, so base - 100 cannot be a real one. If the action's call
        // does not run, the comparison below fails instead of matching by chance.
        int workerNice = base - 100;
        runOnWorker([&] {
            // Raising a thread's own nice value needs no privilege.
            ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), base + step), 0);
            std::optional<TclInternetConnection> own;
            // Without a shared connection a new one is made inside the lambda and ends with it, so
            // the next round starts with another connection.
            TclInternetConnection &connection = shared ? *shared : own.emplace();
            {
                ScriptedAction action(&connection, [&workerNice] { workerNice = niceOfThisThread(); });
                EXPECT_TRUE(action.FireAction(-1, false));
            }
            // Called on the firing thread itself, after its action has been destroyed at the end
            // of the inner block. With the shared connection this is what leaves the worker to the
            // thread of the next round.
            connection.DetachFiringThread();
        });
        EXPECT_EQ(workerNice, base + step) << "for a thread at " << base + step;
    }
}

// The names become part of the test names, for which GoogleTest accepts only letters, digits and
// underscores and which must differ from each other.
INSTANTIATE_TEST_SUITE_P(Cases, TclInternetConnectionWorkerNiceTest,
                         ::testing::Values(WorkerNiceCase{"SharedConnection", true},
                                           WorkerNiceCase{"ConnectionPerThread", false}),
                         [](const ::testing::TestParamInfo<WorkerNiceCase> &AInfo) {
                             return std::string(AInfo.param.name);
                         });
