/*
 * Collects the start tags of a page in one pass over its text. Parse runs a Scanner, whose loop
 * jumps from one "<" to the next and decides by what follows whether to skip a construct or read a
 * tag. The reading methods share the cursor FPos: each expects it at the start of its own piece
 * and leaves it where the next one begins. Positions refer to the text as written, while values
 * pass through DecodeCharacterReferences. The group queries filter the list that the last Parse
 * stored.
 */
#include "httpkit/clHtmlParser.h"

namespace {

// Narrower than QChar::isSpace, which also accepts the no-break space and would end an unquoted
// value there.
bool isSpace(QChar AChar) {
    return AChar == QLatin1Char(' ') || AChar == QLatin1Char('\t') || AChar == QLatin1Char('\n') ||
           AChar == QLatin1Char('\r') || AChar == QLatin1Char('\f');
}

bool isAsciiLetter(QChar AChar) {
    return (AChar >= QLatin1Char('a') && AChar <= QLatin1Char('z')) ||
           (AChar >= QLatin1Char('A') && AChar <= QLatin1Char('Z'));
}

// Reads through the page text once; every step starts at the position its predecessor left.
class Scanner {
public:
    explicit Scanner(const QString &AText) : FText(AText) {}

    QList<TclHtmlTag> Tags() {
        QList<TclHtmlTag> tags;
        // Every branch moves FPos forward, so the loop ends. It leaves FPos at -1, so a Scanner
        // serves a single call.
        while ((FPos = FText.indexOf(QLatin1Char('<'), FPos)) >= 0) {
            if (FText.mid(FPos, 4) == QLatin1String("<!--")) {
                SkipPast(QStringLiteral("-->"), FPos + 4);
            } else if (At(FPos + 1) == QLatin1Char('!') || At(FPos + 1) == QLatin1Char('?') ||
                       At(FPos + 1) == QLatin1Char('/')) {
                SkipPast(QStringLiteral(">"), FPos + 1); // declaration, processing instruction, end tag
            } else if (isAsciiLetter(At(FPos + 1))) {
                tags.append(StartTag());
                const QString &name = tags.last().Name;
                // Their content is text of another language, whose "<" starts no tag.
                if (name == QLatin1String("script") || name == QLatin1String("style"))
                    SkipRawText(name);
            } else {
                // A "<" before anything else is plain text, as in "a < b".
                ++FPos;
            }
        }
        return tags;
    }

private:
    QChar At(qsizetype APos) const { return APos < FText.size() ? FText.at(APos) : QChar(); }

    // Without AEnd the cursor goes to the end of the text, so an unclosed comment swallows the
    // rest of the page and ends the scan.
    void SkipPast(const QString &AEnd, qsizetype AFrom) {
        const qsizetype end = FText.indexOf(AEnd, AFrom);
        FPos = end < 0 ? FText.size() : end + AEnd.size();
    }

    // Stops on the "</" rather than behind it; the loop in Tags then passes over the end tag like
    // any other.
    void SkipRawText(const QString &AName) {
        const qsizetype end = FText.indexOf(QLatin1String("</") + AName, FPos, Qt::CaseInsensitive);
        FPos = end < 0 ? FText.size() : end;
    }

    void SkipSpaces() {
        while (FPos < FText.size() && isSpace(FText.at(FPos)))
            ++FPos;
    }

    // A name ends at a blank, "/", ">" or (for an attribute) "=".
    QString Name() {
        // "/" and "=" end a name only after its first character, so a call that starts on a stray
        // "=" still advances and the loop in StartTag cannot stall: "<a =x>" yields an attribute
        // named "=x".
        const qsizetype start = FPos;
        while (FPos < FText.size()) {
            const QChar c = FText.at(FPos);
            if (isSpace(c) || c == QLatin1Char('>') || (c == QLatin1Char('/') && FPos > start) ||
                (c == QLatin1Char('=') && FPos > start))
                break;
            ++FPos;
        }
        return FText.mid(start, FPos - start).toLower();
    }

    // Entered with FPos on the "<", left behind the ">". A tag cut off by the end of the text is
    // still returned, with the attributes read so far.
    TclHtmlTag StartTag() {
        TclHtmlTag tag;
        tag.Pos = FPos;
        ++FPos;
        tag.Name = Name();
        for (;;) {
            // Slashes count as blanks here, so "<br/>" gets no attribute from its "/".
            while (FPos < FText.size() && (isSpace(FText.at(FPos)) || FText.at(FPos) == QLatin1Char('/')))
                ++FPos;
            if (FPos >= FText.size())
                return tag;
            if (FText.at(FPos) == QLatin1Char('>')) {
                ++FPos;
                return tag;
            }
            TclHtmlAttribute attribute;
            attribute.Name = Name();
            // Blanks may stand on both sides of the "=". If no "=" follows, the skipped blanks
            // merely led to the next attribute.
            SkipSpaces();
            if (At(FPos) == QLatin1Char('=')) {
                ++FPos;
                SkipSpaces();
                Value(attribute);
            }
            tag.Attributes.append(attribute);
        }
    }

