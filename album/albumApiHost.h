#pragma once
// Where the album API lives: the service's mobile web host, or the one override VORTLANE_API_BASE
// (scheme, host and optional port, e.g. "http://127.0.0.1:8123") used by tests and the demo.

#include <QString>

inline constexpr const char *defaultAlbumApiHost = "https://m.vortlane.com";
inline constexpr const char *albumApiOverrideVariable = "VORTLANE_API_BASE";

// "scheme://host[:port]" without a trailing slash. An override that is not such a value gives an empty
// text: a mistyped override must never send the queries, or a name lookup, to the service's host instead.
QString AlbumApiHost();
