/*
 * Tests CXmlDocument: the result text and well-formedness of a parse, and the element table the
 * parse builds. The table is indexed from element 0, which spans the whole text and whose
 * nFirstChild is the root. Each element records its offsets, lengths, tag lengths, level and
 * flags, and siblings are linked both ways. FindElement moves a current element among siblings,
 * and GetAttribute and SetAttribute act on it. SetText clears that position, and an edit must
 * leave the table equal to a fresh parse. A final test parses inside destructors run at thread and
 * process exit.
 */
#include "xml/XmlDocument.h"
#include "framework/CaseName.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{

// One parse scenario: the input text, the expected GetResult (empty when well formed), and the
// expected well-formedness.
struct ParseCase
{
    const char* pszText;
    const char* pszResult;
    bool bWellFormed;
};

// The cases have no labels, so the text itself, through CaseName, names each one in failure
// output.
void PrintTo(const ParseCase& c, std::ostream* pStream)
{
    *pStream << CaseName(c.pszText);
}

class XmlParseTest : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(XmlParseTest, ReportsFirstErrorWithItsOffset)
{
    const ParseCase& c = GetParam();
    CXmlDocument document;
    // SetText's return value has to agree with IsWellFormed afterwards.
    EXPECT_EQ(document.SetText(c.pszText), c.bWellFormed);
    EXPECT_EQ(document.GetResult(), c.pszResult);
    EXPECT_EQ(document.IsWellFormed(), c.bWellFormed);
}

// Offsets count bytes up to the "<" of the tag involved. In "<a><b></a>" the end tag sits at 7 and
// "<b>" at 3. Only the first error is reported, so "<a><b><c></a>" names the innermost open tag,
// c. An unfinished tag at the very start gives "No root element". The well-formed cases show that
// ">" inside quoted values, DOCTYPE subsets, CDATA and comments ends no tag.
INSTANTIATE_TEST_SUITE_P(
    Results, XmlParseTest,
    ::testing::Values(
        ParseCase{"", "Empty document", false},
        ParseCase{"<a/><b/>", "Root element has sibling", false},
        ParseCase{"<a><b></a>", "End tag 'a' at offset 7 does not match start tag 'b' at offset 3",
                  false},
        ParseCase{"<a><b><c></a>",
                  "End tag 'a' at offset 10 does not match start tag 'c' at offset 6", false},
        ParseCase{"<a></b></a>", "No start tag for end tag 'b' at offset 3", false},
        ParseCase{"<a>", "Element 'a' at offset 0 not ended", false},
        ParseCase{"<a><!-- x", "Comment at offset 3 unterminated", false},
        ParseCase{"<a><!-->", "Comment at offset 3 unterminated", false},
        ParseCase{"<a>< b/></a>", "Incorrect tag name character at offset 3", false},
        ParseCase{"< b/>", "No root element", false},
        ParseCase{"text only", "No root element", false},
        ParseCase{"<a><!-x></a>", "Incorrect comment tag at offset 3", false},
        ParseCase{"<a><![x]></a>", "Incorrect tag at offset 3", false},
        ParseCase{"<a><!x></a>", "Incorrect ! tag at offset 3", false},
        ParseCase{"<r><a", "Element tag at offset 3 unterminated", false},
        ParseCase{"<r><a b=\"x></a></r>", "Element tag at offset 3 unterminated", false},
        ParseCase{"<a", "No root element", false},
        ParseCase{"<a></a", "Element end tag at offset 3 unterminated", false},
        ParseCase{"<a><![CDATA[x", "CDATA Section at offset 3 unterminated", false},
        ParseCase{"<a><?pi", "Processing instruction at offset 3 unterminated", false},
        ParseCase{"<a><!DOCTYPE x", "Doctype at offset 3 unterminated", false},
        ParseCase{"<a><", "tag at offset 3 unterminated", false},
        ParseCase{"<a><!", "tag at offset 3 unterminated", false}, ParseCase{"<a>x</a>", "", true},
        ParseCase{"<?xml version=\"1.0\"?>\r\n<!DOCTYPE a [<!ENTITY e \"x>y\"> <!ATTLIST a b CDATA "
                  "'>'>]>\n<a><![CDATA[<b>]]><!-- <c> --><?pi x?>text &amp; more</a>\n",
                  "", true},
        ParseCase{"<a b = \"x>y\" c='</a>'/>", "", true},
        ParseCase{"<a b=c\"d>e\"</a>", "", true}));

