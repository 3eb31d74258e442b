/*
 * Turns a language source text into a CLanguageFile and checks its labels against an English
 * table. Parse splits the text into lines and hands each to ParseLine, which trims, validates,
 * unescapes and either stores a setting or appends a key and text pair; Parse then flags repeated
 * keys and missing @id or @name lines. Parse clears the file, errors and warnings, so it must run
 * before Check, which only adds to them.
 */
#include "tools/langc/LanguageSource.h"

#include "localisation/FormatSignature.h"

#include <charconv>
#include <map>
#include <set>

namespace
{
std::string Trim(const std::string& str)
{
    const auto nStart = str.find_first_not_of(" \t");
    if (nStart == std::string::npos)
        return {};
    // Leading blanks are spaces and tabs, trailing ones also '\r', so a CRLF line loses its '\r'.
    // For a line holding only "\r", nEnd is npos and npos - 0 + 1 wraps to 0, giving an empty
    // string.
    const auto nEnd = str.find_last_not_of(" \t\r");
    return str.substr(nStart, nEnd - nStart + 1);
}

bool Unescape(const std::string& strRaw, std::string& strText)
{
    strText.clear();
    for (std::size_t i = 0; i < strRaw.size(); ++i)
    {
        if (strRaw[i] != '\\')
        {
            strText += strRaw[i];
            continue;
        }
        // A backslash as the last character has nothing to escape, so the whole text fails.
        if (++i == strRaw.size())
            return false;
        // Each escape gives one character: raw "\sOK" gives " OK", keeping the leading space that
        // Trim would remove.
        switch (strRaw[i])
        {
        case 'r':
            strText += '\r';
            break;
        case 'n':
            strText += '\n';
            break;
        case 't':
            strText += '\t';
            break;
        case 's':
            strText += ' ';
            break;
        case '\\':
            strText += '\\';
            break;
        default:
            return false;
        }
    }
    return true;
}

bool IsValidUtf8(const std::string& str)
{
    for (std::size_t i = 0; i < str.size();)
    {
        const auto c = static_cast<unsigned char>(str[i]);
        std::size_t nMore = 0;
        // The lead byte sets how many continuation bytes follow; bytes 0x80 to 0xC1 and 0xF5 to
        // 0xFF cannot start a sequence.
        if (c < 0x80)
            nMore = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            nMore = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            nMore = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            nMore = 3;
        else
            return false;
        // The last continuation byte is at i + nMore and must lie inside the string: for a 3-byte
        // string led by 0xE2, 0 + 2 < 3 passes.
        if (nMore > 0 && i + nMore >= str.size())
            return false;
        for (std::size_t k = 1; k <= nMore; ++k)
        {
            if ((static_cast<unsigned char>(str[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += nMore + 1;
    }
    return true;
}

template <typename T>
bool ParseNumber(const std::string& str, T& nValue)
{
    const char* pEnd = str.data() + str.size();
    const auto result = std::from_chars(str.data(), pEnd, nValue);
    // The whole string must be consumed: "1031" passes, while "1031x" and "" fail.
    return result.ec == std::errc() && result.ptr == pEnd;
}
} // namespace

void CLanguageSource::Error(std::size_t nLine, const std::string& strWhat)
{
    m_errors.push_back("line " + std::to_string(nLine) + ": " + strWhat);
}

bool CLanguageSource::Parse(const std::string& strText)
{
    m_file = CLanguageFile();
    m_errors.clear();
    m_warnings.clear();
    bool bHaveId = false;
    bool bHaveName = false;
    std::set<std::string> keys;
    std::size_t nLine = 0;
    std::size_t nStart = 0;
    while (nStart < strText.size())
    {
        // A last line without a newline is still read; after a trailing newline nStart equals the
        // size and the loop ends.
        std::size_t nEnd = strText.find('\n', nStart);
        if (nEnd == std::string::npos)
            nEnd = strText.size();
        const std::string strLine = strText.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        ++nLine;
        // ParseLine returns true only after appending a pair, so a larger size means a key to
        // check for repeats; the repeated pair itself stays in m_pairs.
        const std::size_t nPairs = m_file.m_pairs.size();
        if (!ParseLine(strLine, nLine, bHaveId, bHaveName))
            continue;
        if (m_file.m_pairs.size() > nPairs && !keys.insert(m_file.m_pairs.back().first).second)
            Error(nLine, "key " + m_file.m_pairs.back().first + " given twice");
    }
    if (!bHaveId)
        m_errors.emplace_back("no @id line");
    if (!bHaveName)
        m_errors.emplace_back("no @name line");
    return m_errors.empty();
}

bool CLanguageSource::ParseLine(const std::string& strRawLine, std::size_t nLine, bool& bHaveId,
                                bool& bHaveName)
{
    const std::string strLine = Trim(strRawLine);
    if (strLine.empty() || strLine[0] == '#')
        return false;
    if (!IsValidUtf8(strLine))
    {
        Error(nLine, "not valid UTF-8");
        return false;
    }
    const auto nEquals = strLine.find('=');
    if (nEquals == std::string::npos)
    {
        Error(nLine, "expected key = text");
        return false;
    }
    // The split is at the first '=', so a text may contain '=' but a key cannot.
    const std::string strKey = Trim(strLine.substr(0, nEquals));
    std::string strText;
    // The text is unescaped before the key is checked, so a line with both faults reports only the
    // escape.
    if (!Unescape(Trim(strLine.substr(nEquals + 1)), strText))
    {
        Error(nLine, "unknown escape (use \\r \\n \\t \\s \\\\)");
        return false;
    }
    if (strKey.empty() || strKey.find_first_of(" \t") != std::string::npos)
    {
        Error(nLine, "bad key '" + strKey + "'");
        return false;
    }
    // The length is measured after unescaping, so "\n" counts as one byte.
    if (strText.size() > CLanguageFile::kMaxStringLength ||
        strKey.size() > CLanguageFile::kMaxStringLength)
    {
        Error(nLine, "longer than 1023 bytes");
        return false;
    }
    if (strKey == "@id")
    {
        // A later @id line replaces the earlier result, so a bad one after a good one leaves
        // bHaveId false.
        bHaveId = ParseNumber(strText, m_file.m_nId);
        if (!bHaveId)
            Error(nLine, "@id needs a number");
    }
    else if (strKey == "@name")
    {
        bHaveName = !strText.empty();
        m_file.m_strDisplayName = strText;
        if (!bHaveName)
            Error(nLine, "@name is empty");
    }
    else if (strKey == "@header")
    {
        if (!ParseNumber(strText, m_file.m_nHeader))
            Error(nLine, "@header needs a number");
    }
    else if (strKey[0] == '@')
    {
        Error(nLine, "unknown setting " + strKey);
    }
    else
    {
        m_file.m_pairs.emplace_back(strKey, strText);
        return true;
    }
    return false;
}

bool CLanguageSource::Check(const SLabel* pTable, std::size_t nCount)
{
    std::map<std::string, std::string> defaults;
    for (std::size_t i = 0; i < nCount; ++i)
        defaults[pTable[i].pszKey] = pTable[i].pszText;
    const std::size_t nErrors = m_errors.size();
    // Each matched key is erased, so the keys left in defaults afterwards are the untranslated
    // ones.
    for (const auto& [strKey, strText] : m_file.m_pairs)
    {
        const auto it = defaults.find(strKey);
        if (it == defaults.end())
        {
            m_errors.push_back("unknown key " + strKey);
            continue;
        }
        // An empty translation skips the printf comparison.
        if (!strText.empty() && !CFormatSignature(strText).Matches(CFormatSignature(it->second)))
            m_errors.push_back(strKey + ": the printf conversions differ from the English text");
        defaults.erase(it);
    }
    for (const auto& entry : defaults)
        m_warnings.push_back("not translated: " + entry.first);
    // Only errors added here count, so errors left by Parse do not make Check fail.
    return m_errors.size() == nErrors;
}
