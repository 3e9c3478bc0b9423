#pragma once
// Where the album API lives: the service's mobile web host, or the one override VORTLANE_API_BASE
// (scheme, host and optional port, e.g. "http://127.0.0.1:8123") used by tests and the demo.

#include <QString>

inline constexpr const char *defaultAlbumApiHost = "https://m.vortlane.com";

// "scheme://host[:port]" without a trailing slash. An override that is not such a value is refused with a
// warning on standard error, and the built-in host is used.
QString AlbumApiHost();
