/*
 * Checks the text helpers against fixed expectations: durations and times in microseconds, dates
 * from seconds since 1970, XML escaping, one-line error reports and byte-limited UTF-8 cuts. Most
 * tests are tables whose rows run in a loop under SCOPED_TRACE, so a failure names its row.
 * FormatMicroseconds is instead a parameterised suite whose rows each become their own named test.
 */
#include "framework/Format.h"

#include <climits>
#include <gtest/gtest.h>
#include <string>

namespace
{
// Unit of every duration below: microseconds, so kDay is 86,400,000,000.
constexpr int64_t kSecond = 1'000'000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;
// 2024-03-09 00:00:00, a date far beyond the 50 days of a duration.
constexpr int64_t kDate = 1'709'942'400 * kSecond;

// One row of the duration table: the input in microseconds, the decimals asked for and the exact
// text expected.
struct SMicrosecondsCase
{
    const char* pszName;
    int64_t nValue;
    int nDecimals;
    const char* pszExpected;
};

// Worked examples: 50 days are 1200 hours, so "1200:00:00". INT64_MIN with no decimals is
// -9,223,372,036,854 s, which is 2,562,047,788 h and 54 s, so the expected text holds no
// overflowed digits. Decimals are cut rather than rounded: 1,999,999 with two gives "1.99", and
// -1,500,000 with none gives "-1".
const SMicrosecondsCase kMicrosecondsCases[] = {
    {"time of day with hours", kDate + 10 * kHour + 12 * kMinute + 7 * kSecond + 123'456, 3,
     "10:12:07.123"},
    {"before one o'clock", kDate + 12 * kMinute + 7 * kSecond + 500'000, 3, "12:07.500"},
    {"seconds only", kDate + 7 * kSecond + 500'000, 3, "7.500"},
    {"negative duration", -90 * kSecond, 0, "-1:30"},
    {"missing time", kNoTime, 3, ""},
    {"fifty days keep their hours", 50 * kDay, 0, "1200:00:00"},
    {"fifty-one days drop the days", 51 * kDay + 5 * kSecond, 3, "5.000"},
    {"negative with one decimal", -1'500'000, 1, "-1.5"},
    {"negative without decimals", -1'500'000, 0, "-1"},
    {"two decimals are cut", 1'999'999, 2, "1.99"},
    {"four decimals", 3 * kMinute + 123'456, 4, "3:00.1234"},
    {"unknown decimals show none", 7 * kSecond + 500'000, 5, "7"},
    {"zero", 0, 3, "0.000"},
    {"default decimals without a package", 7 * kSecond + 250'000, -1, "7.250"},
    {"most negative value", INT64_MIN, 0, "-2562047788:00:54"},
};

// Lets GoogleTest print a failing row by its name rather than as raw bytes.
void PrintTo(const SMicrosecondsCase& row, std::ostream* pStream)
{
    *pStream << row.pszName;
}

class FormatMicrosecondsTest : public ::testing::TestWithParam<SMicrosecondsCase>
{
};
} // namespace

TEST_P(FormatMicrosecondsTest, FormatsTheTimeText)
{
    const auto& row = GetParam();
    char szBuffer[128];
    // The call returns the buffer it was given, and it must write a terminated text into it.
    EXPECT_EQ(FormatMicroseconds(szBuffer, sizeof szBuffer, row.nValue, row.nDecimals), szBuffer);
    EXPECT_STREQ(szBuffer, row.pszExpected);
}

INSTANTIATE_TEST_SUITE_P(Rows, FormatMicrosecondsTest, ::testing::ValuesIn(kMicrosecondsCases),
                         [](const ::testing::TestParamInfo<SMicrosecondsCase>& row)
                         {
                             // GoogleTest accepts only letters, digits and underscores in test
                             // names, so every other character becomes '_'. "before one o'clock"
                             // turns into "before_one_o_clock". Two rows whose names map to the
                             // same text would clash.
                             std::string strName = row.param.pszName;
                             for (char& c : strName)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return strName;
                         });

TEST(FormatMicroseconds, ShortBufferIsCutNotOverrun)
{
    char szBuffer[8] = "xxxxxxx";
    // Only 5 of the 8 bytes are offered: four characters and the terminator fit. "10:12:00.000" is
    // therefore cut to "10:1", and index 5 keeps its 'x'.
    FormatMicroseconds(szBuffer, 5, 10 * kHour + 12 * kMinute, 3);
    EXPECT_STREQ(szBuffer, "10:1");
    EXPECT_EQ(szBuffer[5], 'x');
}

TEST(FormatDateTime, BreaksDownAsUtc)
{
    const struct
    {
        const char* pszFormat;
        int64_t nTime;
        const char* pszExpected;
    } rows[] = {
        {"%Y-%m-%d %H:%M:%S", 0, "1970-01-01 00:00:00"},
        {"%Y-%m-%d %H:%M:%S", 1'700'000'000, "2023-11-14 22:13:20"},
        {"%Y-%m-%d", 1'709'942'400, "2024-03-09"},
        {"%Y-%m-%d %H:%M:%S", -1, "1969-12-31 23:59:59"},
        {"%A %d %B %Y", 1'709'942'400, "Saturday 09 March 2024"},
        {"%Y %B %d %A", 1'709'942'400, "2024 March 09 Saturday"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.pszFormat);
        char szBuffer[64];
        FormatDateTime(szBuffer, sizeof szBuffer, row.pszFormat, row.nTime);
        EXPECT_STREQ(szBuffer, row.pszExpected);
    }
}

TEST(FormatDateTime, TextThatDoesNotFitIsEmpty)
{
    char szBuffer[8];
    // "%Y-%m-%d" needs 10 characters plus the terminator, more than 8 bytes. A year that cannot be
    // broken down, as at INT64_MAX, also gives the empty text.
    EXPECT_STREQ(FormatDateTime(szBuffer, sizeof szBuffer, "%Y-%m-%d", 0), "");
    EXPECT_STREQ(FormatDateTime(szBuffer, sizeof szBuffer, "%Y", INT64_MAX), "");
}

TEST(FormatLongDate, OrderFollowsTheLanguage)
{
    const struct
    {
        int nLanguageId;
        const char* pszExpected;
    } rows[] = {
        {9, "Saturday 09 March 2024"},
        {1031, "Saturday 09 March 2024"},
        {1041, "2024 March 09 Saturday"},
        {2052, "2024-03-09"},
        {3076, "2024-03-09"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.nLanguageId);
        char szBuffer[64];
        FormatLongDate(szBuffer, sizeof szBuffer, 1'709'942'400, row.nLanguageId);
        EXPECT_STREQ(szBuffer, row.pszExpected);
    }
}

TEST(XmlEscape, ReplacesTheFiveSpecialCharacters)
{
    const struct
    {
        const char* pszText;
        const char* pszExpected;
    } rows[] = {
        {"plain text 123", "plain text 123"},
        {"<", "&lt;"},
        {"a<b>&'c\"", "a&lt;b&gt;&amp;&apos;c&quot;"},
        {"&amp;", "&amp;amp;"},
        {"M\xC3\xBCller", "M\xC3\xBCller"},
        {"", ""},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.pszText);
        EXPECT_EQ(XmlEscape(row.pszText), row.pszExpected);
    }
    EXPECT_EQ(XmlEscape(nullptr), "");
}

TEST(ReportError, WritesOneLineToStandardError)
{
    ::testing::internal::CaptureStderr();
    ReportError("cannot load picture %d", 131);
    ReportError("already ended\n");
    ReportError("%s", std::string(3000, 'x').c_str());
    const std::string strOutput = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(strOutput,
              "cannot load picture 131\nalready ended\n" + std::string(2047, 'x') + "\n");
}

TEST(TruncateUtf8, NeverSplitsACharacter)
{
    const struct
    {
        const char* pszText;
        std::size_t nMax;
        const char* pszExpected;
    } rows[] = {
        {"abc", 5, "abc"},
        {"abc", 2, "ab"},
        {"a\xC3\xA9", 2, "a"}, // cut inside the two-byte e-acute
        {"a\xC3\xA9", 3, "a\xC3\xA9"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", 5, "\xE6\x97\xA5"}, // three-byte characters
        {"abc", 0, ""},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.nMax);
        std::string strText = row.pszText;
        TruncateUtf8(strText, row.nMax);
        EXPECT_EQ(strText, row.pszExpected);
    }
}
