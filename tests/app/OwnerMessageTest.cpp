/*
 * Table-driven checks of three free functions: GetWebLanguageCode turns an English language name
 * into a short web code, BuildOwnerMessage writes a registration record as one XML message
 * element, and DefaultLanguageId turns a locale name into a numeric language id. Each row is
 * tagged with its input, so a failure names the row.
 */
#include "app/OwnerMessage.h"
#include "app/UserLanguage.h"
#include "dialogs/RegistrationInfo.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(OwnerMessage, LanguageCodesByEnglishName)
{
    // Matching is exact and case-sensitive: "english", "Swedish" and the empty name all give an
    // empty code, and Japanese gives "jp".
    const std::pair<const char*, const char*> cases[] = {
        {"English", "en"}, {"Dutch", "nl"},   {"German", "de"},  {"Spanish", "es"},
        {"French", "fr"},  {"Italian", "it"}, {"Russian", "ru"}, {"Japanese", "jp"},
        {"Swedish", ""},   {"english", ""},   {"", ""},
    };
    for (const auto& [pszName, pszCode] : cases)
        EXPECT_EQ(GetWebLanguageCode(pszName), pszCode) << pszName;
}

TEST(OwnerMessage, AttributesInOrderAndEscaped)
{
    CRegistrationInfo owner;
    owner.m_strFirstName = "Jean <Luc>";
    owner.m_strLastName = "O'Neil & \"Co\"";
    owner.m_strEmail = "j@x.fr";
    owner.m_bNotifyText = true;
    // 0xFFFFFFFE is written signed, as -2; unset fields come out empty, and < > ' & " are escaped.
    EXPECT_EQ(BuildOwnerMessage(0xFFFFFFFE, owner, "fr"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><message type=\"8\" transponder=\"-2\" "
              "firstname=\"Jean &lt;Luc&gt;\" lastname=\"O&apos;Neil &amp; &quot;Co&quot;\" "
              "email=\"j@x.fr\" phonenumber=\"\" countrycode=\"\" notification_email=\"0\" "
              "notification_text=\"1\" language=\"fr\"/>");
}

TEST(UserLanguage, LocaleNamesToLanguageIds)
{
    // "deu" falls back, while "de:fr" takes its first language; English, unknown, empty and null
    // locales all give 9.
    const std::pair<const char*, int> cases[] = {
        {"de_DE.UTF-8", 1031},
        {"es_ES", 1034},
        {"fr", 1036},
        {"it_IT@euro", 1040},
        {"ja_JP.UTF-8", 1041},
        {"nl_BE", 1043},
        {"ru_RU.KOI8-R", 1049},
        {"en_GB.UTF-8", 9},
        {"C", 9},
        {"", 9},
        {nullptr, 9},
        {"sv_SE", 9},
        {"de:fr", 1031},
        {"deu", 9},
    };
    for (const auto& [pszLocale, nId] : cases)
        EXPECT_EQ(DefaultLanguageId(pszLocale), nId) << (pszLocale ? pszLocale : "(null)");
}

} // namespace
