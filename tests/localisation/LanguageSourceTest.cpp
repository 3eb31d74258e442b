/*
 * Tests CLanguageSource, which parses the text form of a language into m_file and then checks it
 * against an English SLabel table. Parse takes @id, @name and @header settings and key = text
 * lines, trims the spaces around key and text, undoes backslash escapes, and records line-numbered
 * messages in m_errors. Check then adds errors for changed printf conversions and unknown keys,
 * and warnings for keys of the table that are absent.
 */
#include "tools/langc/LanguageSource.h"

#include <gtest/gtest.h>

namespace
{
const SLabel kTable[] = {
    {"kiteButton_OK", "OK"},
    {"kiteLabel_CradleInfo", "Version: %d\r\nID: %d"},
    {"kiteLabel_Day", "day"},
};
} // namespace

TEST(LanguageSource, CompilesHeaderAndEscapedLabels)
{
    CLanguageSource source;
    ASSERT_TRUE(source.Parse("# German\n"
                             "@id = 1031\n"
                             "@name = Deutsch\r\n"
                             "@header = 7\n"
                             "\n"
                             "kiteButton_OK   =   Gut  \n"
                             "kiteLabel_CradleInfo = Version: %d\\r\\nKennung: %d\n"
                             "kiteLabel_Day = \\sTag\\\\\\t\n"))
        << ::testing::PrintToString(source.m_errors);
    EXPECT_EQ(source.m_file.m_nId, 1031);
    EXPECT_EQ(source.m_file.m_nHeader, 7u);
    EXPECT_EQ(source.m_file.m_strDisplayName, "Deutsch");
    EXPECT_EQ(source.m_file.m_pairs,
              (CLanguageFile::Pairs{{"kiteButton_OK", "Gut"},
                                    {"kiteLabel_CradleInfo", "Version: %d\r\nKennung: %d"},
                                    {"kiteLabel_Day", " Tag\\\t"}}));
    // Every table key is present with the same conversions, so Check passes with nothing to warn
    // about.
    EXPECT_TRUE(source.Check(kTable, std::size(kTable)));
    EXPECT_TRUE(source.m_warnings.empty());
}

TEST(LanguageSource, ReportsMistakesByLine)
{
    // Line numbers count every line from 1, setting lines included, and a backslash at the end of
    // a text is reported as an unknown escape.
    const struct
    {
        const char* pszCase;
        const char* pszSource;
        const char* pszError;
    } rows[] = {
        {"no id", "@name = X\n", "no @id line"},
        {"no name", "@id = 5\n", "no @name line"},
        {"id not a number", "@id = five\n@name = X\n", "line 1: @id needs a number"},
        {"missing equals", "@id = 5\n@name = X\nkiteButton_OK Gut\n",
         "line 3: expected key = text"},
        {"unknown escape", "@id = 5\n@name = X\nkiteButton_OK = a\\qb\n", "line 3: unknown escape"},
        {"trailing backslash", "@id = 5\n@name = X\nkiteButton_OK = a\\\n",
         "line 3: unknown escape"},
        {"duplicate key", "@id = 5\n@name = X\nkiteButton_OK = a\nkiteButton_OK = b\n",
         "line 4: key kiteButton_OK given twice"},
        {"bad UTF-8", "@id = 5\n@name = X\nkiteButton_OK = \xC3\n", "line 3: not valid UTF-8"},
        {"too long", nullptr, "line 3: longer than 1023 bytes"},
        {"unknown setting", "@id = 5\n@name = X\n@locale = de\n",
         "line 3: unknown setting @locale"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.pszCase);
        // A null source marks the too-long row, built here as a text of 1024 bytes, one over the
        // 1023 in its expected message.
        const std::string strSource =
            row.pszSource ? row.pszSource
                          : "@id = 5\n@name = X\nkiteButton_OK = " + std::string(1024, 'x');
        CLanguageSource source;
        EXPECT_FALSE(source.Parse(strSource));
        ASSERT_FALSE(source.m_errors.empty());
        // rfind with position 0 tests that the first error starts with the expected text and
        // leaves the rest of the message free.
        EXPECT_EQ(source.m_errors.front().rfind(row.pszError, 0), 0u) << source.m_errors.front();
    }
}

TEST(LanguageSource, CheckAgainstTheEnglishTable)
{
    CLanguageSource source;
    ASSERT_TRUE(source.Parse("@id = 5\n@name = X\n"
                             "kiteLabel_CradleInfo = Version %s\n"
                             "kiteLabel_Nonsense = ?\n"
                             "kiteLabel_Day = \n"));
    // The empty kiteLabel_Day text draws no warning, while the absent kiteButton_OK is warned
    // about; the conversion mismatch is listed before the unknown key.
    EXPECT_FALSE(source.Check(kTable, std::size(kTable)));
    EXPECT_EQ(source.m_errors,
              (std::vector<std::string>{
                  "kiteLabel_CradleInfo: the printf conversions differ from the English text",
                  "unknown key kiteLabel_Nonsense"}));
    EXPECT_EQ(source.m_warnings, std::vector<std::string>{"not translated: kiteButton_OK"});
}
