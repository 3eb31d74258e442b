#include "xml/XmlTokenizer.h"

#include <array>
#include <cstring>

namespace
{

// Character classes of the scan.
constexpr uint8_t CLASS_SPACE = 0x01;      // " \t\n\r"
constexpr uint8_t CLASS_CLOSE = 0x02;      // ">"
constexpr uint8_t CLASS_EQUALS = 0x04;     // "="
constexpr uint8_t CLASS_QUOTE = 0x08;      // '"' and "'"
constexpr uint8_t CLASS_NAME_END = 0x10;   // " \t\n\r/>": ends a tag name
constexpr uint8_t CLASS_NAME_START = 0x20; // may follow "<" in a start tag

constexpr std::array<uint8_t, 256> MakeClasses()
{
    std::array<uint8_t, 256> classes{};
    for (unsigned char c : {' ', '\t', '\n', '\r'})
    {
        classes[c] |= CLASS_SPACE | CLASS_NAME_END;
    }
    classes['>'] |= CLASS_CLOSE | CLASS_NAME_END;
    classes['/'] |= CLASS_NAME_END;
    classes['='] |= CLASS_EQUALS;
    classes['"'] |= CLASS_QUOTE;
    classes['\''] |= CLASS_QUOTE;
    for (int c = 0x61; c < 256; ++c)
    {
        classes[c] |= CLASS_NAME_START;
    }
    for (int c = 'A'; c <= 'Z'; ++c)
    {
        classes[c] |= CLASS_NAME_START;
    }
    classes['_'] |= CLASS_NAME_START;
    classes[':'] |= CLASS_NAME_START;
    return classes;
}

constexpr std::array<uint8_t, 256> s_classes = MakeClasses();

inline uint8_t ClassOf(char c)
{
    return s_classes[static_cast<unsigned char>(c)];
}

inline bool IsSpace(char c)
{
    return (ClassOf(c) & CLASS_SPACE) != 0;
}

inline char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

} // namespace

void CXmlTokenizer::Next(CXmlToken& token)
{
    const char* pText = m_strText.data();
    const size_t nSize = m_strText.size();
    const size_t nStart = m_nOffset;
    token.nStart = nStart;
    token.nNameLength = 0;
    token.bEmptyElement = false;
    token.nError = EXMLERROR_NONE;
    token.pszKind = "";
    if (nStart >= nSize)
    {
        token.nType = EXMLNODE_END_OF_TEXT;
        token.nLength = 0;
        return;
    }
    if (pText[nStart] != '<')
    {
        size_t n = nStart;
        while (n < nSize && IsSpace(pText[n]))
        {
            ++n;
        }
        if (n < nSize && pText[n] != '<')
        {
            const void* pLess = std::memchr(pText + n, '<', nSize - n);
            n = pLess ? static_cast<size_t>(static_cast<const char*>(pLess) - pText) : nSize;
            token.nType = EXMLNODE_TEXT;
        }
        else
        {
            token.nType = EXMLNODE_WHITESPACE;
        }
        token.nLength = n - nStart;
        m_nOffset = n;
        return;
    }
    if (nStart + 1 >= nSize)
    {
        EndUnterminated(token, "tag");
        return;
    }
    const char c1 = pText[nStart + 1];
    if (ClassOf(c1) & CLASS_NAME_START)
    {
        ReadStartTag(token);
        return;
    }
    switch (c1)
    {
    case '/':
        ReadEndTag(token);
        return;
    case '?':
        ReadToTerminator(token, 2, "?>", "Processing instruction", EXMLNODE_PROCESSING_INSTRUCTION);
        return;
    case '!':
        break;
    default:
        ReadError(token, EXMLERROR_TAG_NAME_CHARACTER);
        return;
    }
    if (nStart + 2 >= nSize)
    {
        EndUnterminated(token, "tag");
        return;
    }
    switch (pText[nStart + 2])
    {
    case '-':
        if (nStart + 3 >= nSize)
        {
            EndUnterminated(token, "tag");
        }
        else if (pText[nStart + 3] == '-')
        {
            ReadToTerminator(token, 4, "-->", "Comment", EXMLNODE_COMMENT);
        }
        else
        {
            ReadError(token, EXMLERROR_COMMENT_TAG);
        }
        return;
    case '[':
        if (nStart + 3 >= nSize)
        {
            EndUnterminated(token, "tag");
        }
        else if (pText[nStart + 3] == 'C')
        {
            ReadToTerminator(token, 4, "]]>", "CDATA Section", EXMLNODE_CDATA);
        }
        else
        {
            ReadError(token, EXMLERROR_TAG);
        }
        return;
    case 'D':
        ReadDoctype(token);
        return;
    case 'E':
    case 'A':
    case 'N':
        ReadToClose(token, "Doctype", EXMLNODE_DOCTYPE);
        return;
    default:
        ReadError(token, EXMLERROR_BANG_TAG);
        return;
    }
}

