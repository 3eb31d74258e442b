/*
 * Checks how a language name becomes a time locale and how long dates come out in it.
 * TimeLocaleCandidates gives the locale names to try in order, SetTimeLocale applies one to
 * LC_TIME, and FormatLongDate writes the day, month and year. FormatLongDate either takes an
 * explicit language id or, with none, follows the field order of the catalogue selected through
 * g_pLanguages. Because setlocale changes the whole process, the fixture saves LC_TIME before each
 * test and restores it afterwards.
 */
#include "localisation/TimeLocale.h"

#include "framework/Format.h"
#include "framework/TempFolder.h"
#include "localisation/LanguageFile.h"
#include "localisation/Languages.h"

#include <clocale>
#include <gtest/gtest.h>

namespace
{
// Puts LC_TIME back as it was when the test ends.
class TimeLocaleTest : public ::testing::Test
{
protected:
    // A null name only queries the locale, and the returned string may be overwritten by the next
    // setlocale call, so it is copied at once.
    void SetUp() override { m_strSaved = std::setlocale(LC_TIME, nullptr); }
    void TearDown() override { std::setlocale(LC_TIME, m_strSaved.c_str()); }

    std::string m_strSaved;
};

constexpr int64_t kSaturday = 1'733'529'600; // 2024-12-07
} // namespace

TEST_F(TimeLocaleTest, CandidatesForEnglishNamesAndLocaleNames)
{
    EXPECT_EQ(TimeLocaleCandidates("German").front(), "de_DE.UTF-8");
    EXPECT_EQ(TimeLocaleCandidates("japanese").front(), "ja_JP.UTF-8");
    EXPECT_EQ(TimeLocaleCandidates("pt_BR.UTF-8").front(), "pt_BR.UTF-8");
    // An unknown language yields only the two fallbacks, with "C.UTF-8" tried first.
    EXPECT_EQ(TimeLocaleCandidates("Klingon"), (std::vector<std::string>{"C.UTF-8", "C"}));
    EXPECT_EQ(TimeLocaleCandidates("../../etc/x").front(), "C.UTF-8")
        << "a name that is no locale is never handed to setlocale";
}

TEST_F(TimeLocaleTest, DatesUseTheLanguagesNames)
{
    const struct
    {
        const char* pszLanguage;
        int nId;
        const char* pszExpected;
    } rows[] = {
        {"German", 1031, "Samstag 07 Dezember 2024"},
        {"Dutch", 1043, "zaterdag 07 december 2024"},
        {"French", 1036,
         "samedi 07 d\xC3\xA9"
         "cembre 2024"},
        {"Spanish", 1034,
         "s\xC3\xA1"
         "bado 07 diciembre 2024"},
        {"Italian", 1040, "sabato 07 dicembre 2024"},
        {"Russian", 1049,
         "\xD0\xA1\xD1\x83\xD0\xB1\xD0\xB1\xD0\xBE\xD1\x82\xD0\xB0 07 "
         "\xD0\xB4\xD0\xB5\xD0\xBA\xD0\xB0\xD0\xB1\xD1\x80\xD1\x8F 2024"},
        {"Japanese", 1041, "2024 12\xE6\x9C\x88 07 \xE5\x9C\x9F\xE6\x9B\x9C\xE6\x97\xA5"},
        {"English", 9, "Saturday 07 December 2024"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.pszLanguage);
        const std::string strLocale = SetTimeLocale(row.pszLanguage);
        // A name starting with "C" means only a fallback could be set; English (id 9) is expected
        // to pass with it.
        if (strLocale.rfind("C", 0) == 0 && row.nId != 9)
        {
            ADD_FAILURE() << "no locale installed for " << row.pszLanguage
                          << " (scripts/install-deps installs locales-all)";
            continue;
        }
        char szDate[128];
        FormatLongDate(szDate, sizeof szDate, kSaturday, row.nId);
        EXPECT_STREQ(szDate, row.pszExpected);
    }
}

TEST_F(TimeLocaleTest, LongDateFollowsTheCatalogue)
{
    // Forced to C so the names are English on any machine; only the order is then under test.
    std::setlocale(LC_TIME, "C");
    char szDate[64];
    EXPECT_STREQ(FormatLongDate(szDate, sizeof szDate, kSaturday), "Saturday 07 December 2024")
        << "no catalogue: English order";

    CTempFolder temp;
    CLanguageFile file;
    file.m_nId = 1041;
    file.m_strDisplayName = "Nihongo";
    ASSERT_TRUE(file.Save(temp.Write("Languages/Japanese.lang", "")));
    CLanguages languages;
    languages.Load(nullptr, 0, temp.Path());
    ASSERT_TRUE(languages.SelectLanguage(1041));
    // The global is cleared again before the check, so it never points at the local CLanguages
    // once the test ends; the earlier ASSERTs return before it is set.
    g_pLanguages = &languages;
    FormatLongDate(szDate, sizeof szDate, kSaturday);
    g_pLanguages = nullptr;
    EXPECT_STREQ(szDate, "2024 December 07 Saturday");
}
