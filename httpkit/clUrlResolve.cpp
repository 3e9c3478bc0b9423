/*
 * Turns a link and the address of its page into one absolute URI by working on text only. Both are
 * split into five components, the target is assembled from the components of either one, and
 * recompose joins it again. Presence flags travel beside the texts all the way, so that "a?" keeps
 * its question mark although its query is empty.
 */
#include "httpkit/clUrlResolve.h"

#include <QRegularExpression>

namespace {

// The five components of a URI reference; a component that is absent differs from one that is empty.
struct UriParts {
    QString scheme;
    QString authority;
    QString path;
    QString query;
    QString fragment;
    bool hasScheme = false;
    bool hasAuthority = false;
    bool hasQuery = false;
    bool hasFragment = false;
};

// The regular expression of RFC 3986, appendix B, which splits every string into the five components.
UriParts split(const QString &AText) {
    static const QRegularExpression pattern(
        QStringLiteral("^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\\?([^#]*))?(#(.*))?$"),
        QRegularExpression::DotMatchesEverythingOption);
    // The pattern matches any string, so no failure is handled. Groups 1, 3, 6 and 8 include the
    // delimiter and show presence by a start of 0 or more; the inner groups hold the bare text.
    // For "?" hasQuery is true and query is empty.
    const QRegularExpressionMatch match = pattern.match(AText);
    UriParts parts;
    parts.hasScheme = match.capturedStart(1) >= 0;
    parts.scheme = match.captured(2);
    parts.hasAuthority = match.capturedStart(3) >= 0;
    parts.authority = match.captured(4);
    parts.path = match.captured(5);
    parts.hasQuery = match.capturedStart(6) >= 0;
    parts.query = match.captured(7);
    parts.hasFragment = match.capturedStart(8) >= 0;
    parts.fragment = match.captured(9);
    return parts;
}

// RFC 3986, section 5.2.4.
QString removeDotSegments(QString AInput) {
    QString output;
    // Each round shortens AInput, so the loop ends. "/a/b/../c" moves "/a" and "/b" to the output,
    // then "/../" leaves "/c" as input and cuts the output to "/a"; the result is "/a/c".
    while (!AInput.isEmpty()) {
        if (AInput.startsWith(QLatin1String("../"))) {
            AInput.remove(0, 3);
        } else if (AInput.startsWith(QLatin1String("./"))) {
            AInput.remove(0, 2);
        } else if (AInput.startsWith(QLatin1String("/./"))) {
            AInput.remove(0, 2);
        } else if (AInput == QLatin1String("/.")) {
            AInput = QStringLiteral("/");
        } else if (AInput.startsWith(QLatin1String("/../")) || AInput == QLatin1String("/..")) {
            AInput = QLatin1Char('/') + AInput.mid(AInput.size() == 3 ? 3 : 4);
            // With no segment left to remove, lastIndexOf gives -1 and the output stays empty, so
            // extra ".." steps stop at the root.
            output.truncate(qMax<qsizetype>(output.lastIndexOf(QLatin1Char('/')), 0));
        } else if (AInput == QLatin1String(".") || AInput == QLatin1String("..")) {
            AInput.clear();
        } else {
            const qsizetype next = AInput.indexOf(QLatin1Char('/'), 1);
            const qsizetype length = next < 0 ? AInput.size() : next;
            output += AInput.left(length);
            AInput.remove(0, length);
        }
    }
    return output;
}

// RFC 3986, section 5.2.3.
QString merge(const UriParts &ABase, const QString &AReferencePath) {
    if (ABase.hasAuthority && ABase.path.isEmpty())
        return QLatin1Char('/') + AReferencePath;
    // Replaces what follows the last slash: "/b/c/d" and "g" give "/b/c/g". Without a slash, -1 +
    // 1 keeps nothing of the base path.
    return ABase.path.left(ABase.path.lastIndexOf(QLatin1Char('/')) + 1) + AReferencePath;
}

// RFC 3986, section 5.3.
QString recompose(const UriParts &AParts) {
    QString result;
    if (AParts.hasScheme)
        result += AParts.scheme + QLatin1Char(':');
    if (AParts.hasAuthority)
        result += QLatin1String("//") + AParts.authority;
    result += AParts.path;
    if (AParts.hasQuery)
        result += QLatin1Char('?') + AParts.query;
    if (AParts.hasFragment)
        result += QLatin1Char('#') + AParts.fragment;
    return result;
}

} // namespace

QString ResolveUrlReference(const QString &ABase, const QString &AReference) {
    const UriParts base = split(ABase.trimmed());
    const UriParts reference = split(AReference.trimmed());
    UriParts target;
    if (reference.hasScheme) {
        target = reference;
        target.path = removeDotSegments(reference.path);
    } else {
        target.hasScheme = base.hasScheme;
        target.scheme = base.scheme;
        if (reference.hasAuthority) {
            target.hasAuthority = true;
            target.authority = reference.authority;
            target.path = removeDotSegments(reference.path);
            target.hasQuery = reference.hasQuery;
            target.query = reference.query;
        } else {
            target.hasAuthority = base.hasAuthority;
            target.authority = base.authority;
            if (reference.path.isEmpty()) {
                target.path = base.path;
                target.hasQuery = reference.hasQuery || base.hasQuery;
                target.query = reference.hasQuery ? reference.query : base.query;
            } else {
                target.path = removeDotSegments(reference.path.startsWith(QLatin1Char('/'))
                                                    ? reference.path
                                                    : merge(base, reference.path));
                // Once the reference brings its own path, the base's query no longer applies.
                target.hasQuery = reference.hasQuery;
                target.query = reference.query;
            }
        }
    }
    // The base's fragment is never inherited.
    target.hasFragment = reference.hasFragment;
    target.fragment = reference.fragment;
    return recompose(target);
}
