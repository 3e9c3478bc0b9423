// The album page reader on any reply: one that is not the page's JSON is refused with EAlbumReplyError,
// and nothing else may happen.

#include "album/albumQuery.h"

#include "fuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
    const QString reply = fuzzText(AData, ASize);
    try {
        (void)readAlbumTotalCount(reply);
    } catch (const EAlbumReplyError &) {
    }
    try {
        readAlbumTracks(reply, [](const AlbumTrack &ATrack) {
            (void)trackNumberText(0, static_cast<int>(ATrack.title.size() + ATrack.playUrl.size()) + 1);
        });
    } catch (const EAlbumReplyError &) {
    }
    return 0;
}
