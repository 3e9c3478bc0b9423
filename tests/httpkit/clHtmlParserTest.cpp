#include "httpkit/clHtmlParser.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A page as real sites write them: a declaration, comments that hold tags, a script and a style whose
// content holds "<" and tags, upper-case names, values in double, single and no quotes, references in
// values, blanks around "=", attributes without values, a tag over several lines, an empty source.
const char realisticPage[] = R"(<!DOCTYPE html>
<HTML lang=zh>
<head>
<meta charset="utf-8">
<!-- <a href="commented.htm">old</a> -->
<LINK rel=stylesheet HREF='css/site.css'>
<script type="text/javascript">
  if (a < b && c > d) document.write('<a href="scripted.htm">x</a>');
  var s = "<img src='scripted.png'>";
</SCRIPT>
<style>body > p { color: red } /* <img src="styled.png"> */</style>
</head>
<body>
<FRAMESET cols="50%,50%"><FRAME SRC="left.htm" name=left><frame src = "http://other.example/right.htm"></FRAMESET>
<iframe src='ads.htm' width=10></iframe>
<p>1 < 2 and <b>bold</b></p>
<a href="page.htm?a=1&amp;b=2&#38;c=3">query</a>
<A
   class="nav"
   HREF=/abs/path.htm>upper</A>
<a name="top">no href</a>
<a href="">empty</a>
<img src=images/logo.png alt="Logo &quot;big&quot;" ismap>
<img alt='no source'/>
<IMG SRC="images/曲目.png"/>
<area shape=rect href="map.htm#part">
<input type="text" value="<a href='inside-value.htm'>">
</body>
</HTML>)";

struct FoundValue {
    QString tag;
    QString attribute;
    QString value;
    QString written;
};

std::vector<FoundValue> valuesOf(const QList<TclHtmlTag> &ATags, const QString &AAttribute,
                                 const QString &APage) {
    std::vector<FoundValue> found;
    for (const TclHtmlTag &tag : ATags) {
        const TclHtmlAttribute *attribute = tag.Attribute(AAttribute);
        if (!attribute)
            continue;
        found.push_back(
            {tag.Name, attribute->Name, attribute->Value,
             attribute->ValuePos < 0 ? QString() : APage.mid(attribute->ValuePos, attribute->ValueLength)});
    }
    return found;
}

void expectValues(const std::vector<FoundValue> &AFound, const std::vector<FoundValue> &AExpected) {
    ASSERT_EQ(AFound.size(), AExpected.size());
    for (size_t i = 0; i < AFound.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(AFound[i].tag, AExpected[i].tag);
        EXPECT_EQ(AFound[i].value, AExpected[i].value);
        EXPECT_EQ(AFound[i].written, AExpected[i].written);
    }
}

} // namespace

// Frames, links and images, but none in comments, scripts, styles or other values, each with the text it
// was read from.
TEST(HtmlParser, FindsTheFramesLinksAndImagesOfARealisticPageWithTheirPlaces) {
    const QString page = QString::fromUtf8(realisticPage);
    TclHtmlParser parser;
    parser.Parse(page);
    expectValues(valuesOf(parser.Frames(), QStringLiteral("src"), page),
                 {{"frame", "src", "left.htm", "left.htm"},
                  {"frame", "src", "http://other.example/right.htm", "http://other.example/right.htm"},
                  {"iframe", "src", "ads.htm", "ads.htm"}});
    expectValues(valuesOf(parser.Links(), QStringLiteral("href"), page),
                 {{"link", "href", "css/site.css", "css/site.css"},
                  {"a", "href", "page.htm?a=1&b=2&c=3", "page.htm?a=1&amp;b=2&#38;c=3"},
                  {"a", "href", "/abs/path.htm", "/abs/path.htm"},
                  {"a", "href", "", ""},
                  {"area", "href", "map.htm#part", "map.htm#part"}});
    expectValues(valuesOf(parser.Images(), QStringLiteral("src"), page),
                 {{"img", "src", "images/logo.png", "images/logo.png"},
                  {"img", "src", "images/曲目.png", "images/曲目.png"}});
}