void CXmlTokenizer::ReadStartTag(CXmlToken& token)
{
    const char* pText = m_strText.data();
    const size_t nSize = m_strText.size();
    const size_t nStart = token.nStart;
    size_t n = nStart + 1;
    while (n < nSize && !(ClassOf(pText[n]) & CLASS_NAME_END))
    {
        ++n;
    }
    const size_t nNameEnd = n;
    // A quote opens a value only after "=" (spaces between allowed); inside it ">" is text.
    bool bAfterEquals = false;
    while (n < nSize)
    {
        const uint8_t nClass = ClassOf(pText[n]);
        if ((nClass & (CLASS_CLOSE | CLASS_EQUALS | CLASS_QUOTE)) == 0)
        {
            if (!(nClass & CLASS_SPACE))
            {
                bAfterEquals = false;
            }
            ++n;
            continue;
        }
        if (nClass & CLASS_CLOSE)
        {
            break;
        }
        if (nClass & CLASS_EQUALS)
        {
            bAfterEquals = true;
            ++n;
            continue;
        }
        if (!bAfterEquals)
        {
            ++n;
            continue;
        }
        const void* pQuote = std::memchr(pText + n + 1, pText[n], nSize - n - 1);
        if (!pQuote)
        {
            n = nSize;
            break;
        }
        n = static_cast<size_t>(static_cast<const char*>(pQuote) - pText) + 1;
        bAfterEquals = false;
    }
    if (n >= nSize)
    {
        EndUnterminated(token, "Element tag");
        return;
    }
    token.nType = EXMLNODE_ELEMENT;
    token.nNameLength = nNameEnd - nStart - 1;
    token.nLength = n + 1 - nStart;
    if (pText[n - 1] == '/')
    {
        const size_t nSlash = n - 1;
        const char cBefore = pText[nSlash - 1];
        token.bEmptyElement =
            nSlash == nNameEnd || IsSpace(cBefore) || (ClassOf(cBefore) & CLASS_QUOTE);
    }
    m_nOffset = n + 1;
}

void CXmlTokenizer::ReadEndTag(CXmlToken& token)
{
    const char* pText = m_strText.data();
    const size_t nSize = m_strText.size();
    const size_t nNameStart = token.nStart + 2;
    size_t n = nNameStart;
    while (n < nSize && !(ClassOf(pText[n]) & CLASS_NAME_END))
    {
        ++n;
    }
    const size_t nNameEnd = n;
    if (n < nSize && pText[n] != '>')
    {
        const void* pClose = std::memchr(pText + n, '>', nSize - n);
        n = pClose ? static_cast<size_t>(static_cast<const char*>(pClose) - pText) : nSize;
    }
    if (n >= nSize)
    {
        EndUnterminated(token, "Element end tag");
        return;
    }
    token.nType = EXMLNODE_END_TAG;
    token.nNameLength = nNameEnd - nNameStart;
    token.nLength = n + 1 - token.nStart;
    m_nOffset = n + 1;
}

