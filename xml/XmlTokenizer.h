#pragma once

// Cuts an XML (or HTML) text into tokens: tags, text, whitespace, comments, CDATA sections,
// processing instructions and document type declarations, each as an offset and a length into
// the text. Nothing is copied. Malformed markup becomes an error token that runs to its next
// ">", so the caller can report it and carry on after it.
//
// The text is in the system code page, which on Linux is UTF-8 or a single-byte set: no byte of a
// multi-byte character can be taken for markup, so the scan works byte by byte.
//
// A tokenizer works on one text that must outlive it; it is not shared between threads.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
    void ReadDoctype(CXmlToken& token);
    void ReadToTerminator(CXmlToken& token, size_t nOpenerLength, std::string_view strTerminator,
                          const char* pszKind, int nType);
    void ReadToClose(CXmlToken& token, const char* pszKind, int nType);
    void ReadError(CXmlToken& token, int nError);
    void EndUnterminated(CXmlToken& token, const char* pszKind);

    std::string_view m_strText;
    size_t m_nOffset;
};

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

// Equality of two names without regard to ASCII case.
bool EqualsIgnoreAsciiCase(std::string_view str1, std::string_view str2);
