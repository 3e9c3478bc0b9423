/*
 * Turns the argument list into a command with its options, or into an error text for the user.
 * ParseCliArguments takes the command and the album number, then hands the same reader to
 * readOptions, which carries on where it stopped. Each value is checked against its bounds before
 * it is stored, and the first error ends the parsing. Whoever uses the result must look at the
 * error first, since options read before it stay filled in.
 */
#include "cliOptions.h"

#include "cliText.h"

#include <QRegularExpression>

namespace {

// The error messages take these limits from here, but the text in CliUsage spells them out as
// digits, so a change has to be made in both places.
constexpr int maxJobs = 100;
constexpr int maxThreads = 10;
constexpr int maxTries = 100;
constexpr int maxSeconds = 3600;

// Both bounds are inclusive. AValue is written only on success, so a refused text leaves the
// default in place; a number too large for int fails in toInt.
bool readBoundedNumber(const QString &AText, int AMin, int AMax, int &AValue) {
    bool isNumber = false;
    const int value = AText.toInt(&isNumber);
    if (!isNumber || value < AMin || value > AMax)
        return false;
    AValue = value;
    return true;
}

// Seconds, fractions allowed, as whole milliseconds from AMinMilliseconds to maxSeconds.
bool readMilliseconds(const QString &AText, int AMinMilliseconds, std::optional<int> &AValue) {
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,9}(?:\\.[0-9]{1,9})?$"));
    if (!decimal.match(AText).hasMatch())
        return false;
    const double milliseconds = AText.toDouble() * 1000;
    // The upper limit is tested first and on the unrounded value, so qRound never sees a number
    // beyond the range of int. The lower limit is tested after rounding: "0.0004" is 0.4 ms and
    // becomes 0, which is refused where the minimum is 1 and accepted where it is 0.
    if (milliseconds > maxSeconds * 1000.0 || qRound(milliseconds) < AMinMilliseconds)
        return false;
    AValue = qRound(milliseconds);
    return true;
}

// "1,3,5-9": numbers from 1, ranges ascending.
bool readTrackRanges(const QString &AText, QList<std::pair<int, int>> &ARanges) {
    // At most nine digits, so each number fits an int and the conversions below cannot overflow.
    static const QRegularExpression range(QStringLiteral("^([0-9]{1,9})(?:-([0-9]{1,9}))?$"));
    // Empty parts are kept by the split and fail the pattern, so "1,,3" and "1," are refused.
    // Blanks around a part are trimmed, so "1, 3" in one argument is accepted.
    for (const QString &part : AText.split(u',')) {
        const QRegularExpressionMatch match = range.match(part.trimmed());
        if (!match.hasMatch())
            return false;
        const int first = match.captured(1).toInt();
        // A single number becomes a range of one: "5" gives {5, 5}, while "5-9" gives {5, 9}.
        const int last = match.captured(2).isEmpty() ? first : match.captured(2).toInt();
        // Refuses track 0 and descending ranges such as "9-5".
        if (first < 1 || last < first)
            return false;
        // Appends without clearing, so a repeated --tracks adds to the earlier choice. Overlapping
        // ranges do no harm, since IsTrackChosen stops at the first that fits.
        ARanges.append({first, last});
    }
    return true;
}

bool isHelp(const QString &AArgument) {
    return AArgument == "-h" || AArgument == "--help";
}

// A cursor over the arguments that moves forward only. Check AtEnd before calling Next, which does
// not test the index itself. The list is held by reference and must outlive the reader.
class TArgumentReader {
public:
    explicit TArgumentReader(const QStringList &AArguments) : FArguments(AArguments) {}
    bool AtEnd() const { return FNext >= FArguments.size(); }
    QString Next() { return FArguments.at(FNext++); }

private:
    const QStringList &FArguments;
    qsizetype FNext = 0;
};

