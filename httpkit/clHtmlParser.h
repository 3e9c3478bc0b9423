#pragma once
// Finds the tags of an HTML page and their attributes, with the place of every attribute value in the
// page text, so that a value can be replaced where it stands. It reads tags only: text, comments,
// declarations, end tags and the content of script and style elements are passed over. Tag and attribute
// names are lower case; values are given with their character references decoded, and may be quoted with
// either quote or not at all.

#include <QList>
#include <QString>

struct TclHtmlAttribute {
    QString Name;
    QString Value;
    // Index of the value's first character in the page text, and the length of the value as written there
    // (quotes excluded, character references undecoded); -1 and 0 for an attribute without a value.
    qsizetype ValuePos = -1;
    qsizetype ValueLength = 0;
};

struct TclHtmlTag {
    QString Name;
    // Index of the "<" in the page text.
    qsizetype Pos = 0;
    QList<TclHtmlAttribute> Attributes;

    // The first attribute of that (lower-case) name; none when the tag has none.
    const TclHtmlAttribute *Attribute(const QString &AName) const;
};

class TclHtmlParser {
public:
    void Parse(const QString &AHtml);

    // Every start tag, in page order.
    const QList<TclHtmlTag> &Tags() const { return FTags; }
    // The tags that embed or point to other resources: frames ("frame", "iframe"), links ("a", "area",
    // "link") and images ("img").
    QList<TclHtmlTag> Frames() const;
    QList<TclHtmlTag> Links() const;
    QList<TclHtmlTag> Images() const;

    // AText with its character references (&amp; &#38; &#x26; and the few common names) decoded; an
    // unknown or unterminated reference stays as it is.
    static QString DecodeCharacterReferences(const QString &AText);

private:
    QList<TclHtmlTag> TagsNamed(std::initializer_list<const char *> ANames) const;

    QList<TclHtmlTag> FTags;
};
