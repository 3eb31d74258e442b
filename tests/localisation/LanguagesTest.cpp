/*
 * Tests CLanguages, which builds its language list from an English SLabel table plus the .lang
 * files in a Languages folder, selects one by id, and answers GetLabel from the selected
 * translation with English as fallback. A fixture writes files into a temporary folder before
 * Load. SelectLanguage reads the chosen file at that moment, so later changes to it are seen.
 * GetLabel formats arguments only with a text whose conversions match the English ones, and texts
 * and results are cut to 511 bytes. The last test checks the built-in default table itself.
 */
#include "localisation/Languages.h"

#include "framework/TempFolder.h"
#include "localisation/DefaultLabels.h"
#include "localisation/FormatSignature.h"
#include "localisation/LanguageFile.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace
{
// kiteLabel_Status appears twice so the tests can see which row the English defaults keep.
const SLabel kTable[] = {
    {"kiteButton_OK", "OK"},
    {"kiteLabel_Day", "day"},
    {"kiteLabel_UnknownError", "Unknown error (code: %d)"},
    {"kiteLabel_CradleTime", "Cradle Time: %s %s"},
    {"kiteLabel_Status", "first"},
    {"kiteLabel_Status", "Status"},
};

class LanguagesTest : public ::testing::Test
{
protected:
    // Writes Languages/<name> with the id, display name and pairs.
    std::string WriteLanguage(const std::string& strName, int32_t nId,
                              const std::string& strDisplay, CLanguageFile::Pairs pairs = {}) const
    {
        // A fixed header value, which the listing test reads back from the listed language.
        CLanguageFile file;
        file.m_nHeader = 0x11223344;
        file.m_nId = nId;
        file.m_strDisplayName = strDisplay;
        file.m_pairs = std::move(pairs);
        std::string strBytes;
        EXPECT_TRUE(file.Serialize(strBytes));
        return m_temp.Write("Languages/" + strName, strBytes);
    }

    // Load takes the folder that holds Languages/, not the Languages folder itself.
    void Load() { m_languages.Load(kTable, std::size(kTable), m_temp.Path()); }

    // Each entry reads locale=id, and the locale name is the file name without its extension, so
    // Austrian.lang lists as Austrian.
    std::vector<std::string> ListedNames()
    {
        std::vector<std::string> names;
        for (CLanguage* p = m_languages.GetLanguages().GetFirst(); p;
             p = m_languages.GetLanguages().GetNext())
            names.push_back(p->m_strLocaleName + "=" + std::to_string(p->m_nId));
        return names;
    }

    CTempFolder m_temp;
    CLanguages m_languages;
};
} // namespace

TEST_F(LanguagesTest, WithoutLanguageFolderOnlyEnglishWithItsDefaults)
{
    // Without a Languages folder, English alone is listed, with id 9, an empty path, and is the
    // current language.
    Load();
    ASSERT_EQ(ListedNames(), std::vector<std::string>{"English=9"});
    const CLanguage* pEnglish = m_languages.FindLanguage(9);
    ASSERT_NE(pEnglish, nullptr);
    EXPECT_EQ(pEnglish->m_strDisplayName, "English");
    EXPECT_EQ(pEnglish->m_strPath, "");
    EXPECT_EQ(m_languages.GetCurrentLanguage(), 9);
    EXPECT_EQ(m_languages.GetLabel("kiteButton_OK"), "OK");
    EXPECT_EQ(m_languages.GetLabel("kiteLabel_Status"), "Status") << "a later row replaces";
    // The English text's %d takes the argument 5, and two %s take Monday and 10:00 below.
    EXPECT_EQ(m_languages.GetLabel("kiteLabel_UnknownError", 5), "Unknown error (code: 5)");
    EXPECT_EQ(m_languages.GetLabel("kiteLabel_CradleTime", "Monday", "10:00"),
              "Cradle Time: Monday 10:00");
}

TEST_F(LanguagesTest, UnknownKeyComesBackUnformatted)
{
    Load();
    EXPECT_EQ(m_languages.GetLabel("Plain caption %d", 5), "Plain caption %d");
    EXPECT_EQ(m_languages.GetLabel("kiteLabel_Missing"), "kiteLabel_Missing");
}

