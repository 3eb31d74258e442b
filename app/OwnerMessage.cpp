/*
 * Maps a language's English name to the web service's language code, and builds the owner message
 * of type 8 as one XML string. The message is the XML declaration followed by a single
 * self-closing "message" element. Free-text owner fields pass through XmlEscape, while the number
 * and the flags are written directly.
 */
#include "app/OwnerMessage.h"

#include "dialogs/RegistrationInfo.h"
#include "framework/Format.h"

#include <array>
#include <string_view>
#include <utility>

std::string GetWebLanguageCode(const std::string& strEnglishName)
{
    // The lookup is a linear, case-sensitive exact match. For example, "german" matches nothing
    // and yields the empty string.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kCodes{{
        {"English", "en"},
        {"Dutch", "nl"},
        {"German", "de"},
        {"Spanish", "es"},
        {"French", "fr"},
        {"Italian", "it"},
        {"Russian", "ru"},
        {"Japanese", "jp"},
    }};
    for (const auto& [name, code] : kCodes)
        if (name == strEnglishName)
            return std::string(code);
    return {};
}

std::string BuildOwnerMessage(std::uint32_t nTransponderNumber, const CRegistrationInfo& owner,
                              const std::string& strLanguageCode)
{
    // Each attribute comes out as ` name="value"` with a leading space, so the calls can be
    // appended one after another.
    auto attribute = [](const char* pszName, const std::string& strValue)
    { return std::string(" ") + pszName + "=\"" + XmlEscape(strValue.c_str()) + "\""; };

    std::string strText = "<?xml version=\"1.0\" encoding=\"utf-8\"?><message type=\"8\"";
    // The number is written as a signed 32-bit value, so 3000000000 appears as -1294967296.
    strText +=
        " transponder=\"" + std::to_string(static_cast<std::int32_t>(nTransponderNumber)) + "\"";
    strText += attribute("firstname", owner.m_strFirstName);
    strText += attribute("lastname", owner.m_strLastName);
    strText += attribute("email", owner.m_strEmail);
    strText += attribute("phonenumber", owner.m_strPhoneNumber);
    strText += attribute("countrycode", owner.m_strCountryCode);
    // The flags are fixed "1" or "0" texts, so they need no escaping.
    strText += std::string(" notification_email=\"") + (owner.m_bNotifyEmail ? "1" : "0") + "\"";
    strText += std::string(" notification_text=\"") + (owner.m_bNotifyText ? "1" : "0") + "\"";
    strText += attribute("language", strLanguageCode);
    strText += "/>";
    return strText;
}
