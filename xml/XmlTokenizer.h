#pragma once

// Cuts an XML (or HTML) text into tokens: tags, text, whitespace, comments, CDATA sections,
// processing instructions and document type declarations, each as an offset and a length into
// the text. Nothing is copied. Malformed markup becomes an error token that runs to its next
// ">", so the caller can report it and carry on after it.
//
// The text is in the system code page: UTF-8, a single-byte set, or one of the East Asian sets a
// locale can use, whose characters continue only with bytes from 0x40 up (0x30 to 0x39 in
// GB18030). No byte of a multi-byte character can be taken for a markup character, so the scan
// works byte by byte.
//
// A tokenizer works on one text that must outlive it; it is not shared between threads.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

enum EXmlNode : int
{
    EXMLNODE_END_TAG = 0,
    EXMLNODE_ELEMENT = 1,
    EXMLNODE_TEXT = 2,
    EXMLNODE_WHITESPACE = 4,
    EXMLNODE_CDATA = 8,
    EXMLNODE_PROCESSING_INSTRUCTION = 16,
    EXMLNODE_COMMENT = 32,
    EXMLNODE_DOCTYPE = 64,
    EXMLNODE_ERROR = -1,
    EXMLNODE_END_OF_TEXT = -2,
};

// Why an error token is one.
enum EXmlError : int
{
    EXMLERROR_NONE,
    EXMLERROR_TAG_NAME_CHARACTER, // "<" followed by a character that starts no markup
    EXMLERROR_COMMENT_TAG,        // "<!-" not followed by "-"
    EXMLERROR_TAG,                // "<![" not followed by "C"
    EXMLERROR_BANG_TAG,           // "<!" followed by an unknown character
    EXMLERROR_UNTERMINATED,       // the text ends inside the token
};

struct CXmlToken
{
    int nType = EXMLNODE_END_OF_TEXT;
    size_t nStart = 0;          // offset of the first character ("<" for markup)
    size_t nLength = 0;         // length up to and including the closing ">"
    size_t nNameLength = 0;     // start and end tags: length of the tag name
    bool bEmptyElement = false; // start tag written as "<name .../>"
    int nError = EXMLERROR_NONE;
    const char* pszKind = ""; // unterminated tokens: what was cut off ("Comment", ...)
};

class CXmlTokenizer
{
public:
    explicit CXmlTokenizer(std::string_view strText, size_t nOffset = 0)
        : m_strText(strText), m_nOffset(nOffset)
    {
    }

    // Reads the token at the current offset and moves past it.
    void Next(CXmlToken& token);

    size_t GetOffset() const { return m_nOffset; }

    // The report of an error token: "Incorrect tag name character at offset 3",
    // "Comment at offset 3 unterminated", ...
    static std::string GetErrorText(const CXmlToken& token);

private:
    void ReadStartTag(CXmlToken& token);
    void ReadEndTag(CXmlToken& token);
    void ReadMarkup(CXmlToken& token);
    void ReadDoctype(CXmlToken& token);
    void ReadToTerminator(CXmlToken& token, size_t nOpenerLength, std::string_view strTerminator,
                          const char* pszKind, int nType);
    void ReadToClose(CXmlToken& token, const char* pszKind, int nType);
    void ReadError(CXmlToken& token, int nError);
    void EndUnterminated(CXmlToken& token, const char* pszKind);

    std::string_view m_strText;
    size_t m_nOffset;
};