// Element 0 stands for the whole document, and its first child is the root element.
const CXmlElement& Root(const CXmlDocument& document)
{
    return document.GetElement(document.GetElement(0).nFirstChild);
}

// In "<r a='1'><b/>text<c></c ></r>" (29 bytes), r's start tag is 9 bytes and its end tag 4. b
// starts at 9 and spans 4 with no end tag. c starts at 9+4+4=17 and spans 3+5=8, since the space
// in "</c >" counts toward its end tag. The count of 4 includes element 0.
TEST(XmlDocumentTable, RecordsOffsetsAndLengths)
{
    CXmlDocument document;
    ASSERT_TRUE(document.SetText("<r a='1'><b/>text<c></c ></r>"));
    EXPECT_EQ(document.GetElementCount(), 4u);
    const CXmlElement& r = Root(document);
    EXPECT_EQ(r.nStart, 0);
    EXPECT_EQ(r.nLength, 29);
    EXPECT_EQ(r.GetStartTagLength(), 9u);
    EXPECT_EQ(r.GetEndTagLength(), 4u);
    EXPECT_EQ(r.GetLevel(), 0u);
    const CXmlElement& b = document.GetElement(r.nFirstChild);
    EXPECT_EQ(b.nStart, 9);
    EXPECT_EQ(b.nLength, 4);
    EXPECT_EQ(b.GetEndTagLength(), 0u);
    EXPECT_EQ(b.GetLevel(), 1u);
    EXPECT_TRUE(b.nLevelFlags & EXMLELEMENT_FIRST_CHILD);
    const CXmlElement& c = document.GetElement(b.nNextSibling);
    EXPECT_EQ(c.nStart, 17);
    EXPECT_EQ(c.nLength, 8);
    EXPECT_EQ(c.GetEndTagLength(), 5u);
    // With two children, b's next sibling is c. nPrevSibling of a first child links round to the
    // last child, so both values name c.
    EXPECT_EQ(b.nPrevSibling, document.GetElement(r.nFirstChild).nNextSibling)
        << "the first child's previous sibling names the last child";
    EXPECT_EQ(document.GetElement(0).nLength, 29);
}

// a is never ended, so its length covers only its 3-byte start tag. b and c, which came after it,
// become r's children as a's following siblings, and b loses the first-child flag.
TEST(XmlDocumentTable, NotEndedElementHandsItsChildrenToItsParent)
{
    CXmlDocument document;
    EXPECT_FALSE(document.SetText("<r><a><b/><c/></r>"));
    const CXmlElement& r = Root(document);
    EXPECT_EQ(r.nLength, 18);
    std::vector<uint32_t> children;
    for (uint32_t n = r.nFirstChild; n != 0; n = document.GetElement(n).nNextSibling)
    {
        children.push_back(n);
        EXPECT_EQ(document.GetElement(n).nParent, document.GetElement(0).nFirstChild);
    }
    ASSERT_EQ(children.size(), 3u);
    const CXmlElement& a = document.GetElement(children[0]);
    EXPECT_TRUE(a.nLevelFlags & EXMLELEMENT_NOT_ENDED);
    EXPECT_EQ(a.nLength, 3);
    EXPECT_EQ(a.nFirstChild, 0u);
    EXPECT_EQ(document.GetElement(children[1]).nStart, 6);
    EXPECT_FALSE(document.GetElement(children[1]).nLevelFlags & EXMLELEMENT_FIRST_CHILD);
    EXPECT_EQ(document.GetElement(children[2]).nStart, 10);
    EXPECT_EQ(document.GetElement(r.nFirstChild).nPrevSibling, children[2]);
}

