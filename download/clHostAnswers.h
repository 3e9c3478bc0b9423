#pragma once
// Which servers answer: a run that could reach nobody (every connection refused, or the name not
// resolved) while no other run reached its server either shows that the server is gone, and the items
// still waiting for it need not each spend their own tries and pauses to learn the same. Any sign of the
// server (an answer of any run, or a run that ended for another reason) keeps it in the game. Nothing is
// remembered from one run of an item to the next: a later start always tries the server again.

#include <QHash>
#include <QString>

#include <optional>

class TclInternetItem;

// Why a server is taken for gone: the error that ended the run which found it so.
struct TclHostRefusal {
    QString Host;
    QString Error;
    qint32 ErrorCode = 0;
};

class TclHostAnswers {
public:
    // "host:port" of the item's URL (its Port, where set, wins); empty for a URL that does not parse.
    static QString HostOf(const TclInternetItem &AItem);

    void RunStarted(const TclInternetItem &AItem);
    void Answered(const TclInternetItem &AItem);
    // The refusal, when this run found the server gone; the run is forgotten either way.
    std::optional<TclHostRefusal> RunEnded(const TclInternetItem &AItem);
    // Only the address is used: the item may be gone.
    void Forget(const TclInternetItem *AItem) { FRuns.remove(AItem); }

private:
    struct TclRunStart {
        QString Host;
        quint64 AnswersBefore = 0;
    };

    void CountAnswer(const QString &AHost) { ++FAnswers[AHost]; }

    // Signs of life per server, counted over the controller's life.
    QHash<QString, quint64> FAnswers;
    QHash<const TclInternetItem *, TclRunStart> FRuns;
};