TEST_F(LanguagesTest, ListsGoodFilesInNameOrderFirstOfAnIdWins)
{
    WriteLanguage("German.lang", 1031, "Deutsch");
    WriteLanguage("Dutch.lang", 1043, "Nederlands");
    WriteLanguage("Austrian.lang", 1031, "Deutsch (AT)"); // same id, sorts first
    WriteLanguage("English.lang", 9, "English again");
    // An upper-case .LANG extension still counts as a language file, while the hidden name and the
    // .txt file below do not.
    WriteLanguage("French.LANG", 1036,
                  "Fran\xC3\xA7"
                  "ais");
    WriteLanguage(".Hidden.lang", 1040, "Italiano");
    WriteLanguage("Russian.txt", 1049, "Russkij");
    m_temp.Write("Empty.lang", "");
    // Header, id, then a name length of 9 with only three name bytes present, 15 bytes in all, so
    // the file is bad and not listed.
    m_temp.Write("Cut.lang", std::string("\0\0\0\0\x0A\x04\0\0\x09\0\0\0Esp", 15));
    WriteLanguage("Counted.lang", 1041, "Nihongo", {{"kiteButton_OK", "OK"}});
    {
        // A count of two with one pair in the file.
        std::string strBytes = m_temp.Read("Languages/Counted.lang");
        // Offset 12 + 7 skips header, id and name length, four bytes each, then the seven bytes of
        // the display name, landing on the low byte of the pair count; 2 claims a second pair the
        // file lacks.
        strBytes[12 + 7] = 2;
        m_temp.Write("Languages/Counted.lang", strBytes);
    }
    // A folder named like a language file is not listed either.
    std::filesystem::create_directories(m_temp.Path() + "Languages/Folder.lang");

    Load();
    // English stays first and the rest follow by file name; German is dropped because Austrian
    // already holds 1031, English.lang because 9 belongs to English, and the empty, cut,
    // miscounted and folder entries because they are bad.
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"English=9", "Austrian=1031", "Dutch=1043",
                                                       "French=1036"}));
    const CLanguage* pDutch = m_languages.FindLanguage(1043);
    ASSERT_NE(pDutch, nullptr);
    EXPECT_EQ(pDutch->m_strDisplayName, "Nederlands");
    EXPECT_EQ(pDutch->m_nHeader, 0x11223344u);
    EXPECT_EQ(pDutch->m_strPath, m_temp.Path() + "Languages/Dutch.lang");
    // A file whose count exceeds its pairs is left out entirely, even though Parse keeps the pair
    // it read whole.
    EXPECT_EQ(m_languages.FindLanguage(1041), nullptr);
}

TEST_F(LanguagesTest, SelectedTranslationsAndTheirFallbacks)
{
    WriteLanguage("German.lang", 1031, "Deutsch",
                  {{"kiteButton_OK", "Gut"},
                   {"kiteButton_OK", "Okay"},
                   {"kiteLabel_Day", ""},
                   {"kiteLabel_UnknownError", "Unbekannter Fehler (Code: %s)"},
                   {"kiteLabel_CradleTime", "Zeit der Station: %2$s, %1$s"},
                   {"kiteLabel_Extra", "Nur hier"},
                   {"kiteLabel_ExtraFormat", "Nur hier %s"}});
    Load();
    ASSERT_TRUE(m_languages.SelectLanguage(1031));
    EXPECT_EQ(m_languages.GetCurrentLanguage(), 1031);
    EXPECT_EQ(m_languages.GetLabel("kiteButton_OK"), "Okay") << "a later pair replaces";
    EXPECT_EQ(m_languages.GetLabel("kiteLabel_Day"), "day") << "an empty text keeps the default";
    EXPECT_EQ(m_languages.GetLabel("kiteLabel_UnknownError", 5), "Unknown error (code: 5)")
        << "a translation with other conversions is not used as a format";
    // Positional conversions reorder the arguments: %2$s takes the second argument, 10:00, and
    // %1$s the first, Montag.
    EXPECT_EQ(m_languages.GetLabel("kiteLabel_CradleTime", "Montag", "10:00"),
              "Zeit der Station: 10:00, Montag");
    EXPECT_EQ(m_languages.GetLabel("kiteLabel_Extra"), "Nur hier");
    // With no English text to compare against, a translation without conversions is shown, while
    // one with %s falls back to the key.
    EXPECT_EQ(m_languages.GetLabel("kiteLabel_ExtraFormat"), "kiteLabel_ExtraFormat");

    ASSERT_TRUE(m_languages.SelectLanguage(9));
    EXPECT_EQ(m_languages.GetLabel("kiteButton_OK"), "OK");
    // Back on English, a key only the German file had is unknown again.
    EXPECT_EQ(m_languages.GetLabel("kiteLabel_Extra"), "kiteLabel_Extra");
}

TEST_F(LanguagesTest, SelectingRefusesTheCurrentAndUnknownIds)
{
    const std::string strPath =
        WriteLanguage("German.lang", 1031, "Deutsch", {{"kiteButton_OK", "Gut"}});
    Load();
    // Selecting the current id, an id not listed, or 0 returns false and leaves the current
    // language unchanged.
    EXPECT_FALSE(m_languages.SelectLanguage(9));
    EXPECT_FALSE(m_languages.SelectLanguage(1049));
    EXPECT_FALSE(m_languages.SelectLanguage(0));
    EXPECT_EQ(m_languages.GetCurrentLanguage(), 9);
    ASSERT_TRUE(m_languages.SelectLanguage(1031));

    WriteLanguage("German.lang", 1031, "Deutsch", {{"kiteButton_OK", "Neu"}});
    EXPECT_FALSE(m_languages.SelectLanguage(1031));
    EXPECT_EQ(m_languages.GetLabel("kiteButton_OK"), "Gut") << "the file is not read again";
}