// Neither r nor a is ended, so all three elements move to the top level under element 0. Having
// more than one top-level element then yields "Root element has sibling".
TEST(XmlDocumentTable, UnendedNestingAtEndOfTextFlattensToTopLevel)
{
    CXmlDocument document;
    EXPECT_FALSE(document.SetText("<r><a><b/>"));
    EXPECT_EQ(document.GetResult(), "Root element has sibling");
    std::vector<int32_t> starts;
    for (uint32_t n = document.GetElement(0).nFirstChild; n != 0;
         n = document.GetElement(n).nNextSibling)
    {
        starts.push_back(document.GetElement(n).nStart);
        EXPECT_EQ(document.GetElement(n).nParent, 0u);
    }
    EXPECT_EQ(starts, (std::vector<int32_t>{0, 3, 6}));
}

// The bad tag at 6 lies inside a. Because a is not ended, the error-inside mark goes to its parent
// r, and element 0 is marked not well formed.
TEST(XmlDocumentTable, ErrorMarkMovesFromNotEndedElementToItsParent)
{
    CXmlDocument document;
    document.SetText("<r><a>< x></r>");
    EXPECT_EQ(document.GetResult(), "Incorrect tag name character at offset 6");
    const CXmlElement& r = Root(document);
    EXPECT_TRUE(r.nLevelFlags & EXMLELEMENT_ERROR_INSIDE);
    EXPECT_FALSE(document.GetElement(r.nFirstChild).nLevelFlags & EXMLELEMENT_ERROR_INSIDE);
    EXPECT_TRUE(document.GetElement(0).nLevelFlags & EXMLELEMENT_NOT_WELL_FORMED);
}

// 70000 nested elements take indices 1 to 70000. The deepest would be at level 69999, but the
// level is capped at 0xFFFF, and the bits above it hold only the first-child flag, so the level
// never spills into the flags.
TEST(XmlDocumentTable, DeepNestingKeepsLevelWithinItsField)
{
    std::string strText;
    for (int n = 0; n < 70000; ++n)
    {
        strText += "<a>";
    }
    for (int n = 0; n < 70000; ++n)
    {
        strText += "</a>";
    }
    CXmlDocument document;
    EXPECT_TRUE(document.SetText(strText));
    EXPECT_EQ(document.GetElementCount(), 70001u);
    const CXmlElement& deepest = document.GetElement(70000);
    EXPECT_EQ(deepest.GetLevel(), 0xFFFFu);
    EXPECT_EQ(deepest.nLevelFlags & ~0xFFFFu, uint32_t{EXMLELEMENT_FIRST_CHILD});
}

// The first search looks at the top-level elements. Each later search starts after the current
// one, and names must match whole, so "ab" is not "a". An empty name matches any element, here the
// root; "message" is a child and is not reached.
TEST(XmlDocumentFind, SearchesSiblingsAfterTheCurrentElement)
{
    CXmlDocument document;
    document.SetText("<a x='1'/><b/><a x='2'/><ab/>");
    EXPECT_TRUE(document.FindElement("a"));
    EXPECT_EQ(document.GetAttribute("x"), "1");
    EXPECT_TRUE(document.FindElement("a"));
    EXPECT_EQ(document.GetAttribute("x"), "2");
    EXPECT_FALSE(document.FindElement("a")) << "\"ab\" is no match for \"a\"";
    EXPECT_EQ(document.GetAttribute("x"), "2") << "a failed search keeps the position";

    document.SetText("<root><message/></root>");
    EXPECT_FALSE(document.FindElement("message")) << "only the root is a candidate at first";
    EXPECT_TRUE(document.FindElement(""));
    EXPECT_EQ(document.GetCurrentElement(), document.GetElement(0).nFirstChild);
}

