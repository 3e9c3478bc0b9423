#include "clWinInetHandles_p.h"
#include "clWinInetText_p.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace wininet {

namespace {

// Guards the table only: lookups, entries and removals. Never held while a call runs or a callback is made.
// Shared by the look-ups, which every call of every thread makes (a read of a data block among them), and
// taken alone by the rare adding and removing: the readers never make each other sleep.
// Both live as long as the process and are never destroyed: a transfer thread that ends on its own may
// still close its handles while the process exits.
std::shared_mutex &tableLock = *new std::shared_mutex();
std::unordered_map<HINTERNET, std::shared_ptr<Handle>> &table =
    *new std::unordered_map<HINTERNET, std::shared_ptr<Handle>>();
quintptr nextValue = 0x100;

std::vector<std::string> splitList(const char *AText, const char *ASeparators) {
    std::vector<std::string> items;
    if (!AText)
        return items;
    const std::string text(AText);
    size_t begin = 0;
    while ((begin = text.find_first_not_of(ASeparators, begin)) != std::string::npos) {
        const size_t end = std::min(text.find_first_of(ASeparators, begin), text.size());
        items.push_back(text.substr(begin, end - begin));
        begin = end;
    }
    return items;
}

// "scheme=scheme://host:port" or "host:port"; the scheme inside the value only repeats the entry's.
ProxyEntry parseProxyEntry(const std::string &AEntry) {
    ProxyEntry entry;
    std::string value = AEntry;
    const size_t equals = AEntry.find('=');
    if (equals != std::string::npos) {
        entry.scheme = lowerCase(AEntry.substr(0, equals));
        value = AEntry.substr(equals + 1);
    }
    const size_t schemeEnd = value.find("://");
    entry.hostPort = schemeEnd == std::string::npos ? value : value.substr(schemeEnd + 3);
    while (!entry.hostPort.empty() && entry.hostPort.back() == '/')
        entry.hostPort.pop_back();
    return entry;
}

std::string noProxyList(const char *ABypass) {
    std::string list;
    for (const std::string &item : splitList(ABypass, " \t;,")) {
        std::string host = item == "<local>" ? "localhost,127.0.0.1,::1" : item;
        if (host.rfind("*.", 0) == 0)
            host.erase(0, 1);
        list += (list.empty() ? "" : ",") + host;
    }
    return list;
}

int depth(const Handle &AHandle) {
    int levels = 0;
    for (const Handle *handle = AHandle.parent().get(); handle; handle = handle->parent().get())
        ++levels;
    return levels;
}

} // namespace

Handle::Handle(HandleKind AKind, std::shared_ptr<Handle> AParent, quintptr AContext)
    : FKind(AKind), FParent(std::move(AParent)), FContext(AContext) {
    if (FParent) // a derived handle reports to the callback its parent had when it was made
        FCallback.store(FParent->FCallback.load());
}

bool Handle::isDescendantOf(const Handle *AAncestor) const {
    for (const Handle *handle = this; handle; handle = handle->FParent.get())
        if (handle == AAncestor)
            return true;
    return false;
}

INTERNET_STATUS_CALLBACK Handle::setCallback(INTERNET_STATUS_CALLBACK ACallback) {
    return FCallback.exchange(ACallback);
}

void Handle::notify(quint32 AStatus, const void *AInfo, quint32 AInfoLength) {
    const INTERNET_STATUS_CALLBACK callback = FCallback.load(std::memory_order_relaxed);
    if (callback && callback != INTERNET_INVALID_STATUS_CALLBACK)
        callback(FValue, FContext, AStatus, const_cast<void *>(AInfo), AInfoLength);
}

HINTERNET HandleTable::add(const std::shared_ptr<Handle> &AHandle) {
    std::lock_guard lock(tableLock);
    if (AHandle->FParent && AHandle->FParent->isClosed()) {
        SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
        return nullptr;
    }
    AHandle->FValue = reinterpret_cast<HINTERNET>(nextValue++);
    table.emplace(AHandle->FValue, AHandle);
    return AHandle->FValue;
}

std::shared_ptr<Handle> HandleTable::find(HINTERNET AValue) {
    {
        std::shared_lock lock(tableLock);
        const auto found = table.find(AValue);
        if (found != table.end())
            return found->second;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

std::vector<std::shared_ptr<Handle>> HandleTable::remove(HINTERNET AValue) {
    std::vector<std::shared_ptr<Handle>> removed;
    {
        std::lock_guard lock(tableLock);
        const auto found = table.find(AValue);
        if (found == table.end())
            return removed;
        const Handle *root = found->second.get();
        for (auto entry = table.begin(); entry != table.end();) {
            if (entry->second->isDescendantOf(root)) {
                entry->second->FClosed.store(true, std::memory_order_release);
                removed.push_back(std::move(entry->second));
                entry = table.erase(entry);
            } else {
                ++entry;
            }
        }
    }
    // Parents before children: the closing reports follow this order.
    std::stable_sort(removed.begin(), removed.end(),
                     [](const auto &a, const auto &b) { return depth(*a) < depth(*b); });
    for (const auto &handle : removed)
        handle->wake();
    return removed;
}

Session::Session(std::string AAgent, quint32 AAccessType, const char *AProxy, const char *ABypass)
    : Handle(hkSession, nullptr, 0), FAgent(std::move(AAgent)), FAccessType(AAccessType),
      FNoProxy(noProxyList(ABypass)) {
    for (const std::string &entry : splitList(AProxy, " \t;"))
        FProxies.push_back(parseProxyEntry(entry));
}

void Session::applyProxy(void *AEasy, const std::string &AScheme) const {
    if (FAccessType == INTERNET_OPEN_TYPE_PRECONFIG)
        return; // libcurl reads http_proxy, https_proxy and no_proxy itself
    const ProxyEntry *chosen = nullptr;
    if (FAccessType == INTERNET_OPEN_TYPE_PROXY) {
        for (const ProxyEntry &entry : FProxies)
            if (entry.scheme == AScheme || (entry.scheme.empty() && !chosen))
                chosen = &entry;
    }
    if (!chosen) {
        curl_easy_setopt(AEasy, CURLOPT_PROXY, "");
        return;
    }
    // The proxy is spoken to in plain HTTP whatever the scheme of the entry; TLS and FTP go through a tunnel.
    curl_easy_setopt(AEasy, CURLOPT_PROXY, ("http://" + chosen->hostPort).c_str());
    curl_easy_setopt(AEasy, CURLOPT_NOPROXY, FNoProxy.c_str());
    if (AScheme != "http")
        curl_easy_setopt(AEasy, CURLOPT_HTTPPROXYTUNNEL, 1L);
}

std::string Session::describe() const {
    std::string text = FAgent + '\n' + std::to_string(FAccessType) + '\n' + FNoProxy;
    for (const ProxyEntry &entry : FProxies)
        text += '\n' + entry.scheme + '=' + entry.hostPort;
    return text;
}

Connection::Connection(std::shared_ptr<Handle> ASession, std::string AHost, INTERNET_PORT APort,
                       std::string AUser, std::string APassword, quint32 AService, quint32 AFlags,
                       quintptr AContext)
    : Handle(hkConnection, std::move(ASession), AContext), FHost(std::move(AHost)), FPort(APort),
      FUser(std::move(AUser)), FPassword(std::move(APassword)), FService(AService), FFlags(AFlags) {}

std::string Connection::authority() const {
    const bool ipv6 = FHost.find(':') != std::string::npos && FHost.front() != '[';
    return (ipv6 ? "[" + FHost + "]" : FHost) + ":" + std::to_string(FPort);
}

} // namespace wininet
