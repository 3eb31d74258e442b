/*
 * Checks CCatalogueLanguageAccess against the real catalogue loaded from the build tree: English
 * labels plain and formatted, unknown keys returned as they are, and how selecting a language
 * switches labels, names and the C time locale. Each test gets a fresh catalogue from the fixture.
 */
#include "app/CatalogueLanguageAccess.h"

#include "localisation/DefaultLabels.h"
#include "localisation/Languages.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace
{

// Builds the va_list that FormatLabelV takes, since it has no variadic form; va_end must run
// before the text is returned.
std::string Format(CLanguageAccess& access, const char* pszKey, ...)
{
    va_list args;
    va_start(args, pszKey);
    std::string strText = access.FormatLabelV(pszKey, args);
    va_end(args);
    return strText;
}

// The catalogue with the languages the build writes into <build>/Languages/.
class CatalogueLanguageAccessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The environment variable overrides the compiled-in build path, so the tests can run
        // against another build tree; the trailing slash is added here.
        const char* pszBuild = std::getenv("KITE_BUILD_DIR");
        m_catalogue.Load(kDefaultLabels, kDefaultLabelCount,
                         std::string(pszBuild ? pszBuild : KITE_TEST_BUILD_DIR) + "/");
    }
    // SelectLanguage changes the process-wide LC_TIME, so it is put back to C after each test.
    void TearDown() override { std::setlocale(LC_TIME, "C"); }

    CLanguages m_catalogue;
    CCatalogueLanguageAccess m_access{m_catalogue};
};

TEST_F(CatalogueLanguageAccessTest, EnglishLabelsPlainAndFormatted)
{
    EXPECT_EQ(m_access.GetCurrentLanguageId(), 9);
    EXPECT_EQ(m_access.GetCurrentEnglishName(), "English");
    EXPECT_EQ(m_access.GetLabel("kiteLabel_None"), "None");
    EXPECT_EQ(m_access.GetLabel("Cradle succesfully programmed!"),
              "Cradle succesfully programmed!");
    EXPECT_EQ(Format(m_access, "kiteLabel_CradleInfo", 3, 4711), "Version: 3\r\nID: 4711");
    EXPECT_EQ(Format(m_access, "no key %d", 5), "no key %d");
}

TEST_F(CatalogueLanguageAccessTest, SelectingALanguageSetsItsTimeLocale)
{
    ASSERT_TRUE(m_access.SelectLanguage(1031));
    EXPECT_EQ(m_access.GetCurrentLanguageId(), 1031);
    EXPECT_EQ(m_access.GetCurrentEnglishName(), "German");
    EXPECT_EQ(Format(m_access, "kiteLabel_TransponderInfo", 12, "Duo Lane", 3),
              "Nummer: 12\r\nTyp: Duo Lane\r\nVersion: 3");
    EXPECT_EQ(std::string(std::setlocale(LC_TIME, nullptr)).rfind("de_", 0), 0u);

    // An id no language has leaves the current one, which still counts as found.
    EXPECT_TRUE(m_access.SelectLanguage(4242));
    EXPECT_EQ(m_access.GetCurrentLanguageId(), 1031);
}

} // namespace
