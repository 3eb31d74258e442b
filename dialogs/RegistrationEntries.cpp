/*
 * Tidies and checks the owner form's entries: Clean trims them, Check runs per-entry checks and
 * collects the label keys of those that fail, and StoreIn copies the result into the record. The
 * checks scan for allowed bytes and also accept a fixed set of two-byte accented letters. Check
 * expects Clean to have run first; otherwise a name of spaces only is not empty and passes, since
 * the space is in the name set.
 */
#include "dialogs/RegistrationEntries.h"

#include "dialogs/RegistrationInfo.h"

#include <algorithm>

namespace
{

constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kDigits = "1234567890";
// The accented small letters names and addresses may hold, by their code points:
// é í ó ú á ë ï ö ü ä è ì ò ù à ç ñ î.
constexpr unsigned char kAccented[] = {0xE9, 0xED, 0xF3, 0xFA, 0xE1, 0xEB, 0xEF, 0xF6, 0xFC,
                                       0xE4, 0xE8, 0xEC, 0xF2, 0xF9, 0xE0, 0xE7, 0xF1, 0xEE};
constexpr std::size_t kMaxTextBytes = 255;

// Length of the accented letter of the set that starts strText at nPos (2 bytes in UTF-8:
// 0xC3 and the code point minus 0x40), or 0.
std::size_t AccentedLetterAt(std::string_view strText, std::size_t nPos)
{
    // Both bytes must lie inside the text, so a lone 0xC3 at the end gives 0.
    if (nPos + 1 >= strText.size() || static_cast<unsigned char>(strText[nPos]) != 0xC3)
        return 0;
    const auto nSecond = static_cast<unsigned char>(strText[nPos + 1]);
    // é arrives as C3 A9, and its table entry 0xE9 minus 0x40 is 0xA9, so it matches.
    const bool bInSet = std::any_of(std::begin(kAccented), std::end(kAccented),
                                    [nSecond](unsigned char c) { return c - 0x40 == nSecond; });
    return bInSet ? 2 : 0;
}

// True when every character is one of strPlain's bytes or, with bAccented, an accented letter
// of the set.
bool ConsistsOf(std::string_view strText, std::string_view strPlain, bool bAccented)
{
    for (std::size_t nPos = 0; nPos < strText.size();)
    {
        // Plain bytes are tried first. A byte that is neither in the set nor the start of an
        // accented letter ends the scan with false, so any other multi-byte character fails.
        if (strPlain.find(strText[nPos]) != std::string_view::npos)
            ++nPos;
        else if (const std::size_t nLength = bAccented ? AccentedLetterAt(strText, nPos) : 0)
            nPos += nLength;
        else
            return false;
    }
    return true;
}

void TrimSpaces(std::string& strText)
{
    const std::size_t nFirst = strText.find_first_not_of(' ');
    // Empty or all spaces: the text is cleared here, because find_last_not_of would give npos as
    // well.
    if (nFirst == std::string::npos)
    {
        strText.clear();
        return;
    }
    // The tail is erased first so that nFirst still points at the first kept byte.
    strText.erase(strText.find_last_not_of(' ') + 1);
    strText.erase(0, nFirst);
}

} // namespace

bool CRegistrationEntries::IsNameText(std::string_view strText)
{
    static const std::string kSet = std::string(kLetters) + " -";
    return ConsistsOf(strText, kSet, true);
}

bool CRegistrationEntries::IsEmailText(std::string_view strText)
{
    static const std::string kSet = std::string(kDigits) + std::string(kLetters) + " -_.@";
    return ConsistsOf(strText, kSet, true);
}

bool CRegistrationEntries::IsPhoneText(std::string_view strText)
{
    return ConsistsOf(strText, "+1234567890", false);
}

