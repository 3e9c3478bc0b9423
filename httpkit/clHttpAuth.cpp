/*
 * Answers a challenge with Basic credentials once offersBasic finds that scheme among the offered
 * lines; otherwise the result stays empty.
 */
#include "clHttpAuth.h"

#include <algorithm>

namespace {
// Compares the whole first word, so "basic realm=x" matches and "Basically" does not.
bool offersBasic(const QStringList &AChallenge) {
    return std::any_of(AChallenge.begin(), AChallenge.end(), [](const QString &line) {
        const QString scheme = line.trimmed().section(QLatin1Char(' '), 0, 0);
        return scheme.compare(QLatin1String("Basic"), Qt::CaseInsensitive) == 0;
    });
}
} // namespace

bool TclHttpAuthorization::Authorize(const TclUrlParser &, const QString &, const QString &AUserName,
                                     const QString &APassword, const QStringList &AChallenge, void *,
                                     QString &AAuthorization) {
    AAuthorization.clear();
    // The receiver splits at the first colon: user "a:b" would arrive as "a".
    if (!offersBasic(AChallenge) || AUserName.contains(QLatin1Char(':')))
        return false;
    const QByteArray credentials = (AUserName + QLatin1Char(':') + APassword).toUtf8();
    AAuthorization = QLatin1String("Basic ") + QString::fromLatin1(credentials.toBase64());
    return true;
}
