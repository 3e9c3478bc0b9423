/*
 * Calls the cache functions of the WinInet layer and checks each result together with the error it
 * leaves in GetLastError. The lookups by URL come first, then the calls that need a handle, run
 * from a table because all of them must fail with the same error.
 */
#include "inet/clWinInet.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// This client keeps no cache: it finds no entry for any URL and has given out no handle to use.
TEST(clWinInetCacheTest, theCacheAnswersAsAnEmptyOne) {
    INTERNET_CACHE_ENTRY_INFO entry;
    EXPECT_EQ(FindFirstUrlCacheEntry(nullptr, &entry), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_FALSE(GetUrlCacheEntryInfo("http://127.0.0.1/page.html", &entry));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RetrieveUrlCacheEntryStream("http://127.0.0.1/page.html", &entry, false), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // The address of a local is a non-null pointer that no cache call returned, so the refusal
    // cannot come from a null check alone.
    int notAHandle = 0;
    quint32 length = 8;
    char buffer[8];
    const struct {
        const char *call;
        std::function<bool()> run;
    } invalidHandleCases[] = {
        {"FindNextUrlCacheEntry", [&] { return FindNextUrlCacheEntry(&notAHandle, &entry); }},
        {"FindCloseUrlCache", [&] { return FindCloseUrlCache(&notAHandle); }},
        {"ReadUrlCacheEntryStream", [&] { return ReadUrlCacheEntryStream(&notAHandle, 0, buffer, &length); }},
        {"UnlockUrlCacheEntryStream", [&] { return UnlockUrlCacheEntryStream(&notAHandle); }},
    };
    for (const auto &testCase : invalidHandleCases) {
        SCOPED_TRACE(testCase.call);
        // Every case expects the same error, so without this reset a call that failed silently
        // would pass on the code left by the case before.
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(testCase.run());
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

} // namespace
