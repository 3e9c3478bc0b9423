/*
 * Decides at the end of a run whether its server is gone, by comparing counts of signs of life.
 * RunStarted notes the server's count, Answered raises it, and RunEnded reports a refusal only if
 * the run failed to connect and the count has not moved since. RunStarted must come first, as the
 * other two ignore an item without a noted run.
 */
#include "download/clHostAnswers.h"

#include "download/clInternetItem.h"

#include "httpkit/clUrlParser.h"
#include "inet/clWinInet.h"

namespace {

bool isUnreachable(qint32 ACode) {
    return ACode == static_cast<qint32>(ERROR_INTERNET_CANNOT_CONNECT) ||
           ACode == static_cast<qint32>(ERROR_INTERNET_NAME_NOT_RESOLVED);
}

} // namespace

QString TclHostAnswers::HostOf(const TclInternetItem &AItem) {
    TclUrlParser parser;
    if (!parser.Parse(AItem.URL()) || parser.Host().isEmpty())
        return QString();
    // Lower case and an explicit port let "Example.com" and "example.com" share one count.
    const int port = AItem.Port() != 0 ? AItem.Port() : parser.Port();
    return parser.Host().toLower() + u':' + QString::number(port);
}

void TclHostAnswers::RunStarted(const TclInternetItem &AItem) {
    const QString host = HostOf(AItem);
    FRuns.insert(&AItem, {host, FAnswers.value(host)});
}

void TclHostAnswers::Answered(const TclInternetItem &AItem) {
    if (const auto run = FRuns.constFind(&AItem); run != FRuns.constEnd())
        CountAnswer(run->Host);
}

std::optional<TclHostRefusal> TclHostAnswers::RunEnded(const TclInternetItem &AItem) {
    const auto run = FRuns.constFind(&AItem);
    if (run == FRuns.constEnd())
        return std::nullopt;
    // Copied because the erase below invalidates the iterator.
    const TclRunStart start = *run;
    FRuns.erase(run);
    if (start.Host.isEmpty())
        return std::nullopt;
    const TclProcessStatus status = AItem.ResourceState().LastStatus();
    // A stopped run tells nothing about the server.
    if (status == psTerminated || status == psUnknown)
        return std::nullopt;
    const TclErrorList &errors = AItem.Errors();
    const bool unreachable =
        status == psFailed && errors.Count() > 0 && isUnreachable(errors.Items(errors.Count() - 1).Code);
    if (!unreachable) {
        CountAnswer(start.Host);
        return std::nullopt;
    }
    // With 4 noted at the start and 5 now, another run reached the server meanwhile, so this
    // failure proves nothing.
    if (FAnswers.value(start.Host) != start.AnswersBefore)
        return std::nullopt;
    const TclErrorItem &last = errors.Items(errors.Count() - 1);
    return TclHostRefusal{start.Host, last.Text, last.Code};
}
