/*
 * Holds the tokenizer's out-of-line parts: markup other than start and end tags, error tokens and
 * their reports, and the attribute scan of a tag. Next sends "<?", "<!" and a "<" followed by
 * anything else to ReadMarkup. Each reader sets the token's type and length and moves m_nOffset
 * just past it. Each failure goes through ReadError, which skips to the next ">", or
 * EndUnterminated, which takes the rest of the text. The attribute functions work on offsets only:
 * BeginXmlAttributes narrows the tag to before its ">", NextXmlAttribute reads one attribute per
 * call, ScanXmlAttributes collects them all, and FindXmlAttribute searches the result.
 */
#include "xml/XmlTokenizer.h"

#include <array>
#include <cstring>

namespace
{

// Only A to Z are lowered, so bytes of multi-byte characters (all at 0x80 or above) still compare
// exactly.
inline char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

using xmltokenizer::CLASS_ATTRIBUTE_NAME_END;
using xmltokenizer::CLASS_NAME_END;
using xmltokenizer::CLASS_VALUE_END;
using xmltokenizer::ClassOf;
using xmltokenizer::IsSpace;

// "?" ends a name or the attributes only as the "?>" of a declaration. A lone one (the "?" a
// conversion writes for a character it cannot) is part of a name or a stray character, so a
// file written back reads with the same attributes.
bool IsDeclarationEnd(const char* pText, size_t n, size_t nTagEnd)
{
    // A "?" in the last place before nTagEnd counts as well, because BeginXmlAttributes has
    // already cut the ">" of "?>" off the range.
    return pText[n] == '?' && (n + 1 >= nTagEnd || pText[n + 1] == '>');
}

} // namespace

// Markup other than start and end tags, and bad markup.
void CXmlTokenizer::ReadMarkup(CXmlToken& token)
{
    const char* pText = m_strText.data();
    const size_t nSize = m_strText.size();
    const size_t nStart = token.nStart;
    // A "<" that is the last character of the text.
    if (nStart + 1 >= nSize)
    {
        EndUnterminated(token, "tag");
        return;
    }
    // Next has already taken a "<" followed by a name-start character or a "/", so only other
    // characters arrive here.
    switch (pText[nStart + 1])
    {
    case '?':
        ReadToTerminator(token, 2, "?>", "Processing instruction", EXMLNODE_PROCESSING_INSTRUCTION);
        return;
    case '!':
        break;
    // For example "< a" or "<1": the token is an error that is skipped up to its ">".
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
            // Reads to the first ">" preceded by "--" that comes after the opening "<!--".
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
            // Only the "C" is looked at before the section is read to its "]]>".
            ReadToTerminator(token, 4, "]]>", "CDATA Section", EXMLNODE_CDATA);
        }
        else
        {
            ReadError(token, EXMLERROR_TAG);
        }
        return;
    case 'D':
        // A doctype may hold an internal subset whose declarations contain ">", so it gets its own
        // scan.
        ReadDoctype(token);
        return;
    case 'E':
    case 'A':
    case 'N':
        // A declaration outside a doctype ends at its first ">", and quotes are not considered.
        ReadToClose(token, "Doctype", EXMLNODE_DOCTYPE);
        return;
    default:
        ReadError(token, EXMLERROR_BANG_TAG);
        return;
    }
}

void CXmlTokenizer::ReadDoctype(CXmlToken& token)
{
    // Ends at the first ">" outside quotes and outside the declarations of an internal subset.
    const char* pText = m_strText.data();
    const size_t nSize = m_strText.size();
    char cQuote = 0;
    bool bInDeclaration = false;
    // The scan starts after "<!".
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
            // Opens a declaration of the internal subset; skipping "!" and the letter keeps the
            // scan on the declaration. For example, in <!DOCTYPE a [<!ENTITY x "y">]>, the ">"
            // after "y" closes the ENTITY, and only the last ">" ends the doctype.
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
    // The number of terminator characters before its ">", for example 2 for "-->".
    const size_t nTail = strTerminator.size() - 1;
    // The first ">" that can count lies nTail past the opener, so the terminator never overlaps
    // it. "<!-->" is not a whole comment, while "<!---->" is: its ">" at offset 6 has "--" at
    // offsets 4 and 5.
    size_t n = token.nStart + nOpenerLength + nTail;
    while (n < nSize)
    {
        const void* pClose = std::memchr(pText + n, '>', nSize - n);
        if (!pClose)
        {
            break;
        }
        n = static_cast<size_t>(static_cast<const char*>(pClose) - pText);
        // Only the characters before the ">" are compared, because memchr has already found the
        // ">".
        if (std::memcmp(pText + n - nTail, strTerminator.data(), nTail) == 0)
        {
            token.nType = nType;
            token.nLength = n + 1 - token.nStart;
            m_nOffset = n + 1;
            return;
        }
        // This ">" belongs to the content, for example "a > b" inside a comment.
        ++n;
    }
    EndUnterminated(token, pszKind);
}

void CXmlTokenizer::ReadToClose(CXmlToken& token, const char* pszKind, int nType)
{
    const size_t nSize = m_strText.size();
    // Callers get here only with a character after the "<", so nFrom lies within the text.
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
    // The offset moves to the end of the text, so the next Next returns EXMLNODE_END_OF_TEXT.
    m_nOffset = m_strText.size();
}