    // Position and length describe the raw text, Value the decoded one: for "a&amp;b" in quotes
    // the length is 7 and Value is the three characters "a&b".
    void Value(TclHtmlAttribute &AAttribute) {
        const QChar quote = At(FPos);
        qsizetype end = 0;
        if (quote == QLatin1Char('"') || quote == QLatin1Char('\'')) {
            AAttribute.ValuePos = ++FPos;
            end = FText.indexOf(quote, FPos);
            if (end < 0)
                end = FText.size();
            // With no closing quote the value runs to the end of the text, and end + 1 would put
            // the cursor beyond it.
            FPos = qMin(end + 1, FText.size());
        } else {
            // A "/" belongs to an unquoted value, so href=/a/b is kept whole. After "=" directly
            // followed by ">", the position is valid and the length 0, unlike the -1 of an
            // attribute without "=".
            AAttribute.ValuePos = FPos;
            while (FPos < FText.size() && !isSpace(FText.at(FPos)) && FText.at(FPos) != QLatin1Char('>'))
                ++FPos;
            end = FPos;
        }
        AAttribute.ValueLength = end - AAttribute.ValuePos;
        AAttribute.Value =
            TclHtmlParser::DecodeCharacterReferences(FText.mid(AAttribute.ValuePos, AAttribute.ValueLength));
    }

    // Only a reference: the text must outlive the Scanner.
    const QString &FText;
    qsizetype FPos = 0;
};

struct NamedReference {
    const char *name;
    char16_t character;
};
// Matched in exact case, so "&AMP;" is not decoded.
constexpr NamedReference namedReferences[] = {{"amp", u'&'},  {"lt", u'<'},    {"gt", u'>'},
                                              {"quot", u'"'}, {"apos", u'\''}, {"nbsp", u'\u00a0'}};

// The character a reference's body ("amp", "#38", "#x26") stands for; false when it stands for none.
bool referencedCharacter(const QString &ABody, QString &ACharacter) {
    if (ABody.startsWith(QLatin1Char('#'))) {
        const bool isHex =
            ABody.size() > 1 && (ABody.at(1) == QLatin1Char('x') || ABody.at(1) == QLatin1Char('X'));
        bool isNumber = false;
        const uint code = ABody.mid(isHex ? 2 : 1).toUInt(&isNumber, isHex ? 16 : 10);
        // Zero, surrogates and values above the Unicode range are no characters; toUInt itself
        // reports missing digits and overflow. For "#x26" the digits "26" are read in base 16,
        // giving 38, the "&".
        if (!isNumber || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        const char32_t character = code;
        // A code above 0xFFFF becomes two UTF-16 units, which is why the result is a string and
        // not a QChar.
        ACharacter = QString::fromUcs4(&character, 1);
        return true;
    }
    for (const NamedReference &reference : namedReferences) {
        if (ABody == QLatin1String(reference.name)) {
            ACharacter = QChar(reference.character);
            return true;
        }
    }
    return false;
}

} // namespace

// The pointer leads into this tag's own list and is valid only while the tag lives and the list is
// unchanged. Keep the tag in a variable when it comes from a query that returns copies.
const TclHtmlAttribute *TclHtmlTag::Attribute(const QString &AName) const {
    for (const TclHtmlAttribute &attribute : Attributes)
        if (attribute.Name == AName)
            return &attribute;
    return nullptr;
}

void TclHtmlParser::Parse(const QString &AHtml) {
    FTags = Scanner(AHtml).Tags();
}

QList<TclHtmlTag> TclHtmlParser::TagsNamed(std::initializer_list<const char *> ANames) const {
    QList<TclHtmlTag> result;
    for (const TclHtmlTag &tag : FTags)
        for (const char *name : ANames)
            if (tag.Name == QLatin1String(name))
                result.append(tag);
    return result;
}

QList<TclHtmlTag> TclHtmlParser::Frames() const {
    return TagsNamed({"frame", "iframe"});
}

QList<TclHtmlTag> TclHtmlParser::Links() const {
    return TagsNamed({"a", "area", "link"});
}

QList<TclHtmlTag> TclHtmlParser::Images() const {
    return TagsNamed({"img"});
}

QString TclHtmlParser::DecodeCharacterReferences(const QString &AText) {
    // A reference is short: its semicolon is looked for only that far, so that a value full of "&" without
    // one is read once, not once from every "&" to its end.
    constexpr qsizetype maxBodyLength = 9;
    QString result;
    result.reserve(AText.size());
    qsizetype pos = 0;
    for (qsizetype amp; (amp = AText.indexOf(QLatin1Char('&'), pos)) >= 0;) {
        result += QStringView(AText).mid(pos, amp - pos);
        // The window is one longer than the longest body, leaving room for the semicolon. The
        // result is -1 when none is found and 0 for "&;"; both leave the "&" as text.
        const qsizetype bodyLength =
            QStringView(AText).mid(amp + 1, maxBodyLength + 1).indexOf(QLatin1Char(';'));
        QString character;
        if (bodyLength > 0 && referencedCharacter(AText.mid(amp + 1, bodyLength), character)) {
            result += character;
            // Steps over the body, the "&" and the ";": "&amp;" at 0 has body length 3 and
            // continues at 5. Decoded output is not read again, so "&amp;lt;" becomes "&lt;".
            pos = amp + bodyLength + 2;
        } else {
            result += QLatin1Char('&');
            // Only the "&" is consumed, so a reference shortly after it is still found: "&x&amp;"
            // becomes "&x&".
            pos = amp + 1;
        }
    }
    result += QStringView(AText).mid(pos);
    return result;
}
