#pragma once
// The command line of vortlane-cli: "list ALBUM_ID [--json]", "get ALBUM_ID [options]", "--help",
// "--version".

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

struct TCliOptions {
    enum TCommand { cmHelp, cmVersion, cmList, cmGet };
    TCommand command = cmHelp;
    QString albumId;
    bool json = false;
    QString folder; // empty: the current directory
    int jobs = 5;
    int threads = 1;
    bool numbered = true;
    // Track numbers (from 1) as inclusive ranges; empty: every track.
    QList<std::pair<int, int>> tracks;
    bool overwrite = false;
    // Continue the unfinished file an earlier run left for a track; false: fetch it all again (into the
    // same file).
    bool continueDownloads = true;
    bool quiet = false;
    // Unset: the download engine's own values (5 tries, 5 s between them, 5 s for each network call).
    std::optional<int> tries;
    std::optional<int> retryWaitMilliseconds;
    std::optional<int> timeoutMilliseconds;

    // Whether track ANumber (from 1) was chosen.
    bool IsTrackChosen(int ANumber) const;
};

struct TCliParseResult {
    TCliOptions options;
    QString error; // empty when the arguments were understood
};

// AArguments without the program's name.
TCliParseResult ParseCliArguments(const QStringList &AArguments);
QString CliUsage();