void CXmlTokenizer::ReadDoctype(CXmlToken& token)
{
    // Ends at the first ">" outside quotes and outside the declarations of an internal subset.
    const char* pText = m_strText.data();
    const size_t nSize = m_strText.size();
    char cQuote = 0;
    bool bInDeclaration = false;
    for (size_t n = token.nStart + 2; n < nSize; ++n)
    {
        const char c = pText[n];
        if (cQuote)
        {
            if (c == cQuote)
            {
                cQuote = 0;
            }
        }
        else if (c == '"' || c == '\'')
        {
            cQuote = c;
        }
        else if (c == '<' && n + 2 < nSize && pText[n + 1] == '!' &&
                 (pText[n + 2] == 'E' || pText[n + 2] == 'A' || pText[n + 2] == 'N'))
        {
            bInDeclaration = true;
            n += 2;
        }
        else if (c == '>')
        {
            if (!bInDeclaration)
            {
                token.nType = EXMLNODE_DOCTYPE;
                token.nLength = n + 1 - token.nStart;
                m_nOffset = n + 1;
                return;
            }
            bInDeclaration = false;
        }
    }
    EndUnterminated(token, "Doctype");
}

void CXmlTokenizer::ReadToTerminator(CXmlToken& token, size_t nOpenerLength,
                                     std::string_view strTerminator, const char* pszKind, int nType)
{
    // The terminator counts only where the text up to a ">" ends with it, after the opener.
    const char* pText = m_strText.data();
    const size_t nSize = m_strText.size();
    const size_t nTail = strTerminator.size() - 1;
    size_t n = token.nStart + nOpenerLength + nTail;
    while (n < nSize)
    {
        const void* pClose = std::memchr(pText + n, '>', nSize - n);
        if (!pClose)
        {
            break;
        }
        n = static_cast<size_t>(static_cast<const char*>(pClose) - pText);
        if (std::memcmp(pText + n - nTail, strTerminator.data(), nTail) == 0)
        {
            token.nType = nType;
            token.nLength = n + 1 - token.nStart;
            m_nOffset = n + 1;
            return;
        }
        ++n;
    }
    EndUnterminated(token, pszKind);
}

void CXmlTokenizer::ReadToClose(CXmlToken& token, const char* pszKind, int nType)
{
    const size_t nSize = m_strText.size();
    const size_t nFrom = token.nStart + 1;
    const void* pClose = std::memchr(m_strText.data() + nFrom, '>', nSize - nFrom);
    if (!pClose)
    {
        EndUnterminated(token, pszKind);
        return;
    }
    const size_t n = static_cast<size_t>(static_cast<const char*>(pClose) - m_strText.data());
    token.nType = nType;
    token.nLength = n + 1 - token.nStart;
    m_nOffset = n + 1;
}

void CXmlTokenizer::ReadError(CXmlToken& token, int nError)
{
    // The bad markup is skipped whole, up to its ">" (or the end of the text).
    const size_t nSize = m_strText.size();
    const size_t nFrom = token.nStart + 1;
    const void* pClose = std::memchr(m_strText.data() + nFrom, '>', nSize - nFrom);
    const size_t nEnd =
        pClose ? static_cast<size_t>(static_cast<const char*>(pClose) - m_strText.data()) + 1
               : nSize;
    token.nType = EXMLNODE_ERROR;
    token.nError = nError;
    token.nLength = nEnd - token.nStart;
    m_nOffset = nEnd;
}

void CXmlTokenizer::EndUnterminated(CXmlToken& token, const char* pszKind)
{
    token.nType = EXMLNODE_ERROR;
    token.nError = EXMLERROR_UNTERMINATED;
    token.pszKind = pszKind;
    token.nLength = m_strText.size() - token.nStart;
    m_nOffset = m_strText.size();
}