// After SetText there is no current element until FindElement runs again, so the attribute reads
// as empty.
TEST(XmlDocumentFind, CurrentElementIsResetBySetText)
{
    CXmlDocument document;
    document.SetText("<message type='3'/>");
    ASSERT_TRUE(document.FindElement("message"));
    document.SetText("<message type='4'/>");
    EXPECT_EQ(document.GetAttribute("type"), "");
    ASSERT_TRUE(document.FindElement("message"));
    EXPECT_EQ(document.GetAttribute("type"), "4");
}

// One attribute read: the tag text, the name asked for, and the decoded value expected (empty when
// absent).
struct AttributeCase
{
    const char* pszTag;
    const char* pszName;
    const char* pszValue;
};

void PrintTo(const AttributeCase& c, std::ostream* pStream)
{
    *pStream << CaseName(c.pszTag) << " " << CaseName(c.pszName);
}

class XmlAttributeTest : public ::testing::TestWithParam<AttributeCase>
{
};

TEST_P(XmlAttributeTest, ReadsAndDecodesTheValue)
{
    const AttributeCase& c = GetParam();
    CXmlDocument document;
    document.SetText(c.pszTag);
    // An empty name selects the first top-level element.
    ASSERT_TRUE(document.FindElement(""));
    EXPECT_EQ(document.GetAttribute(c.pszName), c.pszValue);
}

// Names are case-sensitive, and the first of two duplicates wins. An unquoted value runs to
// whitespace, so "2/" keeps its slash; "b=" stops at the next "=". A name without a value reads as
// itself. Named, decimal and hexadecimal references decode. Zero, values beyond 0x10FFFF,
// surrogates, malformed references and unknown names stay as written. Eight decimal digits decode
// but nine do not.
INSTANTIATE_TEST_SUITE_P(
    Values, XmlAttributeTest,
    ::testing::Values(AttributeCase{"<message type=\"3\" x='1'/>", "type", "3"},
                      AttributeCase{"<message type=\"3\" x='1'/>", "x", "1"},
                      AttributeCase{"<message type=\"3\" x='1'/>", "y", ""},
                      AttributeCase{"<message type=\"3\" x='1'/>", "Type", ""},
                      AttributeCase{"<m\n\ta = \"spaced\"\r\n/>", "a", "spaced"},
                      AttributeCase{"<m v=unq w=2/>", "v", "unq"},
                      AttributeCase{"<m v=unq w=2/>", "w", "2/"},
                      AttributeCase{"<m a=b=\"x>y\"/>", "a", "b"},
                      AttributeCase{"<m flag other='1'/>", "flag", "flag"},
                      AttributeCase{"<m a='x\"y' b=\"p'q\"/>", "a", "x\"y"},
                      AttributeCase{"<m a='x\"y' b=\"p'q\"/>", "b", "p'q"},
                      AttributeCase{"<m a='1' a='2'/>", "a", "1"},
                      // A "?" (written for a lost character) belongs to the name.
                      AttributeCase{"<m b?=\"1\" c='2'/>", "b", ""},
                      AttributeCase{"<m b?=\"1\" c='2'/>", "b?", "1"},
                      AttributeCase{"<m b?=\"1\" c='2'/>", "c", "2"},
                      AttributeCase{"<m a=\"a&lt;b&amp;c&#65;&#x42;&zzz;\"/>", "a", "a<b&cAB&zzz;"},
                      AttributeCase{"<m a='&eacute;&Eacute;&OSLASH;&oslash;&apos;&quot;&gt;'/>",
                                    "a", "\xC3\xA9\xC3\x89\xC3\x98\xC3\xB8'\">"},
                      AttributeCase{"<m a='&thetasym;&euro;&#X41;&#128512;'/>", "a",
                                    "\xCF\x91\xE2\x82\xAC"
                                    "A\xF0\x9F\x98\x80"},
                      AttributeCase{"<m a='&#0;&#x110000;&#xD800;&#12a;&#;&;&#x;'/>", "a",
                                    "&#0;&#x110000;&#xD800;&#12a;&#;&;&#x;"},
                      AttributeCase{"<m a='&amp &#000000065; &#00000065;'/>", "a",
                                    "&amp &#000000065; A"},
                      AttributeCase{"<m a='&am\xC3\xA9p;'/>", "a", "&am\xC3\xA9p;"}));

