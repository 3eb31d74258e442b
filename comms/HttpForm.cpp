/*
 * Keeps form fields in the order they were added and builds their url-encoded text. All three
 * AddField overloads end in the string one, which alone applies the field cap. Encode sizes its
 * buffer with GetEncodedLength, so both must agree on which bytes IsSafe passes unchanged.
 */
#include "comms/HttpForm.h"

#include <cstdio>

namespace
{
// Value bytes sent as they are; every other byte is percent-encoded.
bool IsSafe(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-' || c == '*';
}

constexpr char kHexDigits[] = "0123456789ABCDEF";
} // namespace

bool CHttpForm::AddField(const std::string& strName, const std::string& strValue)
{
    // Duplicate names are not checked: each call adds a field of its own.
    if (m_fields.size() >= kMaxFields)
        return false;
    m_fields.emplace_back(strName, strValue);
    return true;
}

bool CHttpForm::AddField(const char* pszName, int nValue)
{
    char szValue[16];
    // Sixteen bytes hold any int with "%d": the longest, INT_MIN, is eleven characters plus the
    // zero.
    std::snprintf(szValue, sizeof(szValue), "%d", nValue);
    return AddField(pszName, szValue);
}

bool CHttpForm::AddField(const char* pszName, const char* pszValue)
{
    // A null text cannot become a std::string, so it is refused first.
    if (pszName == nullptr || pszValue == nullptr)
        return false;
    return AddField(std::string(pszName), std::string(pszValue));
}

std::size_t CHttpForm::GetEncodedLength() const
{
    // Starts at 1 for the terminating zero; fields a="b c" and x="1" give 1 + 5 + 3 + 1 separator
    // = 10, matching "a=b%20c&x=1" plus its zero.
    std::size_t nLength = 1;
    for (const auto& [strName, strValue] : m_fields)
    {
        nLength += strName.size() + 1;
        for (unsigned char c : strValue)
            nLength += IsSafe(c) ? 1 : 3;
    }
    // One "&" between fields; the empty check keeps size() - 1 from wrapping.
    if (!m_fields.empty())
        nLength += m_fields.size() - 1;
    return nLength;
}

std::string CHttpForm::Encode() const
{
    std::string strText;
    strText.reserve(GetEncodedLength());
    for (std::size_t i = 0; i < m_fields.size(); ++i)
    {
        const auto& [strName, strValue] = m_fields[i];
        if (i > 0)
            strText += '&';
        strText += strName;
        strText += '=';
        for (unsigned char c : strValue)
        {
            if (IsSafe(c))
            {
                strText += static_cast<char>(c);
                continue;
            }
            strText += '%';
            // High nibble first, in upper case, so byte 0x2B ("+") becomes %2B.
            strText += kHexDigits[c >> 4];
            strText += kHexDigits[c & 0x0F];
        }
    }
    return strText;
}