std::string CXmlTokenizer::GetErrorText(const CXmlToken& token)
{
    const std::string strOffset = " at offset " + std::to_string(token.nStart);
    switch (token.nError)
    {
    case EXMLERROR_TAG_NAME_CHARACTER:
        return "Incorrect tag name character" + strOffset;
    case EXMLERROR_COMMENT_TAG:
        return "Incorrect comment tag" + strOffset;
    case EXMLERROR_TAG:
        return "Incorrect tag" + strOffset;
    case EXMLERROR_BANG_TAG:
        return "Incorrect ! tag" + strOffset;
    case EXMLERROR_UNTERMINATED:
        return token.pszKind + strOffset + " unterminated";
    default:
        return std::string();
    }
}

bool EqualsIgnoreAsciiCase(std::string_view str1, std::string_view str2)
{
    if (str1.size() != str2.size())
    {
        return false;
    }
    for (size_t n = 0; n < str1.size(); ++n)
    {
        if (FoldAscii(str1[n]) != FoldAscii(str2[n]))
        {
            return false;
        }
    }
    return true;
}

bool FindXmlAttribute(std::string_view strText, size_t nTagStart, size_t nTagEnd,
                      std::string_view strName, bool bIgnoreCase, CXmlAttribute& attribute,
                      size_t* pnScanEnd)
{
    auto isOneOf = [](char c, std::string_view strSet)
    { return strSet.find(c) != std::string_view::npos; };
    nTagEnd = std::min(nTagEnd, strText.size());
    size_t n = nTagStart + 1;
    // The tag name is the first word.
    while (n < nTagEnd && !(ClassOf(strText[n]) & CLASS_NAME_END))
    {
        ++n;
    }
    size_t nScanEnd = n;
    bool bFound = false;
    while (!bFound)
    {
        while (n < nTagEnd && IsSpace(strText[n]))
        {
            ++n;
        }
        if (n >= nTagEnd || isOneOf(strText[n], ">/?"))
        {
            break;
        }
        CXmlAttribute current;
        current.nNameStart = n;
        while (n < nTagEnd && !isOneOf(strText[n], "= \t\n\r>/?"))
        {
            ++n;
        }
        current.nNameLength = n - current.nNameStart;
        current.nSpanStart = n;
        size_t nAfterName = n;
        while (nAfterName < nTagEnd && IsSpace(strText[nAfterName]))
        {
            ++nAfterName;
        }
        if (nAfterName < nTagEnd && strText[nAfterName] == '=')
        {
            n = nAfterName + 1;
            while (n < nTagEnd && IsSpace(strText[n]))
            {
                ++n;
            }
            current.bHasValue = true;
            current.nSpanStart = n;
            if (n < nTagEnd && (strText[n] == '"' || strText[n] == '\''))
            {
                const char cQuote = strText[n];
                current.nValueStart = ++n;
                while (n < nTagEnd && strText[n] != cQuote)
                {
                    ++n;
                }
                current.nValueLength = n - current.nValueStart;
                if (n < nTagEnd)
                {
                    ++n;
                }
            }
            else
            {
                current.nValueStart = n;
                while (n < nTagEnd && !isOneOf(strText[n], " \t\n\r>"))
                {
                    ++n;
                }
                current.nValueLength = n - current.nValueStart;
                if (current.nValueLength == 0)
                {
                    // "name=" with nothing after it: the (empty) value sits right at the "=".
                    n = nAfterName + 1;
                    current.nValueStart = n;
                    current.nSpanStart = n;
                }
            }
        }
        else if (current.nNameLength == 0)
        {
            // A character that can start neither a name nor a value: step over it.
            ++n;
            continue;
        }
        else
        {
            // Written without a value: the name is its own value.
            current.nValueStart = current.nNameStart;
            current.nValueLength = current.nNameLength;
        }
        current.nSpanLength = current.bHasValue ? n - current.nSpanStart : 0;
        nScanEnd = n;
        const std::string_view strThis = strText.substr(current.nNameStart, current.nNameLength);
        if (bIgnoreCase ? EqualsIgnoreAsciiCase(strThis, strName) : strThis == strName)
        {
            attribute = current;
            bFound = true;
        }
    }
    if (pnScanEnd)
    {
        *pnScanEnd = nScanEnd;
    }
    return bFound;
}