// The scan's character classes; the tokenizer's hot path is inline, so the parser's loop is one
// piece of code.
namespace xmltokenizer
{

constexpr uint8_t CLASS_SPACE = 0x01;              // " \t\n\r"
constexpr uint8_t CLASS_CLOSE = 0x02;              // ">"
constexpr uint8_t CLASS_EQUALS = 0x04;             // "="
constexpr uint8_t CLASS_QUOTE = 0x08;              // '"' and "'"
constexpr uint8_t CLASS_NAME_END = 0x10;           // " \t\n\r/>": ends a tag name
constexpr uint8_t CLASS_NAME_START = 0x20;         // may follow "<" in a start tag
constexpr uint8_t CLASS_ATTRIBUTE_NAME_END = 0x40; // "= \t\n\r>/": ends an attribute name
constexpr uint8_t CLASS_VALUE_END = 0x80;          // " \t\n\r>=": ends an unquoted value

constexpr std::array<uint8_t, 256> MakeClasses()
{
    std::array<uint8_t, 256> classes{};
    for (unsigned char c : {' ', '\t', '\n', '\r'})
    {
        classes[c] |= CLASS_SPACE | CLASS_NAME_END | CLASS_ATTRIBUTE_NAME_END | CLASS_VALUE_END;
    }
    classes['>'] |= CLASS_CLOSE | CLASS_NAME_END | CLASS_ATTRIBUTE_NAME_END | CLASS_VALUE_END;
    classes['/'] |= CLASS_NAME_END | CLASS_ATTRIBUTE_NAME_END;
    // "=" ends an unquoted value too: the tag's scan opens a quote after any "=", and the
    // attribute scan must see the same quoted values, or an edit could land outside the tag.
    classes['='] |= CLASS_EQUALS | CLASS_ATTRIBUTE_NAME_END | CLASS_VALUE_END;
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

inline constexpr std::array<uint8_t, 256> s_classes = MakeClasses();

inline uint8_t ClassOf(char c)
{
    return s_classes[static_cast<unsigned char>(c)];
}

inline bool IsSpace(char c)
{
    return (ClassOf(c) & CLASS_SPACE) != 0;
}

// Eight bytes at a time: the high bit of each byte of a word that equals c. Only the lowest
// set bit is exact (a borrow can mark a byte above a match), which is all a search needs.
constexpr bool WORD_SCAN = std::endian::native == std::endian::little;
constexpr uint64_t WORD_ONES = 0x0101010101010101u;
constexpr uint64_t WORD_HIGHS = 0x8080808080808080u;

inline uint64_t LoadWord(const char* p)
{
    uint64_t nWord = 0;
    std::memcpy(&nWord, p, sizeof(nWord));
    return nWord;
}

inline uint64_t MatchByte(uint64_t nWord, char c)
{
    const uint64_t nDiff = nWord ^ (WORD_ONES * static_cast<unsigned char>(c));
    return (nDiff - WORD_ONES) & ~nDiff & WORD_HIGHS;
}

inline size_t FirstMatch(uint64_t nMatches)
{
    return static_cast<size_t>(std::countr_zero(nMatches)) / 8;
}

// Offset of the first c or c2 in [nFrom, nEnd), or nEnd. For the short stretches inside a tag;
// sixteen bytes at a time where the processor has the instructions, else eight.
inline size_t FindEitherByte(const char* pText, size_t nFrom, size_t nEnd, char c, char c2)
{
    size_t n = nFrom;
#ifdef __SSE2__
    const __m128i vc = _mm_set1_epi8(c);
    const __m128i vc2 = _mm_set1_epi8(c2);
    for (; n + 16 <= nEnd; n += 16)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pText + n));
        const int nMask =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, vc), _mm_cmpeq_epi8(v, vc2)));
        if (nMask != 0)
        {
            return n + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(nMask)));
        }
    }
#endif
    if constexpr (WORD_SCAN)
    {
        for (; n + 8 <= nEnd; n += 8)
        {
            const uint64_t nWord = LoadWord(pText + n);
            const uint64_t nMatches = MatchByte(nWord, c) | MatchByte(nWord, c2);
            if (nMatches != 0)
            {
                return n + FirstMatch(nMatches);
            }
        }
    }
    for (; n < nEnd; ++n)
    {
        if (pText[n] == c || pText[n] == c2)
        {
            return n;
        }
    }
    return nEnd;
}

// Offset of the first character in [nFrom, nEnd) that ends an attribute name (" \t\n\r=>/?"),
// or nEnd. Sixteen bytes at a time where the processor has the instructions; the caller reads
// on past a "?" that is not the end of a declaration.
inline size_t FindAttributeNameEnd(const char* pText, size_t nFrom, size_t nEnd)
{
    size_t n = nFrom;
#ifdef __SSE2__
    for (; n + 16 <= nEnd; n += 16)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pText + n));
        __m128i vEnds = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
        for (char c : {'\t', '\n', '\r', '=', '>', '/', '?'})
        {
            vEnds = _mm_or_si128(vEnds, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
        }
        const int nMask = _mm_movemask_epi8(vEnds);
        if (nMask != 0)
        {
            return n + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(nMask)));
        }
    }
