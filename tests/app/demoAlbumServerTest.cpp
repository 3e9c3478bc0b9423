/*
 * Checks the demo album server through a real HTTP client on the loopback address, and through the
 * bytes it hands out directly. fileBytes gives the expected content, and the HTTP replies, whole
 * or in part, are compared with it. The fixture adds its extra file, starts the server and only
 * then creates the client, which needs the port. Request counters and pages set to fail are
 * checked as well, since other tests can build on them.
 */
#include "demoAlbumServer.h"

#include <gtest/gtest.h>

namespace {

class DemoAlbumServerTest : public ::testing::Test {
protected:
    DemoAlbumServerTest() {
        demo.addFile("/audio/custom.bin", std::string(100000, 'x'), "application/octet-stream");
        demo.start();
        // The port is asked for only after the start, when the server is listening.
        client = std::make_unique<httplib::Client>("127.0.0.1", demo.port());
    }

    DemoAlbumServer demo;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(DemoAlbumServerTest, tonesAreRealDeterministicWaveFiles) {
    const std::optional<std::string> first = demo.fileBytes("/audio/6233693/1.wav");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first, demo.fileBytes("/audio/6233693/1.wav"));
    // These offsets hold for a WAVE file with the plain 16-byte format chunk: RIFF at 0, WAVE at
    // 8, the data chunk at 36 and the samples from 44 on.
    EXPECT_EQ(first->substr(0, 4), "RIFF");
    EXPECT_EQ(first->substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(first->substr(36, 4), "data");
    EXPECT_GT(first->size(), 8000u);
    EXPECT_NE(first, demo.fileBytes("/audio/6233693/2.wav"));
    EXPECT_FALSE(demo.fileBytes("/audio/6233693/7.wav")) << "track 7 is not free";
}

TEST_F(DemoAlbumServerTest, servesWholeFilesAndRangesWithTheirHeaders) {
    const std::string path = "/audio/1000003/2.wav";
    // Taken without HTTP, so it does not add to the request count checked at the end.
    const std::string bytes = *demo.fileBytes(path);
    httplib::Client &http = *client;

    const httplib::Result whole = http.Get(path.c_str());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, bytes);
    EXPECT_EQ(whole->get_header_value("Content-Length"), std::to_string(bytes.size()));
    EXPECT_EQ(whole->get_header_value("Content-Type"), "audio/wav");
    EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");
    EXPECT_EQ(whole->get_header_value("Last-Modified"), DemoAlbumServer::lastModified);

    const httplib::Result part = http.Get(path.c_str(), {{"Range", "bytes=100-199"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    // Both ends of a range count, so 100-199 is 100 bytes. The total after the slash stays the
    // size of the whole file.
    EXPECT_EQ(part->body, bytes.substr(100, 100));
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 100-199/" + std::to_string(bytes.size()));

    const httplib::Result head = http.Head(path.c_str());
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    // A HEAD reply has no body but must still name the full size.
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(bytes.size()));

    // The whole file, the range and the HEAD request each count as one.
    EXPECT_EQ(demo.fileRequests(path), 3);
    EXPECT_EQ(http.Get("/audio/none.wav")->status, 404);
}

TEST_F(DemoAlbumServerTest, addedFilesAreServedWithTheirType) {
    // A range without an end runs to the last byte: 100000 - 99990 leaves 10.
    const httplib::Result custom = client->Get("/audio/custom.bin", {{"Range", "bytes=99990-"}});
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->status, 206);
    EXPECT_EQ(custom->body, std::string(10, 'x'));
    EXPECT_EQ(custom->get_header_value("Content-Type"), "application/octet-stream");
}

TEST_F(DemoAlbumServerTest, albumPagesAnswerBadRequestsAndUnknownAlbums) {
    httplib::Client &http = *client;
    const std::string api = DemoAlbumServer::albumApiPath;
    // A page of 0, no page at all and a page size that is no number are bad requests; a
    // well-formed request for an unknown album is 404 instead.
    const std::pair<std::string, int> cases[] = {
        {api + "?albumId=6233693&page=3&pageSize=20", 200},
        {api + "?albumId=6233693&page=0&pageSize=20", 400},
        {api + "?albumId=6233693&pageSize=20", 400},
        {api + "?albumId=6233693&page=1&pageSize=x", 400},
        {api + "?albumId=404404&page=1&pageSize=20", 404},
    };
    for (const auto &[target, status] : cases) {
        const httplib::Result answer = http.Get(target.c_str());
        ASSERT_TRUE(answer) << target;
        EXPECT_EQ(answer->status, status) << target;
    }
    // Only the first case asked for page 3 of this album, so the refused requests were not counted
    // for it.
    EXPECT_EQ(demo.pageRequests("6233693", 3), 1);
    // Set after the page was served once, which shows that a running server takes up the failure.
    demo.failPage("6233693", 3);
    EXPECT_EQ(http.Get((api + "?albumId=6233693&page=3&pageSize=20").c_str())->status, 500);
}

} // namespace

namespace {

TEST_F(DemoAlbumServerTest, theSlowAlbumTricklesItsTonesAndOneTrackIsGone) {
    const std::string path = "/audio/1000004/1.wav";
    const std::string bytes = *demo.fileBytes(path);
    // A 44-byte header and 480000 bytes of samples.
    EXPECT_EQ(bytes.size(), 44u + 480000u);
    // A range near the end: a part of a download, served at the album's pace but byte for byte.
    const httplib::Result part = client->Get(path.c_str(), {{"Range", "bytes=470000-473199"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    // 470000 to 473199 inclusive makes 3200 bytes, a piece small enough to check the slow album
    // without waiting for all of it.
    EXPECT_EQ(part->body, bytes.substr(470000, 3200));
    EXPECT_EQ(client->Get("/audio/1000004/missing.wav")->status, 404);
}

} // namespace