// Without a current element, reads give "" and writes fail. Names that are empty, or that contain
// a space, "=", ">", "/" or a quote, are refused and leave both the text and EXMLDOC_CHANGED
// untouched.
TEST(XmlDocumentAttribute, NothingWithoutCurrentElementOrWithABadName)
{
    CXmlDocument document;
    document.SetText("<settings language='1'/>");
    EXPECT_EQ(document.GetAttribute("language"), "");
    EXPECT_FALSE(document.SetAttribute("language", 5));
    ASSERT_TRUE(document.FindElement("settings"));
    for (const char* pszName : {"", "a b", "a=b", "a>", "a/", "a\"", "a'"})
    {
        EXPECT_FALSE(document.SetAttribute(pszName, "1")) << pszName;
    }
    EXPECT_EQ(document.GetText(), "<settings language='1'/>");
    EXPECT_FALSE(document.GetDocumentFlags() & EXMLDOC_CHANGED);
}

// One edit: the text before, the attribute name and value set on "settings", and the full text
// expected after.
struct SetAttributeCase
{
    const char* pszBefore;
    const char* pszName;
    const char* pszValue;
    const char* pszAfter;
};

void PrintTo(const SetAttributeCase& c, std::ostream* pStream)
{
    *pStream << CaseName(c.pszBefore) << " " << CaseName(c.pszName) << "=" << CaseName(c.pszValue);
}

class XmlSetAttributeTest : public ::testing::TestWithParam<SetAttributeCase>
{
};

// After an edit, the table must describe the new text exactly as a fresh parse of it does.
TEST_P(XmlSetAttributeTest, EditsTheTextAndMovesTheElements)
{
    const SetAttributeCase& c = GetParam();
    CXmlDocument document;
    document.SetText(c.pszBefore);
    ASSERT_TRUE(document.FindElement("settings"));
    ASSERT_TRUE(document.SetAttribute(c.pszName, c.pszValue));
    EXPECT_EQ(document.GetText(), c.pszAfter);
    EXPECT_TRUE(document.GetDocumentFlags() & EXMLDOC_CHANGED);
    // The new value has to read back unescaped, even when the text stores it with entity escapes.
    EXPECT_EQ(document.GetAttribute(c.pszName), c.pszValue);

    CXmlDocument reparsed;
    reparsed.SetText(c.pszAfter);
    ASSERT_EQ(document.GetElementCount(), reparsed.GetElementCount());
    // Every element's start, length and packed tag lengths must match a fresh parse. This covers
    // elements after the edit, which shift by the size change.
    for (uint32_t n = 0; n < document.GetElementCount(); ++n)
    {
        SCOPED_TRACE(n);
        EXPECT_EQ(document.GetElement(n).nStart, reparsed.GetElement(n).nStart);
        EXPECT_EQ(document.GetElement(n).nLength, reparsed.GetElement(n).nLength);
        EXPECT_EQ(document.GetElement(n).nTagLengths, reparsed.GetElement(n).nTagLengths);
    }
}

