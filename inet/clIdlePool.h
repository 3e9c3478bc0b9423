#pragma once
// Objects that are dear to make (a thread, libcurl handles) kept for their next user once their last one is
// done with them, up to a few; a pool lives as long as the process.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

template <class T> class TclIdlePool {
public:
    explicit TclIdlePool(std::size_t AMaxIdle) : FMaxIdle(AMaxIdle) {}

    // The object kept last, or a new one.
    std::unique_ptr<T> Take() {
        std::unique_ptr<T> object = TakeKept();
        return object ? std::move(object) : std::make_unique<T>();
    }

    // The object kept last, or none.
    std::unique_ptr<T> TakeKept() {
        std::lock_guard lock(FLock);
        if (FIdle.empty())
            return nullptr;
        std::unique_ptr<T> object = std::move(FIdle.back());
        FIdle.pop_back();
        return object;
    }

    // Keeps AObject for the next Take; beyond the pool's few it is destroyed here.
    void Keep(std::unique_ptr<T> AObject) { (void)TryKeep(std::move(AObject)); }

    // Keeps AObject for the next Take, or gives it back when the pool holds its few already.
    std::unique_ptr<T> TryKeep(std::unique_ptr<T> AObject) {
        std::lock_guard lock(FLock);
        if (FIdle.size() >= FMaxIdle)
            return AObject;
        FIdle.push_back(std::move(AObject));
        return nullptr;
    }

    std::size_t KeptCount() {
        std::lock_guard lock(FLock);
        return FIdle.size();
    }

private:
    const std::size_t FMaxIdle;
    // Held for a push or a pop only.
    std::mutex FLock;
    std::vector<std::unique_ptr<T>> FIdle;
};
