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
        {
            std::lock_guard lock(FLock);
            if (!FIdle.empty()) {
                std::unique_ptr<T> object = std::move(FIdle.back());
                FIdle.pop_back();
                return object;
            }
        }
        return std::make_unique<T>();
    }

    // Keeps AObject for the next Take; beyond the pool's few it is destroyed here.
    void Keep(std::unique_ptr<T> AObject) {
        std::lock_guard lock(FLock);
        if (FIdle.size() < FMaxIdle)
            FIdle.push_back(std::move(AObject));
    }

private:
    const std::size_t FMaxIdle;
    // Held for a push or a pop only.
    std::mutex FLock;
    std::vector<std::unique_ptr<T>> FIdle;
};