TEST_F(LanguagesTest, FileChangedAfterListing)
{
    WriteLanguage("German.lang", 1031, "Deutsch",
                  {{"kiteButton_OK", "Gut"}, {"kiteLabel_Day", "Tag"}});
    WriteLanguage("Dutch.lang", 1043, "Nederlands", {{"kiteButton_OK", "Goed"}});
    Load();

    // Cut inside the second pair: the first pair still counts.
    const std::string strBytes = m_temp.Read("Languages/German.lang");
    m_temp.Write("Languages/German.lang", strBytes.substr(0, strBytes.size() - 2));
    // Selecting still succeeds on a file that now parses as bad, using the pair that lies whole
    // before the cut.
    ASSERT_TRUE(m_languages.SelectLanguage(1031));
    EXPECT_EQ(m_languages.GetLabel("kiteButton_OK"), "Gut");
    EXPECT_EQ(m_languages.GetLabel("kiteLabel_Day"), "day");

    std::filesystem::remove(m_temp.Path() + "Languages/Dutch.lang");
    // Selecting a listed language whose file has vanished still succeeds and switches the id, and
    // every label then falls back to English.
    ASSERT_TRUE(m_languages.SelectLanguage(1043));
    EXPECT_EQ(m_languages.GetCurrentLanguage(), 1043);
    EXPECT_EQ(m_languages.GetLabel("kiteButton_OK"), "OK") << "a vanished file shows English";
}

TEST_F(LanguagesTest, TextsAndResultsAreCutTo511Bytes)
{
    // Two-byte characters: the cut never splits one.
    const std::string strLong = std::string(1, 'a') + []
    {
        std::string str;
        for (int i = 0; i < 400; ++i)
            str += "\xC3\xA9";
        return str;
    }();
    WriteLanguage("French.lang", 1036,
                  "Fran\xC3\xA7"
                  "ais",
                  {{"kiteButton_OK", strLong}});
    Load();
    ASSERT_TRUE(m_languages.SelectLanguage(1036));
    // strLong is one byte plus 400 two-byte characters, 801 bytes; 511 is that byte plus 255 whole
    // characters, so this cut lands on a character boundary.
    EXPECT_EQ(m_languages.GetLabel("kiteButton_OK"), strLong.substr(0, 511));

    const std::string strArgument(600, 'x');
    const std::string strResult =
        m_languages.GetLabel("kiteLabel_CradleTime", strArgument.c_str(), "");
    // A 600-byte argument makes the formatted text longer than the limit, and the result is cut to
    // exactly 511 bytes with the English start kept.
    EXPECT_EQ(strResult.size(), 511u);
    EXPECT_EQ(strResult.substr(0, 13), "Cradle Time: ");
}

TEST_F(LanguagesTest, LookupsDuringALanguageChange)
{
    WriteLanguage("German.lang", 1031, "Deutsch", {{"kiteButton_OK", "Gut"}});
    Load();
    std::atomic<bool> bStop{false};
    std::atomic<bool> bBad{false};
    // The reader calls GetLabel without pause while this thread switches languages; any text other
    // than the English or the German one marks a mixed-up read.
    std::thread reader(
        [&]
        {
            while (!bStop)
            {
                const std::string strText = m_languages.GetLabel("kiteButton_OK");
                if (strText != "OK" && strText != "Gut")
                    bBad = true;
            }
        });
    for (int i = 0; i < 200; ++i)
        m_languages.SelectLanguage(i % 2 ? 9 : 1031);
    bStop = true;
    reader.join();
    EXPECT_FALSE(bBad);
}

// Checks the program's own kDefaultLabels: no key twice, every text a valid format, none longer
// than CLanguages::kMaxLabelLength.
TEST(DefaultLabels, EveryKeyOnceWithASoundFormat)
{
    std::set<std::string> keys;
    for (std::size_t i = 0; i < kDefaultLabelCount; ++i)
    {
        SCOPED_TRACE(kDefaultLabels[i].pszKey);
        EXPECT_TRUE(keys.insert(kDefaultLabels[i].pszKey).second) << "key listed twice";
        EXPECT_TRUE(CFormatSignature(kDefaultLabels[i].pszText).IsValid());
        EXPECT_LE(std::strlen(kDefaultLabels[i].pszText), CLanguages::kMaxLabelLength);
    }
    // The built-in English texts, the language list's name and the no-opener box's text.
    EXPECT_EQ(keys.size(), 101u);
    EXPECT_TRUE(keys.count("kiteLabel_NoProgramToOpen"));
    EXPECT_TRUE(keys.count("kitekiteLabel_ChipInfo"));
    EXPECT_TRUE(keys.count("kiteLabel_Language"));
    EXPECT_TRUE(keys.count("kitelabel_Your_Transponder"));
}