bool CRegistrationEntries::IsValidEmail(std::string_view strEmail)
{
    const std::size_t nLength = strEmail.size();
    if (nLength < 6 || nLength > kMaxTextBytes)
        return false;
    const std::size_t nAt = strEmail.find('@');
    if (nAt == std::string_view::npos || nAt == 0 || nAt >= nLength - 3)
        return false;
    if (strEmail.find('@', nAt + 1) != std::string_view::npos)
        return false;
    // Only a leading dot is refused here. A dot must also follow the @ and must not end the text,
    // so "a@bcd." fails at the next check.
    const std::size_t nFirstDot = strEmail.find('.');
    if (nFirstDot == std::string_view::npos || nFirstDot == 0)
        return false;
    const std::size_t nDotAfterAt = strEmail.find('.', nAt + 1);
    if (nDotAfterAt == std::string_view::npos || nDotAfterAt == nLength - 1)
        return false;
    return IsEmailText(strEmail);
}

bool CRegistrationEntries::IsValidPhoneNumber(std::string_view strPhone)
{
    if (strPhone.size() < 4 || strPhone.size() > 32 || !IsPhoneText(strPhone))
        return false;
    // A plus may only be the first byte: rfind finds the last plus, so "+3161" passes and "316+1"
    // fails.
    const std::size_t nPlus = strPhone.rfind('+');
    return nPlus == std::string_view::npos || nPlus == 0;
}

bool CRegistrationEntries::IsValidCountryCode(std::string_view strCountryCode)
{
    // Leading pluses and spaces are skipped, so "+ 49" is checked as "49". The rest must hold 1 to
    // 4 phone characters.
    const std::size_t nStart = strCountryCode.find_first_not_of("+ ");
    const std::string_view strRest =
        nStart == std::string_view::npos ? std::string_view() : strCountryCode.substr(nStart);
    return !strRest.empty() && strRest.size() <= 4 && IsPhoneText(strRest);
}

void CRegistrationEntries::Clean()
{
    TrimSpaces(m_strFirstName);
    TrimSpaces(m_strLastName);
    TrimSpaces(m_strEmail);
    // Spaces and dashes inside the number go as well, so "06-123 456" becomes "06123456".
    std::erase_if(m_strPhoneNumber, [](char c) { return c == ' ' || c == '-'; });
}

void CRegistrationEntries::CheckName(const std::string& strName, const char* pszTooSmallKey,
                                     const char* pszInvalidKey, std::vector<std::string>& errors)
{
    // Only an empty name counts as too small. After Clean, that includes a name of spaces only.
    if (strName.empty())
        errors.emplace_back(pszTooSmallKey);
    else if (strName.size() > kMaxTextBytes || !IsNameText(strName))
        errors.emplace_back(pszInvalidKey);
}

std::vector<std::string> CRegistrationEntries::Check() const
{
    std::vector<std::string> errors;
    CheckName(m_strFirstName, "kiteLabel_FirstNameTooSmall", "kiteLabel_FirstNameInvalid", errors);
    CheckName(m_strLastName, "kiteLabel_LastNameTooSmall", "kiteLabel_LastNameInvalid", errors);
    if (!IsValidEmail(m_strEmail))
        errors.emplace_back("kiteLabel_EmailInvalid");
    // The phone number is checked only when text notification is on or a number was typed. The
    // country code is checked only in that case and only when it is filled.
    if (m_bNotifyText || !m_strPhoneNumber.empty())
    {
        if (!IsValidPhoneNumber(m_strPhoneNumber))
            errors.emplace_back("kiteLabel_PhoneNrInvalid");
        if (!m_strCountryCode.empty() && !IsValidCountryCode(m_strCountryCode))
            errors.emplace_back("kiteLabel_CountryCodeInvalid");
    }
    return errors;
}

void CRegistrationEntries::StoreIn(CRegistrationInfo& info) const
{
    info.m_strFirstName = m_strFirstName;
    info.m_strLastName = m_strLastName;
    info.m_strEmail = m_strEmail;
    info.m_strPhoneNumber = m_strPhoneNumber;
    info.m_bNotifyEmail = m_bNotifyEmail;
    info.m_bNotifyText = m_bNotifyText;
}
