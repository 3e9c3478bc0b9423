#pragma once
// Resolution of a URI reference against the URI of the document it appears in (RFC 3986, section 5.2):
// the absolute URI a link of a page stands for.

#include <QString>

// The reference resolved against ABase, in the strict form of the algorithm: a reference with a scheme is
// taken as it is (dot segments removed), also when the scheme is the base's. Blanks around the reference
// are dropped, as a browser drops them from a link.
QString ResolveUrlReference(const QString &ABase, const QString &AReference);