#endif
    for (; n < nEnd && !(ClassOf(pText[n]) & CLASS_ATTRIBUTE_NAME_END) && pText[n] != '?'; ++n)
    {
    }
    return n;
}

// Offset of the first c in [nFrom, nEnd), or nEnd. Values and texts are mostly short: a look at
// the first words saves the call for them.
inline size_t FindByte(const char* pText, size_t nFrom, size_t nEnd, char c)
{
    size_t n = nFrom;
    const size_t nShortEnd = nEnd - nFrom > 32 ? nFrom + 32 : nEnd;
#ifdef __SSE2__
    const __m128i vc = _mm_set1_epi8(c);
    for (; n + 16 <= nShortEnd; n += 16)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pText + n));
        const int nMask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, vc));
        if (nMask != 0)
        {
            return n + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(nMask)));
        }
    }
#endif
    if constexpr (WORD_SCAN)
    {
        for (; n + 8 <= nShortEnd; n += 8)
        {
            const uint64_t nMatches = MatchByte(LoadWord(pText + n), c);
            if (nMatches != 0)
            {
                return n + FirstMatch(nMatches);
            }
        }
    }
    if (nEnd - n <= 16)
    {
        for (; n < nEnd; ++n)
        {
            if (pText[n] == c)
            {
                return n;
            }
        }
        return nEnd;
    }
    const void* pFound = std::memchr(pText + n, c, nEnd - n);
    return pFound ? static_cast<size_t>(static_cast<const char*>(pFound) - pText) : nEnd;
}

} // namespace xmltokenizer

inline void CXmlTokenizer::Next(CXmlToken& token)
{
    using namespace xmltokenizer;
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
            n = FindByte(pText, n, nSize, '<');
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
    if (nStart + 1 < nSize)
    {
        if (ClassOf(pText[nStart + 1]) & CLASS_NAME_START)
        {
            ReadStartTag(token);
            return;
        }
        if (pText[nStart + 1] == '/')
        {
            ReadEndTag(token);
            return;
        }
    }
    ReadMarkup(token);
}

inline void CXmlTokenizer::ReadStartTag(CXmlToken& token)
{
    using namespace xmltokenizer;
    const char* pText = m_strText.data();
    const size_t nSize = m_strText.size();
    const size_t nStart = token.nStart;
    size_t n = nStart + 1;
    while (n < nSize && !(ClassOf(pText[n]) & CLASS_NAME_END))
    {
        ++n;
    }
    const size_t nNameEnd = n;
    // Where the last "=" began an unquoted value; nSize when it began a quoted one or none.
    size_t nUnquoted = nSize;
    while (true)
    {
        // Quotes count only right after "=" (spaces between allowed); inside them ">" is text.
        n = FindEitherByte(pText, n, nSize, '>', '=');
        if (n >= nSize)
        {
            EndUnterminated(token, "Element tag");
            return;
        }
        if (pText[n] == '>')
        {
            break;
        }
        ++n;
        while (n < nSize && IsSpace(pText[n]))
        {
            ++n;
        }
        nUnquoted = nSize;
        if (n < nSize && (ClassOf(pText[n]) & CLASS_QUOTE))
        {
            n = FindByte(pText, n + 1, nSize, pText[n]);
            if (n >= nSize)
            {
                EndUnterminated(token, "Element tag");
                return;
            }
            ++n;
        }
        else
        {
            nUnquoted = n;
        }
    }
    token.nType = EXMLNODE_ELEMENT;
    token.nNameLength = nNameEnd - nStart - 1;
    token.nLength = n + 1 - nStart;
    if (pText[n - 1] == '/')
    {
        // The "/" closes the element unless it is the end of an unquoted value, which runs to
        // the next space (as the attribute scan reads it: an edit must not move the "/").
        const size_t nSlash = n - 1;
        bool bInValue = nUnquoted <= nSlash;
        for (size_t nAt = nUnquoted; bInValue && nAt < nSlash; ++nAt)
        {
            bInValue = !IsSpace(pText[nAt]);
        }
        token.bEmptyElement = !bInValue;
    }
    m_nOffset = n + 1;
}

