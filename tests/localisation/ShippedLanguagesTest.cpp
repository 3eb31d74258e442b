// The languages the build writes beside the program: each loads, carries its id and display
// name, translates every key of the English table, and keeps the English text's printf
// arguments and line breaks.
#include "localisation/DefaultLabels.h"
#include "localisation/FormatSignature.h"
#include "localisation/LanguageFile.h"
#include "localisation/Languages.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>

namespace
{
struct SShipped
{
    const char* pszFile;
    int32_t nId;
    const char* pszDisplayName;
};

// Each row is the file name under Languages/ without .lang, the id that file must carry and its
// exact display name bytes.
const SShipped kShipped[] = {
    {"Dutch", 1043, "Nederlands"},
    {"German", 1031, "Deutsch"},
    {"Spanish", 1034, "Espa\xC3\xB1ol"},
    {"French", 1036,
     "Fran\xC3\xA7"
     "ais"},
    {"Italian", 1040, "Italiano"},
    {"Russian", 1049, "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9"},
    {"Japanese", 1041, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
};

// KITE_BUILD_DIR in the environment overrides the folder fixed at compile time by
// KITE_TEST_BUILD_DIR, and a slash is appended either way.
std::string BuildDir()
{
    const char* pszDir = std::getenv("KITE_BUILD_DIR");
    return std::string(pszDir ? pszDir : KITE_TEST_BUILD_DIR) + "/";
}

std::size_t CountOf(const std::string& strText, const std::string& strPart)
{
    std::size_t nCount = 0;
    // Each search resumes after the whole match, so matches never overlap: two CR LF pairs in a
    // row count as 2.
    for (auto nPos = strText.find(strPart); nPos != std::string::npos;
         nPos = strText.find(strPart, nPos + strPart.size()))
        ++nCount;
    return nCount;
}

// Lets gtest print a parameter as its file name rather than as the raw fields of the struct.
void PrintTo(const SShipped& shipped, std::ostream* pStream)
{
    *pStream << shipped.pszFile;
}

class ShippedLanguageTest : public ::testing::TestWithParam<SShipped>
{
};
} // namespace

TEST_P(ShippedLanguageTest, CompleteAndSafeTranslation)
{
    const SShipped& shipped = GetParam();
    CLanguageFile file;
    ASSERT_EQ(file.Load(BuildDir() + "Languages/" + shipped.pszFile + ".lang"),
              CLanguageFile::ELANGFILE_OK);
    EXPECT_EQ(file.m_nId, shipped.nId);
    EXPECT_EQ(file.m_strDisplayName, shipped.pszDisplayName);

    // A map keeps one entry per key, so a map smaller than the pair list means some key was given
    // twice.
    std::map<std::string, std::string> texts(file.m_pairs.begin(), file.m_pairs.end());
    EXPECT_EQ(texts.size(), file.m_pairs.size()) << "a key given twice";
    for (std::size_t i = 0; i < kDefaultLabelCount; ++i)
    {
        const SLabel& label = kDefaultLabels[i];
        SCOPED_TRACE(label.pszKey);
        const auto it = texts.find(label.pszKey);
        // A missing or empty text counts as untranslated, since an empty text would show the
        // English default at run time.
        if (it == texts.end() || it->second.empty())
        {
            ADD_FAILURE() << "not translated";
            continue;
        }
        EXPECT_TRUE(CFormatSignature(it->second).Matches(CFormatSignature(label.pszText)))
            << it->second;
        EXPECT_EQ(CountOf(it->second, "\r\n"), CountOf(label.pszText, "\r\n")) << it->second;
        // Every LF must belong to a CR LF, so equal counts mean there is no bare line feed.
        EXPECT_EQ(CountOf(it->second, "\n"), CountOf(it->second, "\r\n")) << "a bare line feed";
        EXPECT_LE(it->second.size(), CLanguages::kMaxLabelLength);
        // Erasing each matched key leaves only the keys the English table lacks, which the loop
        // below reports.
        texts.erase(it);
    }
    for (const auto& entry : texts)
        ADD_FAILURE() << "key unknown to the English table: " << entry.first;
}

// The name generator gives each instance its file name, so a failure names the language.
INSTANTIATE_TEST_SUITE_P(Languages, ShippedLanguageTest, ::testing::ValuesIn(kShipped),
                         [](const ::testing::TestParamInfo<SShipped>& row)
                         { return std::string(row.param.pszFile); });

TEST(ShippedLanguages, CatalogueListsThemAllAfterEnglish)
{
    CLanguages languages;
    languages.Load(kDefaultLabels, kDefaultLabelCount, BuildDir());
    std::vector<std::string> names;
    for (CLanguage* p = languages.GetLanguages().GetFirst(); p;
         p = languages.GetLanguages().GetNext())
        names.push_back(p->m_strLocaleName);
    // English comes first and the shipped files follow by file name, which makes the list
    // alphabetical by locale name.
    EXPECT_EQ(names, (std::vector<std::string>{"English", "Dutch", "French", "German", "Italian",
                                               "Japanese", "Russian", "Spanish"}));
    ASSERT_TRUE(languages.SelectLanguage(1031));
    // Only checks that the argument 5 reaches the German text, since its wording is not fixed
    // here.
    EXPECT_EQ(languages.GetLabel("kiteLabel_UnknownError", 5).find('5') != std::string::npos, true);
}
