/*
 * Tests the text-encoding layer: GetCodePage turning encoding names into code page numbers,
 * ConvertString and ConvertText converting between them and reporting lost characters,
 * IsDifferentCodePage, lenient UTF-8 recognition, finding the encoding an XML or HTML text
 * declares, and small helpers for errno text and code points. ConvertString takes the target name
 * first, then the source name, the text and a lost-character flag it writes. ConvertText works on
 * a CConvertRequest in two passes: a null buffer asks for the output size, then a buffer of
 * nOutputUnits units is filled. The parameterised suites print their cases through PrintTo
 * overloads so a failing row can be read.
 */
#include "xml/TextEncoding.h"
#include "framework/CaseName.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace
{

// One row: a name and the number GetCodePage must give for it; the rows use -1 for a name it does
// not know and 0 for the empty name.
struct CodePageCase
{
    std::string strName;
    int nCodePage;
};

// googletest finds this overload by argument-dependent lookup in this namespace and uses it to
// name a parameter in its output.
void PrintTo(const CodePageCase& c, std::ostream* pStream)
{
    *pStream << CaseName(c.strName);
}

class CodePageTest : public ::testing::TestWithParam<CodePageCase>
{
};

TEST_P(CodePageTest, MapsNameToNumber)
{
    // The rows pin exact matching: "LATIN1" and "latin1" forms match, but a trailing space ("utf-8
    // ") or an extra letter ("utf-32x") gives -1. "UTF-32" and "utf-32" give different numbers, as
    // do "iso-8859-8-i" and "iso_8859-8-i". "UTF-32" followed by 100 more letters still gives
    // 65005.
    EXPECT_EQ(GetCodePage(GetParam().strName), GetParam().nCodePage);
}

INSTANTIATE_TEST_SUITE_P(
    Names, CodePageTest,
    ::testing::Values(CodePageCase{"", 0}, CodePageCase{"UTF-32", 65005},
                      CodePageCase{"UTF-32BE", 65005}, CodePageCase{"utf-32x", -1},
                      CodePageCase{"UTF-8", 65001}, CodePageCase{"unicode-2-0-utf-8", 65001},
                      CodePageCase{"utf-7", 65000}, CodePageCase{"Unicode", 1200},
                      CodePageCase{"unicodeFFFE", 1201}, CodePageCase{"Windows-1252", 1252},
                      CodePageCase{"LATIN1", 28591}, CodePageCase{"ansi_x3.4-1968", 20127},
                      CodePageCase{"437", 437}, CodePageCase{"ibm775", 775},
                      CodePageCase{"x-ansi", 1252}, CodePageCase{"iso-8859-5", 28595},
                      CodePageCase{"csiso", 28593}, CodePageCase{"iso-8859-8-i", 38598},
                      CodePageCase{"iso_8859-8-i", 1255}, CodePageCase{"_iso-2022-jp$sio", 50222},
                      CodePageCase{"x-ebcdic-international-euro", 1148},
                      CodePageCase{"x-ebcdic-finlandsweden-euro", 1143},
                      CodePageCase{"extended_unix_code_packed_format_for_japanese", 51932},
                      CodePageCase{"koi8-ru", 21866}, CodePageCase{"iso_646.irv:1991", 20127},
                      // Mended rows: each named another code page's table.
                      CodePageCase{"cp500", 500}, CodePageCase{"l5", 28599},
                      CodePageCase{"CSISOLATIN5", 28599}, CodePageCase{"x-ebcdic-france", 20297},
                      CodePageCase{"x-ebcdic-germany-euro", 1141}, CodePageCase{"us", 20127},
                      CodePageCase{"iso-ir-6", 20127},
                      // Added names.
                      CodePageCase{"ISO-8859-13", 28603}, CodePageCase{"gb18030", 54936},
                      CodePageCase{"utf-16le", 1200}, CodePageCase{"UTF-16BE", 1201},
                      CodePageCase{"utf-32", 12000}, CodePageCase{"utf-32le", 12000},
                      CodePageCase{"utf-32be", 12001}, CodePageCase{"x-klingon", -1},
                      CodePageCase{"utf-8 ", -1}, CodePageCase{std::string(100, 'a'), -1},
                      CodePageCase{"UTF-32" + std::string(100, 'x'), 65005}));

// Text in each mended, added or remapped encoding reads as the code page's own table says.
TEST(TextEncoding, EachMendedOrAddedNameReadsItsOwnTable)
{
    // An encoding name, text in that encoding, and the same text in UTF-8.
    struct CSample
    {
        const char* pszName;
        std::string strBytes;
        std::string strUtf8;
    };
    const CSample samples[] = {
        {"x-ebcdic-japanesekatakana", "\x81\x44\xC1",
         "\xE3\x82\xA2\xE3\x80\x81"
         "A"},
        {"x-ia5-swedish", "@^`~", "\xC3\x89\xC3\x9C\xC3\xA9\xC3\xBC"},
        {"x-mac-cyrillic", "\xA2\xDF", "\xC2\xA2\xD1\x8F"},
        {"big5", "\xA3\xE1\xA4\x40", "\xE2\x82\xAC\xE4\xB8\x80"},
        {"cp500", "\x4A\x5A\xC1", "[]A"},
        {"l5", "\xD0\xDD\xDE", "\xC4\x9E\xC4\xB0\xC5\x9E"},
        {"csisolatin5", "\xFD", "\xC4\xB1"},
        {"x-ebcdic-france", "\x44\x7C", "@\xC3\xA0"},
        {"x-ebcdic-germany-euro", "\x4A\x9F", "\xC3\x84\xE2\x82\xAC"},
        {"iso-8859-13", "\xD0\xE6", "\xC5\xA0\xC4\x99"},
        {"gb18030", "\x81\x30\x81\x30\xB0\xA1", "\xC2\x80\xE5\x95\x8A"},
        {"utf-16le", std::string("A\0\xAC\x20", 4), "A\xE2\x82\xAC"},
        {"utf-16be", std::string("\0A\x20\xAC", 4), "A\xE2\x82\xAC"},
        {"utf-32", std::string("A\0\0\0\0\xF6\x01\0", 8), "A\xF0\x9F\x98\x80"},
        {"utf-32be", std::string("\0\0\0A\0\x01\xF6\0", 8), "A\xF0\x9F\x98\x80"},
        {"UTF-32BE", std::string("\0\0\0A\0\x01\xF6\0", 8), "A\xF0\x9F\x98\x80"},
        {"UTF-32LE", std::string("A\0\0\0\0\xF6\x01\0", 8), "A\xF0\x9F\x98\x80"},
    };
    // Each sample must survive the trip to UTF-8 and back byte for byte, with no loss reported
    // either way.
    for (const CSample& sample : samples)
    {
        SCOPED_TRACE(sample.pszName);
        // Starts true so the EXPECT_FALSE shows ConvertString cleared the flag rather than leaving
        // it untouched.
        bool bLost = true;
        EXPECT_EQ(ConvertString("utf-8", sample.pszName, sample.strBytes, bLost), sample.strUtf8);
        EXPECT_FALSE(bLost);
        EXPECT_EQ(ConvertString(sample.pszName, "utf-8", sample.strUtf8, bLost), sample.strBytes)
            << "and back";
        EXPECT_FALSE(bLost);
    }
    // Starts false so the check shows the flag was set; the unconvertible character becomes "?".
    bool bLost = false;
    EXPECT_EQ(ConvertString("us", "utf-8", "5\xE2\x82\xAC", bLost), "5?");
    EXPECT_TRUE(bLost) << "US-ASCII has no euro sign";
}

// Known names that no installed converter serves: the bytes are left alone, as for an unknown
// name, and no conversion is claimed.
const char* const s_unconvertibleNames[] = {
    "utf-7",
    "csunicode11utf7",
    "unicode-1-1-utf-7",
    "x-unicode-2-0-utf-7",
    "dos-720",
    "x-mac-japanese",
    "x-mac-chinesetrad",
    "x-mac-korean",
    "x-mac-arabic",
    "x-mac-hebrew",
    "x-mac-greek",
    "x-mac-chinesesimp",
    "x-mac-turkish",
    "x-chinese-eten",
    "x-ia5",
    "x-ebcdic-koreanextended",
    "x-ebcdic-thai",
    "x-europa",
    "hz-gb-2312",
    "x-iscii-de",
    "x-iscii-be",
    "x-iscii-ta",
    "x-iscii-te",
    "x-iscii-as",
    "x-iscii-or",
    "x-iscii-ka",
    "x-iscii-ma",
    "x-iscii-gu",
    "x-iscii-pa",
};

// Each of these names is known (a positive number), yet compares as no different from any other
// name and converts exactly as the unknown "x-klingon" does, which the conversion rows show leaves
// the bytes unchanged.
TEST(TextEncoding, AKnownNameWithoutAConverterIsLikeAnUnknownOne)
{
    for (const char* pszName : s_unconvertibleNames)
    {
        SCOPED_TRACE(pszName);
        EXPECT_GT(GetCodePage(pszName), 0);
        EXPECT_FALSE(IsDifferentCodePage(pszName, ""));
        EXPECT_FALSE(IsDifferentCodePage("latin1", pszName));
        // The expected value is computed through an unknown name rather than written out, so the
        // test ties the two paths together.
        bool bLost = false;
        EXPECT_EQ(ConvertString("utf-8", pszName, "caf\xC3\xA9+AOk-", bLost),
                  ConvertString("utf-8", "x-klingon", "caf\xC3\xA9+AOk-", bLost));
    }
}

// A difference is claimed only when both names are known and map to different numbers; "UTF-16"
// and "unicode" share one.
TEST(TextEncoding, DifferentCodePagesNeedBothNamesKnown)
{
    EXPECT_FALSE(IsDifferentCodePage("UTF-16", "unicode"));
    EXPECT_TRUE(IsDifferentCodePage("latin1", "utf-8"));
    EXPECT_FALSE(IsDifferentCodePage("x-klingon", "utf-8"));
    EXPECT_FALSE(IsDifferentCodePage("", "x-klingon"));
    // The empty name stands for the system code page, so the answer depends on whether that is the
    // number the table gives "UTF-8".
    EXPECT_EQ(IsDifferentCodePage("utf-8", ""), GetSystemCodePage() != 65001);
}

// Counting pass first: a null output makes ConvertText return the number of UTF-32 units needed,
// which sizes the vector; the second pass must write exactly that many. nUnits counts source
// units, char16_t for UTF-16 and bytes for UTF-8.
std::vector<char32_t> ConvertToUtf32(std::string_view strFrom, const void* pData, size_t nUnits)
{
    CConvertRequest request;
    request.strTo = "UTF-32";
    request.strFrom = strFrom;
    request.pSource = pData;
    request.nSourceUnits = nUnits;
    std::vector<char32_t> out(ConvertText(request, nullptr));
    request.nOutputUnits = out.size();
    EXPECT_EQ(ConvertText(request, out.data()), out.size());
    return out;
}

TEST(TextEncoding, OwnCodersOfTheUnicodeForms)
{
    // Four code points held as char32_t, so the raw view is 4 × 4 = 16 bytes in host order, the
    // literal 16 used below.
    const std::u32string strWide = U"A\u00E9\u20AC\U0001F600";
    bool bLost = false;
    EXPECT_EQ(ConvertString("utf-8", "UTF-32",
                            std::string_view(reinterpret_cast<const char*>(strWide.data()),
                                             strWide.size() * 4),
                            bLost),
              "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    const std::string strUtf16 =
        ConvertString("utf-16", "UTF-32",
                      std::string_view(reinterpret_cast<const char*>(strWide.data()), 16), bLost);
    EXPECT_EQ(
        std::u16string(reinterpret_cast<const char16_t*>(strUtf16.data()), strUtf16.size() / 2),
        u"A\u00E9\u20AC\U0001F600");
    // The expected empty result shows UTF-32 source text is refused for any target but UTF-8 and
    // UTF-16.
    EXPECT_EQ(ConvertString("latin1", "UTF-32",
                            std::string_view(reinterpret_cast<const char*>(strWide.data()), 16),
                            bLost),
              "")
        << "UTF-32 converts only into UTF-8 and UTF-16";

    // A surrogate pair becomes one code point. A high surrogate cut off by the unit count, or
    // followed by a zero unit, becomes "?". The zero unit is kept and the conversion goes on to
    // "A", so the count, not a terminator, ends the input.
    const char16_t pair[] = {0xD83D, 0xDE00};
    EXPECT_EQ(ConvertToUtf32("utf-16", pair, 2), std::vector<char32_t>{0x1F600});
    EXPECT_EQ(ConvertToUtf32("utf-16", pair, 1), std::vector<char32_t>{U'?'});
    const char16_t cut[] = {0xD83D, 0, 0x41};
    EXPECT_EQ(ConvertToUtf32("utf-16", cut, 3), (std::vector<char32_t>{U'?', 0, U'A'}));

    // Two bytes forming one sequence give one code point. A byte that cannot start a sequence, or
    // a sequence cut short, gives "?".
    EXPECT_EQ(ConvertToUtf32("utf-8",
                             "\xC3\xA9"
                             "a",
                             3),
              (std::vector<char32_t>{0xE9, U'a'}));
    EXPECT_EQ(ConvertToUtf32("utf-8",
                             "\xFF"
                             "a",
                             2),
              (std::vector<char32_t>{U'?', U'a'}));
    EXPECT_EQ(ConvertToUtf32("utf-8", "\xC3", 1), (std::vector<char32_t>{U'?'}));
}

// One conversion: target and source names, input, expected output and whether a loss must be
// reported.
struct ConversionCase
{
    const char* pszTo;
    const char* pszFrom;
    std::string strIn;
    std::string strOut;
    bool bLost;
};

void PrintTo(const ConversionCase& c, std::ostream* pStream)
{
    *pStream << CaseName(c.pszFrom) << " to " << CaseName(c.pszTo) << ": " << CaseName(c.strIn);
}

class ConversionTest : public ::testing::TestWithParam<ConversionCase>
{
};

TEST_P(ConversionTest, ConvertsAndReportsLostCharacters)
{
    const ConversionCase& c = GetParam();
    // Set to the opposite of the expectation so the check proves ConvertString wrote the flag.
    bool bLost = !c.bLost;
    EXPECT_EQ(ConvertString(c.pszTo, c.pszFrom, c.strIn, bLost), c.strOut);
    EXPECT_EQ(bLost, c.bLost);
}

// Rows worth noting: the same euro input loses in iso-8859-1 but not in windows-1252. Invalid
// UTF-8 read as UTF-8 is replaced, not dropped, with no loss reported. An unknown source name
// passes bytes through, and empty input with an empty source name gives empty output.
INSTANTIATE_TEST_SUITE_P(
    CodePages, ConversionTest,
    ::testing::Values(ConversionCase{"utf-8", "iso-8859-1", "caf\xE9", "caf\xC3\xA9", false},
                      ConversionCase{"iso-8859-1", "utf-8", "caf\xC3\xA9", "caf\xE9", false},
                      ConversionCase{"iso-8859-1", "utf-8", "5\xE2\x82\xAC", "5?", true},
                      ConversionCase{"windows-1252", "utf-8", "5\xE2\x82\xAC", "5\x80", false},
                      ConversionCase{"koi8-r", "utf-8", "\xD0\x94", "\xE4", false},
                      ConversionCase{"shift_jis", "utf-8", "\xE3\x81\x82", "\x82\xA0", false},
                      ConversionCase{"utf-8", "utf-8", "ok\xFF", "ok\xEF\xBF\xBD", false},
                      ConversionCase{"utf-8", "ebcdic-cp-us", "\xC1\xC2", "AB", false},
                      ConversionCase{"ebcdic-cp-us", "utf-8", "A\xE2\x82\xAC", "\xC1\x6F", true},
                      ConversionCase{"utf-8", "x-klingon", "same\xC3\xA9", "same\xC3\xA9", false},
                      ConversionCase{"utf-8", "utf-16", std::string("A\0\xAC\x20", 4),
                                     "A\xE2\x82\xAC", false},
                      ConversionCase{"latin1", "utf-16", std::string("A\0\xAC\x20", 4), "A?", true},
                      ConversionCase{"utf-8", "utf-16",
                                     std::string("\x3D\xD8"
                                                 "A\0",
                                                 4),
                                     "\xEF\xBF\xBD"
                                     "A",
                                     false},
                      ConversionCase{"utf-8", "", "", "", false}));

// Two latin1 bytes become two 2-byte UTF-8 sequences, 4 units. The counting pass also stores that
// 4 in nOutputUnits. A buffer one unit short gets 0 back and is left unwritten ("xxxx" survives);
// the exact size succeeds.
TEST(TextEncoding, CountsFirstAndRefusesASmallBuffer)
{
    CConvertRequest request;
    request.strTo = "utf-8";
    request.strFrom = "latin1";
    request.pSource = "\xE9\xE9";
    request.nSourceUnits = 2;
    EXPECT_EQ(ConvertText(request, nullptr), 4u);
    EXPECT_EQ(request.nOutputUnits, 4u);
    char szOut[4] = {'x', 'x', 'x', 'x'};
    request.nOutputUnits = 3;
    EXPECT_EQ(ConvertText(request, szOut), 0u);
    EXPECT_EQ(std::string(szOut, 4), "xxxx");
    request.nOutputUnits = 4;
    EXPECT_EQ(ConvertText(request, szOut), 4u);
    EXPECT_EQ(std::string(szOut, 4), "\xC3\xA9\xC3\xA9");
}

// A byte string, whether it passes as UTF-8, and the count of sequences IsValidUtf8 must report.
struct Utf8Case
{
    std::string strBytes;
    bool bValid;
    size_t nSequences;
};

// The count starts at 99 so a reported 0 proves it was written. In these rows an invalid text
// reports 1, and the bytes after a NUL are not judged.
TEST(TextEncoding, RecognisesUtf8Leniently)
{
    const Utf8Case cases[] = {
        {"plain", true, 0},
        {"caf\xC3\xA9 \xE2\x82\xAC", true, 2},
        {"caf\xE9 au lait", false, 1},
        {"cut \xC3", false, 1},
        {"\xF8\x80\x80\x80\x80", false, 1},
        {"\x80\x80", true, 1}, // lenient: any byte without 0x20 leads a pair
        {std::string("a\0\xFF", 3), true, 0},
    };
    for (const Utf8Case& c : cases)
    {
        SCOPED_TRACE(c.strBytes);
        size_t nSequences = 99;
        EXPECT_EQ(IsValidUtf8(c.strBytes.data(), c.strBytes.size(), &nSequences), c.bValid);
        EXPECT_EQ(nSequences, c.nSequences);
    }
}

// The rows show an XML declaration matched in any case with either quote, only as "<?xml" itself
// and not "<?xml-stylesheet", and found after a leading comment. An HTML charset counts only from
// a Content-Type meta inside an open head of an html document, and only the first such meta. An
// unclosed value or text after a NUL gives "".
TEST(TextEncoding, DeclaredEncodingOfXmlAndHtml)
{
    const std::pair<std::string, std::string> cases[] = {
        {"<?XML VERSION=\"1.0\" ENCODING=\"ISO-8859-1\"?><a/>", "ISO-8859-1"},
        {"<?xml version='1.0' encoding='utf-8'?>", "utf-8"},
        {"<?xml version=\"1.0\"?><a encoding='x'/>", ""},
        {"<!-- first --><?xml encoding=\"koi8-r\"?>", "koi8-r"},
        {"<?xml-stylesheet encoding='x'?><?xml encoding='y'?>", "y"},
        {"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
         "charset=windows-1252\"></head>",
         "windows-1252"},
        {"<HTML><META HTTP-EQUIV='content-type' CONTENT='text/html;charset = koi8-r'>", "koi8-r"},
        {"<html><meta name=\"x\" content=\"charset=no\"><meta http-equiv=Content-Type "
         "content=\"text/html; charset=big5\">",
         "big5"},
        {"<html><head></head><meta http-equiv=\"Content-Type\" content=\"charset=x\">", ""},
        {"<body><meta http-equiv=\"Content-Type\" content=\"charset=x\">", ""},
        {"<html><meta http-equiv=\"Content-Type\"><meta http-equiv=\"Content-Type\" "
         "content=\"charset=x\">",
         ""},
        {"<?xml encoding=\"cut", ""},
        // A "?" that a conversion wrote for a character it could not hides nothing after it.
        {"<?xml version=\"1.0\" x? encoding=\"windows-1252\"?>", "windows-1252"},
        {std::string("<a/>\0<?xml encoding='x'?>", 25), ""},
        {"", ""},
    };
    for (const auto& [strText, strEncoding] : cases)
    {
        SCOPED_TRACE(strText);
        EXPECT_EQ(FindDeclaredEncoding(strText), strEncoding);
    }
}

// errno 0 gives an empty text rather than a message for success.
TEST(TextEncoding, SystemErrorTextIsTheMessageOfErrno)
{
    errno = ENOENT;
    EXPECT_EQ(GetSystemErrorText(), "No such file or directory");
    errno = 0;
    EXPECT_EQ(GetSystemErrorText(), "");
}

// The pass-through check holds only when the system code page is the one the table gives "UTF-8".
TEST(TextEncoding, ToUtf8OfTheSystemCodePage)
{
    EXPECT_EQ(ToUtf8(""), "");
    if (GetSystemCodePage() == 65001)
    {
        EXPECT_EQ(ToUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
    }
    std::string strOut;
    // AppendCodePoint refuses zero, a lone low surrogate and any value past the Unicode range,
    // appending nothing for each, so only "A" remains.
    EXPECT_TRUE(AppendCodePoint(strOut, 'A'));
    EXPECT_FALSE(AppendCodePoint(strOut, 0));
    EXPECT_FALSE(AppendCodePoint(strOut, 0xDC00));
    EXPECT_FALSE(AppendCodePoint(strOut, 0x110000));
    EXPECT_EQ(strOut, "A");
}

} // namespace
