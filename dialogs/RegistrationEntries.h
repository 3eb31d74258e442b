#pragma once

#include <string>
#include <string_view>
#include <vector>

class CRegistrationInfo;

// What the owner typed into the owner information form, and the checks the form runs on OK.
//
// Texts are UTF-8 as the edit controls give them. The character sets apply to characters: an
// accented small letter of the name set (é í ó ú á ë ï ö ü ä è ì ò ù à ç ñ î) is one character
// however many bytes it takes. Length limits count bytes, as the web service stores them.
class CRegistrationEntries
{
public:
    CRegistrationEntries() = default;
    virtual ~CRegistrationEntries() = default;

    // Trims spaces around the names and the e-mail address and removes every space and "-"
    // from the phone number.
    void Clean();

    // The label keys of the failed checks, in the order first name, last name, e-mail address,
    // phone number, country code; empty when everything passes. Call after Clean.
    std::vector<std::string> Check() const;

    // Stores the names, e-mail address, phone number and both choices in the record; its
    // country code and owner name stay as they were.
    void StoreIn(CRegistrationInfo& info) const;

    // Character sets of the checks. False for text that is not valid UTF-8.
    static bool IsNameText(std::string_view strText);
    static bool IsEmailText(std::string_view strText);
    static bool IsPhoneText(std::string_view strText);

    // The checks of one entry, each true when it passes.
    static bool IsValidEmail(std::string_view strEmail);
    static bool IsValidPhoneNumber(std::string_view strPhone);
    static bool IsValidCountryCode(std::string_view strCountryCode);

    std::string m_strFirstName;
    std::string m_strLastName;
    std::string m_strEmail;
    std::string m_strPhoneNumber;
    std::string m_strCountryCode;
    bool m_bNotifyEmail = false;
    bool m_bNotifyText = false;

private:
    static void CheckName(const std::string& strName, const char* pszTooSmallKey,
                          const char* pszInvalidKey, std::vector<std::string>& errors);
};