// An existing value is replaced and always written in double quotes. A new attribute goes after
// the last existing one, with one space before it and any spacing before ">" or "/>" kept. A bare
// name gets its value, an empty "a=" becomes a="", and "<", "&", ">", "'" and '"' are escaped.
INSTANTIATE_TEST_SUITE_P(
    Edits, XmlSetAttributeTest,
    ::testing::Values(
        SetAttributeCase{"<settings language=\"1\"/>", "language", "5",
                         "<settings language=\"5\"/>"},
        SetAttributeCase{"<settings language='12'/>", "language", "5",
                         "<settings language=\"5\"/>"},
        SetAttributeCase{"<settings/>", "language", "5", "<settings language=\"5\"/>"},
        SetAttributeCase{"<settings a=1 />", "language", "5", "<settings a=1 language=\"5\" />"},
        SetAttributeCase{"<settings language/>", "language", "5", "<settings language=\"5\"/>"},
        SetAttributeCase{"<settings a=b=\"x>y\"/>", "language", "5",
                         "<settings a=b=\"x>y\" language=\"5\"/>"},
        SetAttributeCase{"<settings a=></settings>", "language", "5",
                         "<settings a=\"\" language=\"5\"></settings>"},
        SetAttributeCase{"<settings a= ></settings>", "language", "5",
                         "<settings a=\"\" language=\"5\" ></settings>"},
        SetAttributeCase{"<settings language= ></settings>", "language", "5",
                         "<settings language=\"5\" ></settings>"},
        SetAttributeCase{"<settings>\n <a x='1'><b/></a>\n <c/>\n</settings>", "language", "5",
                         "<settings language=\"5\">\n <a x='1'><b/></a>\n <c/>\n</settings>"},
        SetAttributeCase{"<settings language=\"a long old value\"><a/></settings><b/>", "language",
                         "5", "<settings language=\"5\"><a/></settings><b/>"},
        SetAttributeCase{"<settings/>", "name", "<&>'\"x",
                         "<settings name=\"&lt;&amp;&gt;&apos;&quot;x\"/>"},
        // A "/" that ends an unquoted value does not close the element, whatever precedes it.
        SetAttributeCase{"<settings a=x\"/></settings>", "language", "5",
                         "<settings a=x\"/ language=\"5\"></settings>"},
        SetAttributeCase{"<settings a=x\"/>", "language", "5", "<settings a=x\"/ language=\"5\">"},
        SetAttributeCase{"<settings a=1 b/>", "language", "5",
                         "<settings a=1 b language=\"5\"/>"}));

// A tag is read only as far as the attribute asked for: any order of reads, then an edit, sees
// the same attributes as a whole scan.
TEST(XmlDocumentAttribute, ReadsInAnyOrderThenAnEditSeeTheWholeTag)
{
    // Orders that read all of the attributes, some of them, repeat one, ask for one that is
    // missing ("x"), or read none, before the same edits.
    const std::vector<std::vector<std::string>> orders = {
        {"a", "b", "c", "x"}, {"c", "a", "b"}, {"x", "a", "c"}, {"b", "b", "a"}, {"a"}, {}};
    for (const std::vector<std::string>& order : orders)
    {
        SCOPED_TRACE(::testing::PrintToString(order));
        CXmlDocument document;
        document.SetText("<settings a='1' b=\"2\" a='3' c=4 />");
        ASSERT_TRUE(document.FindElement("settings"));
        for (const std::string& strName : order)
        {
            const char* const pszExpected = strName == "a"   ? "1"
                                            : strName == "b" ? "2"
                                            : strName == "c" ? "4"
                                                             : "";
            EXPECT_EQ(document.GetAttribute(strName), pszExpected) << strName;
        }
        ASSERT_TRUE(document.SetAttribute("d", "5"));
        // The new attribute follows the last one (c=4), so the tag must have been scanned to its
        // end whatever was read before.
        EXPECT_EQ(document.GetText(), "<settings a='1' b=\"2\" a='3' c=4 d=\"5\" />");
        ASSERT_TRUE(document.SetAttribute("a", "6"));
        // Only the first "a", which is the one reads return, is rewritten; the duplicate a='3'
        // stays.
        EXPECT_EQ(document.GetText(), "<settings a=\"6\" b=\"2\" a='3' c=4 d=\"5\" />");
        EXPECT_EQ(document.GetAttribute("c"), "4");
    }
}