// Returns an empty string on success and otherwise the message for the first argument that could
// not be used. The command must already be set, because it decides which options are known.
QString readOptions(TArgumentReader &AReader, TCliOptions &AOptions) {
    while (!AReader.AtEnd()) {
        const QString argument = AReader.Next();
        // Takes the next argument as the value whatever it looks like: "-o --quiet" names a folder
        // called "--quiet". It fails only when no argument is left.
        const auto value = [&](QString &AValue) {
            if (AReader.AtEnd())
                return false;
            AValue = AReader.Next();
            return true;
        };
        QString text;
        // Only where an option may stand: the value of an option, as in "-o -h", is that option's.
        if (isHelp(argument)) {
            // Replaces the command and stops reading, so arguments after the help option are not
            // checked. A mistake before it has already been returned as an error.
            AOptions.command = TCliOptions::cmHelp;
            return QString();
        }
        // The order of these first two branches matters. "--json" is taken for list, then
        // everything else is turned away unless the command is get, so the branches below need no
        // check of their own. "get --json" matches none of them and ends in the last one.
        if (argument == "--json" && AOptions.command == TCliOptions::cmList) {
            AOptions.json = true;
        } else if (AOptions.command != TCliOptions::cmGet) {
            return Cli::tr("unknown argument \"%1\"").arg(argument);
        } else if (argument == "-o" || argument == "--output") {
            // An empty folder name is refused because an empty folder in the options stands for
            // the current directory.
            if (!value(AOptions.folder) || AOptions.folder.isEmpty())
                return Cli::tr("%1 needs a folder").arg(argument);
        } else if (argument == "-j" || argument == "--jobs") {
            if (!value(text) || !readBoundedNumber(text, 1, maxJobs, AOptions.jobs))
                return Cli::tr("%1 needs a number from 1 to %2").arg(argument).arg(maxJobs);
        } else if (argument == "-x" || argument == "--threads") {
            if (!value(text) || !readBoundedNumber(text, 1, maxThreads, AOptions.threads))
                return Cli::tr("%1 needs a number from 1 to %2").arg(argument).arg(maxThreads);
        } else if (argument == "--tries") {
            // Read into a plain int first, since the option is a std::optional that must stay
            // unset unless a valid number was given.
            int tries = 0;
            if (!value(text) || !readBoundedNumber(text, 1, maxTries, tries))
                return Cli::tr("%1 needs a number from 1 to %2").arg(argument).arg(maxTries);
            AOptions.tries = tries;
        } else if (argument == "--retry-wait") {
            if (!value(text) || !readMilliseconds(text, 0, AOptions.retryWaitMilliseconds))
                return Cli::tr("%1 needs seconds from 0 to %2").arg(argument).arg(maxSeconds);
        } else if (argument == "--timeout") {
            // The minimum of 1 ms rules out zero, which --retry-wait above accepts.
            if (!value(text) || !readMilliseconds(text, 1, AOptions.timeoutMilliseconds))
                return Cli::tr("%1 needs seconds above 0, at most %2").arg(argument).arg(maxSeconds);
        } else if (argument == "--tracks") {
            if (!value(text) || !readTrackRanges(text, AOptions.tracks))
                return Cli::tr("--tracks needs track numbers from 1 such as 1,3,5-9");
        } else if (argument == "--no-number") {
            AOptions.numbered = false;
        } else if (argument == "--overwrite") {
            AOptions.overwrite = true;
        } else if (argument == "--no-continue") {
            AOptions.continueDownloads = false;
        } else if (argument == "--quiet" || argument == "-q") {
            AOptions.quiet = true;
        } else {
            return Cli::tr("unknown argument \"%1\"").arg(argument);
        }
    }
    return QString();
}

} // namespace

// Both ends of a range count. With "1,3,5-9" track 7 is chosen and track 4 is not; with no ranges
// every track is.
bool TCliOptions::IsTrackChosen(int ANumber) const {
    if (tracks.isEmpty())
        return true;
    for (const auto &[first, last] : tracks)
        if (ANumber >= first && ANumber <= last)
            return true;
    return false;
}

