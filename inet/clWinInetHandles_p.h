#pragma once
// The objects behind the layer's handles and the table that maps handle values to them.
//
// A handle value is a number that is never reused, so a closed or unknown value is always recognised. The
// table holds one reference to each open object; a call in progress holds another, so closing a handle
// from another thread never frees an object under a running call. Closing a handle removes it and every
// handle derived from it from the table, marks them closed and wakes the calls pending on them.

#include "clWinInet.h"

#include <atomic>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace wininet {

enum HandleKind { hkSession, hkConnection, hkRequest, hkFtpFile, hkFtpFind, hkFtpCommand };

class Handle {
public:
    Handle(HandleKind AKind, std::shared_ptr<Handle> AParent, quintptr AContext);
    virtual ~Handle() = default;
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    HandleKind kind() const { return FKind; }
    const std::shared_ptr<Handle> &parent() const { return FParent; }
    HINTERNET value() const { return FValue; }
    quintptr context() const { return FContext; }

    bool isClosed() const { return FClosed.load(std::memory_order_acquire); }
    bool isDescendantOf(const Handle *AAncestor) const;

    INTERNET_STATUS_CALLBACK setCallback(INTERNET_STATUS_CALLBACK ACallback);
    // Reports a status to the callback, if any, on the calling thread.
    void notify(quint32 AStatus, const void *AInfo = nullptr, quint32 AInfoLength = 0);

private:
    friend class HandleTable;
    // Called by the closing thread after the handle was marked closed: wakes a call blocked on it.
    virtual void wake() {}

    const HandleKind FKind;
    const std::shared_ptr<Handle> FParent;
    const quintptr FContext;
    HINTERNET FValue = nullptr; // written once, under the table's lock, before the value is handed out
    std::atomic<bool> FClosed{false};
    std::atomic<INTERNET_STATUS_CALLBACK> FCallback{nullptr};
};

class HandleTable {
public:
    // Enters the object and returns its new value; null with ERROR_INTERNET_OPERATION_CANCELLED when its
    // parent was closed in the meantime.
    static HINTERNET add(const std::shared_ptr<Handle> &AHandle);
    // The object of an open handle; null with ERROR_INVALID_HANDLE for a closed or unknown value.
    static std::shared_ptr<Handle> find(HINTERNET AValue);
    // Removes the handle and its descendants, marks them closed and wakes their pending calls. Returns the
    // removed objects so that the caller can report their closing outside the table's lock; empty when the
    // value is not open.
    static std::vector<std::shared_ptr<Handle>> remove(HINTERNET AValue);
};

// The open handle of one of the given kinds, or null with the matching last error.
template <class T> std::shared_ptr<T> findHandle(HINTERNET AValue, std::initializer_list<HandleKind> AKinds) {
    auto found = HandleTable::find(AValue);
    if (!found)
        return nullptr;
    for (HandleKind kind : AKinds)
        if (found->kind() == kind)
            return std::static_pointer_cast<T>(std::move(found));
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
}

struct ProxyEntry {
    std::string scheme; // empty: for every scheme
    std::string hostPort;
};

class Session : public Handle {
public:
    Session(std::string AAgent, quint32 AAccessType, const char *AProxy, const char *ABypass);
    const std::string &agent() const { return FAgent; }
    // Applies the session's proxy choice to an easy handle that is to fetch a URL of the given scheme.
    void applyProxy(void *AEasy, const std::string &AScheme) const;
    // What a request under this session sends and through which proxy, in one text: two sessions of equal
    // texts send alike.
    std::string describe() const;

private:
    std::string FAgent;
    quint32 FAccessType;
    std::vector<ProxyEntry> FProxies;
    std::string FNoProxy;
};

class Connection : public Handle {
public:
    Connection(std::shared_ptr<Handle> ASession, std::string AHost, INTERNET_PORT APort, std::string AUser,
               std::string APassword, quint32 AService, quint32 AFlags, quintptr AContext);
    const Session &session() const { return static_cast<const Session &>(*parent()); }
    // "host:port", with brackets around an IPv6 address.
    std::string authority() const;
    const std::string &user() const { return FUser; }
    const std::string &password() const { return FPassword; }
    quint32 service() const { return FService; }
    bool passive() const { return FFlags & INTERNET_FLAG_PASSIVE; }

private:
    std::string FHost;
    INTERNET_PORT FPort;
    std::string FUser;
    std::string FPassword;
    quint32 FService;
    quint32 FFlags;
};

} // namespace wininet