inline void CXmlTokenizer::ReadEndTag(CXmlToken& token)
{
    using namespace xmltokenizer;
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
        n = FindByte(pText, n, nSize, '>');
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

// One attribute of a start tag (or of a processing instruction) as offsets into the text.
struct CXmlAttribute
{
    size_t nNameStart = 0;
    size_t nNameLength = 0;
    size_t nValueStart = 0; // first character of the value (after an opening quote)
    size_t nValueLength = 0;
    size_t nSpanStart = 0;  // the value as written, quotes included; for an attribute without
    size_t nSpanLength = 0; // "=", an empty span right after its name
    bool bHasValue = false; // written with "=" and a value
};

// Scans the tag [nTagStart, nTagEnd) (nTagStart at its "<") for the attribute strName, compared
// exactly or without regard to ASCII case. Returns true when found. pnScanEnd, when given,
// receives where the scan stopped: right after the last attribute or the tag name, before any
// space that precedes ">" or "/>"; that is where a new attribute goes.
bool FindXmlAttribute(std::string_view strText, size_t nTagStart, size_t nTagEnd,
                      std::string_view strName, bool bIgnoreCase, CXmlAttribute& attribute,
                      size_t* pnScanEnd = nullptr);

// The attributes of the tag [nTagStart, nTagEnd) one at a time: BeginXmlAttributes returns the
// offset after the tag name and narrows nTagEnd to before the ">"; each NextXmlAttribute reads
// the attribute at or after n into attribute and moves n past it, or returns false at the end.
size_t BeginXmlAttributes(std::string_view strText, size_t nTagStart, size_t& nTagEnd);
bool NextXmlAttribute(std::string_view strText, size_t& n, size_t nTagEnd,
                      CXmlAttribute& attribute);

// Every attribute of the tag [nTagStart, nTagEnd), in order; returns where the scan stopped (as
// for FindXmlAttribute).
size_t ScanXmlAttributes(std::string_view strText, size_t nTagStart, size_t nTagEnd,
                         std::vector<CXmlAttribute>& attributes);

// The first of the scanned attributes named strName, or none.
const CXmlAttribute* FindXmlAttribute(std::string_view strText,
                                      const std::vector<CXmlAttribute>& attributes,
                                      std::string_view strName, bool bIgnoreCase);

// Equality of two names without regard to ASCII case.
bool EqualsIgnoreAsciiCase(std::string_view str1, std::string_view str2);

// Whether the scanned attribute is named strName. Names are short: a few overlapping word
// compares beat a call.
inline bool IsXmlAttributeNamed(std::string_view strText, const CXmlAttribute& attribute,
                                std::string_view strName, bool bIgnoreCase)
{
    const size_t nLength = strName.size();
    if (attribute.nNameLength != nLength)
    {
        return false;
    }
    const char* pName = strText.data() + attribute.nNameStart;
    if (bIgnoreCase)
    {
        return EqualsIgnoreAsciiCase(std::string_view(pName, nLength), strName);
    }
    const char* pWanted = strName.data();
    auto equalAt = [pName, pWanted](size_t n, auto nWord)
    {
        decltype(nWord) nOne = 0;
        decltype(nWord) nTwo = 0;
        std::memcpy(&nOne, pName + n, sizeof(nWord));
        std::memcpy(&nTwo, pWanted + n, sizeof(nWord));
        return nOne == nTwo;
    };
    if (nLength >= 8)
    {
        for (size_t n = 0; n + 8 < nLength; n += 8)
        {
            if (!equalAt(n, uint64_t{}))
            {
                return false;
            }
        }
        return equalAt(nLength - 8, uint64_t{});
    }
    if (nLength >= 4)
    {
        return equalAt(0, uint32_t{}) && equalAt(nLength - 4, uint32_t{});
    }
    for (size_t n = 0; n < nLength; ++n)
    {
        if (pName[n] != pWanted[n])
        {
            return false;
        }
    }
    return true;
}
