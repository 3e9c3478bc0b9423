// The URL cache calls. This client keeps no cache: every lookup finds nothing, and no enumeration or stream
// handle is ever given out, so none is valid.

#include "clWinInet.h"

#include "clWinInetErrors_p.h"

using namespace wininet;

HANDLE FindFirstUrlCacheEntry(const char *, INTERNET_CACHE_ENTRY_INFO *) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return nullptr;
}

bool FindNextUrlCacheEntry(HANDLE, INTERNET_CACHE_ENTRY_INFO *) {
    return fail(ERROR_INVALID_HANDLE);
}

bool FindCloseUrlCache(HANDLE) {
    return fail(ERROR_INVALID_HANDLE);
}

bool GetUrlCacheEntryInfo(const char *, INTERNET_CACHE_ENTRY_INFO *) {
    return fail(ERROR_FILE_NOT_FOUND);
}

HANDLE RetrieveUrlCacheEntryStream(const char *, INTERNET_CACHE_ENTRY_INFO *, bool) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

bool ReadUrlCacheEntryStream(HANDLE, quint32, void *, quint32 *) {
    return fail(ERROR_INVALID_HANDLE);
}

bool UnlockUrlCacheEntryStream(HANDLE) {
    return fail(ERROR_INVALID_HANDLE);
}