TEST(HtmlParser, GivesOtherAttributesDecodedAndOnesWithoutValueEmpty) {
    TclHtmlParser parser;
    parser.Parse(QString::fromUtf8(realisticPage));
    const TclHtmlAttribute *alt = parser.Images().at(0).Attribute(QStringLiteral("alt"));
    ASSERT_NE(alt, nullptr);
    EXPECT_EQ(alt->Value, QStringLiteral("Logo \"big\""));
    const TclHtmlAttribute *isMap = parser.Images().at(0).Attribute(QStringLiteral("ismap"));
    ASSERT_NE(isMap, nullptr);
    EXPECT_EQ(isMap->ValuePos, -1);
    EXPECT_TRUE(isMap->Value.isEmpty());
}

TEST(HtmlParser, SeesEveryStartTagInPageOrderWithItsPlace) {
    const QString page = QStringLiteral("<p>a</p><BR/><Div id=x>b</div>< not a tag <!x><?y?>");
    TclHtmlParser parser;
    parser.Parse(page);
    ASSERT_EQ(parser.Tags().size(), 3);
    EXPECT_EQ(parser.Tags()[0].Name, QStringLiteral("p"));
    EXPECT_EQ(parser.Tags()[1].Name, QStringLiteral("br"));
    EXPECT_EQ(parser.Tags()[2].Name, QStringLiteral("div"));
    EXPECT_EQ(parser.Tags()[2].Pos, page.indexOf(QStringLiteral("<Div")));
}

TEST(HtmlParser, AnUnterminatedPageEndsItsLastTagAndValue) {
    for (const char *page : {"<a href=\"never-closed.htm", "<!-- open comment <a href=x>",
                             "<script><a href=x>", "<img src=pic.png"}) {
        TclHtmlParser parser;
        parser.Parse(QString::fromLatin1(page));
        SCOPED_TRACE(page);
        const bool hasValue = QByteArray(page).startsWith("<a") || QByteArray(page).startsWith("<img");
        EXPECT_EQ(parser.Links().size() + parser.Images().size(), hasValue ? 1 : 0);
    }
}

TEST(HtmlParser, DecodesCharacterReferencesAndLeavesUnknownOnesAlone) {
    const std::pair<const char *, const char *> cases[] = {
        {"a&amp;b", "a&b"},          {"&lt;&gt;&quot;&apos;", "<>\"'"}, {"&#72;&#x49;&#X4a;", "HIJ"},
        {"&copy=1&x", "&copy=1&x"},  {"&unknown;", "&unknown;"},        {"&#0;&#xD800;", "&#0;&#xD800;"},
        {"&#x1F3B5;", "\U0001F3B5"}, {"a & b; c", "a & b; c"},
    };
    for (const auto &[written, decoded] : cases)
        EXPECT_EQ(TclHtmlParser::DecodeCharacterReferences(QString::fromUtf8(written)),
                  QString::fromUtf8(decoded))
            << written;
}

// A hostile page may hold a value of a megabyte with an "&" at every turn and no ";" near any of them: it
// is decoded as it stands, in one pass (read again from every "&" to its end, it would not end within the
// test's limit).
TEST(HtmlParser, AMegabyteValueFullOfAmpersandsIsDecodedInOnePass) {
    struct Case {
        QString unit;    // repeated to a megabyte
        QString decoded; // the unit decoded
        QString tail;    // written once after the repeated units, and left as it is
    };
    const Case cases[] = {
        {QStringLiteral("&"), QStringLiteral("&"), QString()},
        {QStringLiteral("&a"), QStringLiteral("&a"), QStringLiteral(";")},
        {QStringLiteral("&#1234567890"), QStringLiteral("&#1234567890"), QString()},
        // References between them still decode.
        {QStringLiteral("&&&&&&&amp;"), QStringLiteral("&&&&&&&"), QStringLiteral("&x;")},
    };
    for (const Case &value : cases) {
        SCOPED_TRACE(value.unit.toStdString());
        const qsizetype count = (1 << 20) / value.unit.size();
        const QString page = QStringLiteral("<a title=\"") + value.unit.repeated(count) + value.tail +
                             QStringLiteral("\" href=x.htm>");
        TclHtmlParser parser;
        parser.Parse(page);
        ASSERT_EQ(parser.Links().size(), 1);
        EXPECT_TRUE(parser.Links().at(0).Attribute(QStringLiteral("title"))->Value ==
                    value.decoded.repeated(count) + value.tail);
        EXPECT_EQ(parser.Links().at(0).Attribute(QStringLiteral("href"))->Value, QStringLiteral("x.htm"));
    }
}