TCliParseResult ParseCliArguments(const QStringList &AArguments) {
    TCliParseResult result;
    if (AArguments.isEmpty()) {
        result.error = Cli::tr("a command is missing");
        return result;
    }
    TArgumentReader reader(AArguments);
    const QString command = reader.Next();
    // The command in a fresh result is already cmHelp, so it can be returned as it is.
    if (isHelp(command))
        return result;
    if (command == "--version" || command == "-V") {
        result.options.command = TCliOptions::cmVersion;
        // Nothing may follow the version option, not even a help option; the first extra argument
        // is named in the error.
        if (!reader.AtEnd())
            result.error = Cli::tr("unknown argument \"%1\"").arg(reader.Next());
        return result;
    }
    if (command == "list")
        result.options.command = TCliOptions::cmList;
    else if (command == "get")
        result.options.command = TCliOptions::cmGet;
    else {
        result.error = Cli::tr("unknown command \"%1\"").arg(command);
        return result;
    }
    // The number is checked as text and kept as text, so its length is not limited by an integer
    // type and leading zeros survive.
    static const QRegularExpression albumId(QStringLiteral("^[0-9]+$"));
    if (reader.AtEnd()) {
        result.error = Cli::tr("ALBUM_ID is missing");
        return result;
    }
    result.options.albumId = reader.Next();
    // Tested before the digits, so that "list --help" shows the help instead of complaining about
    // the album number.
    if (isHelp(result.options.albumId)) {
        result.options.command = TCliOptions::cmHelp;
        return result;
    }
    if (!albumId.match(result.options.albumId).hasMatch()) {
        result.error = Cli::tr("ALBUM_ID \"%1\" is not a number").arg(result.options.albumId);
        return result;
    }
    // An empty text from readOptions means success, which is also what an empty error means in the
    // result.
    result.error = readOptions(reader, result.options);
    return result;
}

QString CliUsage() {
    return Cli::tr("Usage:\n"
                   "  vortlane-cli list ALBUM_ID [--json]\n"
                   "  vortlane-cli get ALBUM_ID [-o DIR] [-j N] [-x N] [--no-number] [--tracks 1,3,5-9]\n"
                   "                            [--overwrite] [--no-continue] [--quiet] [--tries N]\n"
                   "                            [--retry-wait S] [--timeout S]\n"
                   "  vortlane-cli --help | --version\n"
                   "\n"
                   "Lists the free tracks of a Vortlane album, or downloads them.\n"
                   "\n"
                   "  list                  one track a line: number, title, play URL, tab-separated\n"
                   "    --json              one JSON array of objects with number, title and url\n"
                   "  get                   downloads the tracks into a folder\n"
                   "    -o, --output DIR    the folder (default: the current directory)\n"
                   "    -j, --jobs N        downloads at once, 1 to 100 (default 5)\n"
                   "    -x, --threads N     connections per download, 1 to 10 (default 1)\n"
                   "    --no-number         no track number before the file names\n"
                   "    --tracks LIST       only these track numbers, e.g. 1,3,5-9\n"
                   "    --overwrite         download a track whose file exists again, under a numbered name\n"
                   "    --no-continue       fetch unfinished tracks of an earlier run from their start\n"
                   "    -q, --quiet         print only failures\n"
                   "    --tries N           attempts of each connection before its download fails, 1 to 100\n"
                   "                        (default 5)\n"
                   "    --retry-wait S      seconds between two attempts, 0 to 3600 (default 5)\n"
                   "    --timeout S         seconds a connection may wait for the server, up to 3600\n"
                   "                        (default 5)\n"
                   "  -h, --help            this text\n"
                   "  -V, --version         the program's version\n"
                   "\n"
                   "When a server refuses every connection or its name is not found, the downloads\n"
                   "still waiting for it fail at once with the same reason.\n"
                   "An unfinished download keeps its file (\".vdl\") and a resume record beside it\n"
                   "(\".vdl.resume\"): a failed one, and every one on Ctrl-C, SIGTERM, SIGHUP or\n"
                   "SIGPIPE, or when the program is killed. Running the same command again fetches only\n"
                   "what is missing.\n"
                   "\n"
                   "Exit status: 0 every track finished, 1 some failed, 2 bad arguments or the album\n"
                   "could not be listed, 128 + the signal when interrupted (130 Ctrl-C, 143 SIGTERM,\n"
                   "129 SIGHUP, 141 SIGPIPE); a second Ctrl-C ends at once.\n"
                   "VORTLANE_API_BASE (scheme://host[:port]) points the program at another album API.");
}