std::string CXmlTokenizer::GetErrorText(const CXmlToken& token)
{
    // The offset reported is the token's start, which is its "<".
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
        // A token that is not an error has no report.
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

size_t BeginXmlAttributes(std::string_view strText, size_t nTagStart, size_t& nTagEnd)
{
    nTagEnd = std::min(nTagEnd, strText.size());
    // The test keeps nTagEnd after the "<", so a tag of one character still leaves a range. For
    // "<a b=1>" at offset 0 with nTagEnd 7, nTagEnd becomes 6 and the name ends at the space,
    // offset 2.
    if (nTagEnd > nTagStart + 1 && strText[nTagEnd - 1] == '>')
    {
        --nTagEnd; // nothing is ever read or placed past the tag's ">"
    }
    const char* pText = strText.data();
    size_t n = nTagStart + 1;
    // The tag name is the first word.
    while (n < nTagEnd && !(ClassOf(pText[n]) & CLASS_NAME_END))
    {
        ++n;
    }
    return n;
}

bool NextXmlAttribute(std::string_view strText, size_t& nAt, size_t nTagEnd,
                      CXmlAttribute& attribute)
{
    // Locals, written out once: an offset or record behind a reference would be stored back
    // after every step.
    size_t n = nAt;
    const char* pText = strText.data();
    while (true)
    {
        while (n < nTagEnd && IsSpace(pText[n]))
        {
            ++n;
        }
        // A "/" ends the scan wherever it stands, not only in "/>".
        if (n >= nTagEnd || pText[n] == '>' || pText[n] == '/' ||
            IsDeclarationEnd(pText, n, nTagEnd))
        {
            nAt = n;
            return false;
        }
        CXmlAttribute current;
        current.nNameStart = n;
        n = xmltokenizer::FindAttributeNameEnd(pText, n, nTagEnd);
        // A "?" that does not end a declaration stays in the name: "a?b=1" gives the name "a?b".
        while (n < nTagEnd && pText[n] == '?' && !IsDeclarationEnd(pText, n, nTagEnd))
        {
            n = xmltokenizer::FindAttributeNameEnd(pText, n + 1, nTagEnd);
        }
        current.nNameLength = n - current.nNameStart;
        // For an attribute without "=", the span stays empty at the end of its name.
        current.nSpanStart = n;
        size_t nAfterName = n;
        while (nAfterName < nTagEnd && IsSpace(pText[nAfterName]))
        {
            ++nAfterName;
        }
        if (nAfterName < nTagEnd && pText[nAfterName] == '=')
        {
            n = nAfterName + 1;
            while (n < nTagEnd && IsSpace(pText[n]))
            {
                ++n;
            }
            current.bHasValue = true;
            current.nSpanStart = n;
            if (n < nTagEnd && (pText[n] == '"' || pText[n] == '\''))
            {
                const char cQuote = pText[n];
                current.nValueStart = ++n;
                // With no closing quote, the value runs to nTagEnd and n stays there.
                n = xmltokenizer::FindByte(pText, n, nTagEnd, cQuote);
                current.nValueLength = n - current.nValueStart;
                if (n < nTagEnd)
                {
                    ++n;
                }
            }
            else
            {
                current.nValueStart = n;
                // A "/" does not end an unquoted value. In "<a b=c/>" the value is "c/", which
                // agrees with ReadStartTag's treatment of that "/" as part of the value and not as
                // the end of an empty element.
                while (n < nTagEnd && !(ClassOf(pText[n]) & CLASS_VALUE_END))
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
        // The record is written out once, after all its fields are known.
        attribute = current;
        nAt = n;
        return true;
    }
}

size_t ScanXmlAttributes(std::string_view strText, size_t nTagStart, size_t nTagEnd,
                         std::vector<CXmlAttribute>& attributes)
{
    attributes.clear();
    size_t n = BeginXmlAttributes(strText, nTagStart, nTagEnd);
    // With no attributes, the scan ends right after the tag name.
    size_t nScanEnd = n;
    // Filled in place: a record built aside and copied in costs more than the scan itself.
    while (NextXmlAttribute(strText, n, nTagEnd, attributes.emplace_back()))
    {
        // The scan end is taken only after an attribute is read. The spaces that the last call
        // skips before ">" or "/" are left out, so a new attribute goes before them.
        nScanEnd = n;
    }
    // Drops the slot made for the call that found no further attribute.
    attributes.pop_back();
    return nScanEnd;
}

bool FindXmlAttribute(std::string_view strText, size_t nTagStart, size_t nTagEnd,
                      std::string_view strName, bool bIgnoreCase, CXmlAttribute& attribute,
                      size_t* pnScanEnd)
{
    std::vector<CXmlAttribute> attributes;
    attributes.reserve(8);
    const size_t nScanEnd = ScanXmlAttributes(strText, nTagStart, nTagEnd, attributes);
    if (pnScanEnd)
    {
        *pnScanEnd = nScanEnd;
    }
    // Among attributes that share a name, the first in the tag wins.
    const CXmlAttribute* pFound = FindXmlAttribute(strText, attributes, strName, bIgnoreCase);
    if (pFound)
    {
        attribute = *pFound;
    }
    return pFound != nullptr;
}

// The pointer refers to an element of attributes and is valid only while that vector is left
// unchanged.
const CXmlAttribute* FindXmlAttribute(std::string_view strText,
                                      const std::vector<CXmlAttribute>& attributes,
                                      std::string_view strName, bool bIgnoreCase)
{
    for (const CXmlAttribute& attribute : attributes)
    {
        if (IsXmlAttributeNamed(strText, attribute, strName, bIgnoreCase))
        {
            return &attribute;
        }
    }
    return nullptr;
}