// Forty attributes a0 to a39 with values n times 7, such as a17='119' and a39='273', read in
// scattered orders before an edit in the middle and an addition at the end.
TEST(XmlDocumentAttribute, ATagWithManyAttributes)
{
    std::string strTag = "<settings";
    for (int n = 0; n < 40; ++n)
    {
        strTag += " a" + std::to_string(n) + "='" + std::to_string(n * 7) + "'";
    }
    for (const std::vector<int>& order : std::vector<std::vector<int>>{
             {39, 0, 20, 15, 16, 17}, {0, 1, 2, 15, 16, 17, 39}, {17, 16, 15}})
    {
        SCOPED_TRACE(::testing::PrintToString(order));
        CXmlDocument document;
        document.SetText(strTag + "/>");
        ASSERT_TRUE(document.FindElement("settings"));
        for (int n : order)
        {
            EXPECT_EQ(document.GetAttribute("a" + std::to_string(n)), std::to_string(n * 7)) << n;
        }
        EXPECT_EQ(document.GetAttribute("a40"), "");
        ASSERT_TRUE(document.SetAttribute("a17", "x"));
        ASSERT_TRUE(document.SetAttribute("b", "y"));
        EXPECT_EQ(document.GetAttribute("a17"), "x");
        EXPECT_EQ(document.GetAttribute("a39"), "273");
        std::string strEdited = strTag + " b=\"y\"/>";
        // "a17='119'" is 9 characters; the edit turns it into a17="x".
        strEdited.replace(strEdited.find("a17='119'"), 9, "a17=\"x\"");
        EXPECT_EQ(document.GetText(), strEdited);
    }
}

TEST(XmlDocumentAttribute, SetsIntegers)
{
    CXmlDocument document;
    document.SetText("<settings/>");
    ASSERT_TRUE(document.FindElement("settings"));
    // The integer overload writes the value in decimal, sign included.
    EXPECT_TRUE(document.SetAttribute("offset", -42));
    EXPECT_EQ(document.GetText(), "<settings offset=\"-42\"/>");
}

TEST(XmlDocumentText, SetTextOfNullIsEmpty)
{
    // A new document already reports "Empty document". A null pointer is treated as empty text and
    // clears the text set before.
    CXmlDocument document;
    EXPECT_EQ(document.GetResult(), "Empty document");
    EXPECT_FALSE(document.IsWellFormed());
    document.SetText("<a/>");
    EXPECT_FALSE(document.SetText(static_cast<const char*>(nullptr)));
    EXPECT_EQ(document.GetText(), "");
    EXPECT_EQ(document.GetResult(), "Empty document");
}

// Parses a small nested document and says on standard error whether it came out whole.
void ParseAndReport(const char* pszWhen)
{
    // Six elements are element 0 plus a, b, c, d and e, so a count of 6 means the whole nesting
    // was parsed.
    CXmlDocument document;
    const bool bParsed =
        document.SetText("<a><b><c><d/></c></b><e/></a>") && document.GetElementCount() == 6;
    std::fprintf(stderr, "%s: %s\n", pszWhen, bParsed ? "parsed" : "not parsed");
}

// Parses and reports from its destructor, so that a parse runs when a thread-local or static
// object is destroyed.
struct CParseInDestructor
{
    const char* pszWhen;
    ~CParseInDestructor() { ParseAndReport(pszWhen); }
};

// A document parsed while a thread or the process ends, in a thread-local or static object's
// destructor that runs after the parse's own per-thread state was destroyed, is parsed like any
// other (the address sanitizer build sees any use of freed memory).
TEST(XmlDocumentExit, ParsesInDestructorsThatRunAtExit)
{
    // The threadsafe style re-runs the test binary for the child, so the thread and exit handlers
    // start in a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only after all destructors have run. Its standard error must show the
    // thread's line, the thread-exit line and the process-exit line in that order.
    EXPECT_EXIT(
        {
            std::thread(
                []
                {
                    // Made before the thread's first parse, so destroyed after its state.
                    thread_local CParseInDestructor atThreadExit{"thread exit"};
                    // Skipping the first 7 characters of "thread exit" leaves "exit". Touching the
                    // object also constructs it before the thread's first parse.
                    ParseAndReport(atThreadExit.pszWhen + 7);
                })
                .join();
            static CParseInDestructor atProcessExit{"process exit"};
            ParseAndReport("main");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "exit: parsed.*thread exit: parsed.*process exit: parsed");
}

} // namespace
