/*
 * Keeps an XML text together with a table of element records. Record 0 stands for the document;
 * each record holds offsets into the text, packed tag lengths, a level with flags, and parent and
 * sibling links. Parse resets the table, and BuildTable fills it from the tokenizer using a stack
 * of open elements; elements that are never ended become childless siblings of their children. A
 * navigation position (parent, current, child) selects an element, whose attributes are read from
 * its start tag only as far as needed and cached until the position or the text changes.
 * SetAttribute edits the text in place and MoveElements shifts every record's offsets to match;
 * Load and Save go through the text-file functions, and the base64 helpers stand apart from the
 * document.
 */
#include "xml/XmlDocument.h"

#include "xml/TextEncoding.h"
#include "xml/TextFile.h"
#include "xml/XmlEntityTable.h"
#include "xml/XmlTokenizer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>

namespace
{

// A start tag of 4 MiB or more is refused, so its length fits the low 22 bits of nTagLengths.
constexpr uint32_t START_TAG_LIMIT = 1u << 22; // start-tag lengths have 22 bits
// End-tag lengths go above bit 22 of nTagLengths; 10 bits fill the 32.
constexpr uint32_t END_TAG_LIMIT = 1u << 10;   // end-tag lengths have 10 bits
// Levels are capped at this value so that deep nesting cannot run into the flag bits of
// nLevelFlags.
constexpr uint32_t LEVEL_MASK = 0xFFFF;

// The whitespace that ReadTagName skips between "<" and the name.
bool IsNameSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Parses all of strDigits as a number in nBase; false when empty, not all digits or too big.
bool ParseNumber(std::string_view strDigits, uint32_t nBase, uint32_t& nValue)
{
    if (strDigits.empty())
    {
        return false;
    }
    nValue = 0;
    for (char c : strDigits)
    {
        uint32_t nDigit = 0;
        if (c >= '0' && c <= '9')
        {
            nDigit = static_cast<uint32_t>(c - '0');
        }
        else if (nBase == 16 && c >= 'a' && c <= 'f')
        {
            nDigit = static_cast<uint32_t>(c - 'a' + 10);
        }
        else if (nBase == 16 && c >= 'A' && c <= 'F')
        {
            nDigit = static_cast<uint32_t>(c - 'A' + 10);
        }
        else
        {
            return false;
        }
        // Checking the value before each step keeps the result under 16 * 0x110000, so it never
        // overflows 32 bits; a result such as "110000" in hex (0x110000) passes here and is
        // refused by AppendCodePoint.
        if (nValue > 0x10FFFF)
        {
            return false;
        }
        nValue = nValue * nBase + nDigit;
    }
    return true;
}

// Appends the character a reference names; false when it is no reference.
bool AppendReference(std::string_view strName, std::string& strOut)
{
    uint32_t nCharacter = 0;
    if (!strName.empty() && strName[0] == '#')
    {
        // "#x41" and "#X41" are hex and "#65" is decimal; both give 65, and "#x" with no digits
        // fails.
        const bool bHex = strName.size() > 1 && (strName[1] == 'x' || strName[1] == 'X');
        if (!ParseNumber(strName.substr(bHex ? 2 : 1), bHex ? 16 : 10, nCharacter))
        {
            return false;
        }
    }
    else
    {
        // Any other name is looked up as a named entity.
        nCharacter = FindXmlEntity(strName);
    }
    // A result of 0, from "&#0;" or from a name the lookup gives 0 for, is no reference; nor is a
    // code point the system code page cannot hold.
    return nCharacter != 0 && AppendCodePoint(strOut, nCharacter);
}

// Wraps the value in double quotes and escapes all five markup characters: a"b<c becomes
// "a&quot;b&lt;c".
std::string QuoteValue(std::string_view strValue)
{
    std::string strQuoted;
    strQuoted.reserve(strValue.size() + 2);
    strQuoted += '"';
    for (char c : strValue)
    {
        switch (c)
        {
        case '<':
            strQuoted += "&lt;";
            break;
        case '&':
            strQuoted += "&amp;";
            break;
        case '>':
            strQuoted += "&gt;";
            break;
        case '\'':
            strQuoted += "&apos;";
            break;
        case '"':
            strQuoted += "&quot;";
            break;
        default:
            strQuoted += c;
        }
    }
    strQuoted += '"';
    return strQuoted;
}

constexpr char s_base64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decoding table: the symbol's value, 0x40 for the padding "=", 0x80 for CR and LF (skipped).
// Every other character is a symbol of value 0.
constexpr uint8_t BASE64_PAD = 0x40;
constexpr uint8_t BASE64_SKIP = 0x80;

// Each alphabet character maps to its 6-bit value; "=", CR and LF get marks above those 6 bits, so
// masking with 0x3F gives 0 for them.
constexpr std::array<uint8_t, 256> MakeBase64Table()
{
    std::array<uint8_t, 256> table{};
    for (uint8_t n = 0; n < 64; ++n)
    {
        table[static_cast<unsigned char>(s_base64Alphabet[n])] = n;
    }
    table['='] = BASE64_PAD;
    table['\r'] = BASE64_SKIP;
    table['\n'] = BASE64_SKIP;
    return table;
}

constexpr std::array<uint8_t, 256> s_base64Table = MakeBase64Table();

// A symbol's bits already at their place in a group of four (nShift 18, 12, 6 or 0); CR, LF and
// "=" carry BASE64_MARK instead, above the group's 24 bits.
constexpr uint32_t BASE64_MARK = 0x80000000u;

// For example, "B" (value 1) becomes 0x40000 in the table for shift 18 and 0x1000 in the one for
// shift 12.
constexpr std::array<uint32_t, 256> MakeBase64Placed(int nShift)
{
    std::array<uint32_t, 256> table{};
    for (size_t c = 0; c < table.size(); ++c)
    {
        const uint8_t nClass = s_base64Table[c];
        table[c] = (nClass & (BASE64_PAD | BASE64_SKIP)) ? BASE64_MARK : uint32_t{nClass} << nShift;
    }
    return table;
}

// One table for each of a group's four positions, so a group decodes to its 24 bits with four
// lookups ORed together.
constexpr std::array<uint32_t, 256> s_base64Placed0 = MakeBase64Placed(18);
constexpr std::array<uint32_t, 256> s_base64Placed1 = MakeBase64Placed(12);
constexpr std::array<uint32_t, 256> s_base64Placed2 = MakeBase64Placed(6);
constexpr std::array<uint32_t, 256> s_base64Placed3 = MakeBase64Placed(0);

constexpr size_t BASE64_LINE = 64; // symbols on a line of the layout EncodeBase64 writes

// Decodes one line of the layout: BASE64_LINE symbols followed by CR LF, into 48 bytes, with one
// byte more room at pOut (each group is stored as four bytes). False, with pOut's bytes
// undefined, when the line holds a padding symbol or a line break: such a line must be read
// symbol by symbol.
bool DecodeBase64Line(const unsigned char* pIn, unsigned char* pOut)
{
    // Bit 31 of any looked-up symbol builds up here before the shift below drops it from the
    // group.
    uint32_t nMarks = 0;
    for (size_t nGroup = 0; nGroup < BASE64_LINE / 4; ++nGroup)
    {
        const unsigned char* p = pIn + 4 * nGroup;
        const uint32_t nTriple = s_base64Placed0[p[0]] | s_base64Placed1[p[1]] |
                                 s_base64Placed2[p[2]] | s_base64Placed3[p[3]];
        nMarks |= nTriple;
        // The three bytes first in memory; the fourth is overwritten by the next group.
        uint32_t nBytes = nTriple << 8;
        if constexpr (std::endian::native == std::endian::little)
        {
            nBytes = __builtin_bswap32(nBytes);
        }
        std::memcpy(pOut + 3 * nGroup, &nBytes, sizeof(nBytes));
    }
    // The line is refused only when a padding symbol or a line break was seen; other characters
    // outside the alphabet decode as 0.
    return (nMarks & BASE64_MARK) == 0;
}

// Two symbols for each 12 bits, so a group of three bytes takes two lookups.
constexpr std::array<std::array<char, 2>, 4096> MakeBase64Pairs()
{
    // Index n holds the symbols for its upper and lower 6 bits: 0x4D6 gives "TW".
    std::array<std::array<char, 2>, 4096> pairs{};
    for (size_t n = 0; n < pairs.size(); ++n)
    {
        pairs[n] = {s_base64Alphabet[n >> 6], s_base64Alphabet[n & 0x3F]};
    }
    return pairs;
}

constexpr std::array<std::array<char, 2>, 4096> s_base64Pairs = MakeBase64Pairs();

} // namespace

// Parsing the empty text leaves record 0 alone with the result "Empty document", so a new document
// is not well formed.
CXmlDocument::CXmlDocument()
{
    Parse(std::string());
}

CXmlDocument::~CXmlDocument() = default;

// A null pointer is taken as the empty text.
bool CXmlDocument::SetText(const char* pszText)
{
    m_strText.assign(pszText ? pszText : "");
    Parse(std::string());
    return IsWellFormed();
}

bool CXmlDocument::SetText(const std::string& strText)
{
    m_strText = strText;
    Parse(std::string());
    return IsWellFormed();
}

// Setting m_nScanned to 0 also drops the cached attributes of the last element scanned.
void CXmlDocument::ResetPosition()
{
    m_nScanned = 0;
    m_nParent = 0;
    m_nCurrent = 0;
    m_nChild = 0;
    m_nNodeType = 0;
    m_nNodeOffset = 0;
    m_nNodeLength = 0;
}

// Rebuilds the record table from m_strText and sets m_strResult to the first problem found,
// leading with strPrefix when one is given.
void CXmlDocument::Parse(const std::string& strPrefix)
{
    m_strResult.clear();
    ResetPosition();
    m_nUsedRecords = 1;
    m_nFreeList = 0;
    // About one record per 64 characters of text plus 8 is set aside before the table is built.
    ReserveRecords(m_strText.size() / 64 + 8);
    Record(0) = CXmlElement{};
    if (m_strText.empty())
    {
        m_strResult = "Empty document";
    }
    else if (m_strText.size() > static_cast<size_t>(INT32_MAX))
    {
        // Offsets are 32-bit: such a text cannot be described.
        m_strResult = "Document too large";
        // A text this large is never tokenized; the document holds record 0 alone and is flagged
        // as not well formed.
        Record(0).nLevelFlags |= EXMLELEMENT_NOT_WELL_FORMED;
    }
    else
    {
        // Record 0 is cleared before this, so the root element and any elements beside it are
        // added as its children.
        BuildTable();
        Record(0).nLength = static_cast<int32_t>(m_strText.size());
        const uint32_t nRoot = Record(0).nFirstChild;
        if (nRoot == 0)
        {
            m_strResult = "No root element";
        }
        else if (Record(nRoot).nNextSibling != 0)
        {
            m_strResult = "Root element has sibling";
        }
    }
    ResetPosition();
    if (!strPrefix.empty())
    {
        // For example, a load report "UTF-8 length 10 " is followed by " " and a result such as
        // "No root element".
        m_strResult = m_strResult.empty() ? strPrefix : strPrefix + " " + m_strResult;
    }
}

// Grows capacity to at least nRecords. A partly filled last block is replaced by a larger one, at
// most one whole block, with its records copied across; after that, new blocks of at most
// BLOCK_RECORDS are added.
void CXmlDocument::ReserveRecords(size_t nRecords)
{
    while (m_nCapacity < nRecords)
    {
        const size_t nInLastBlock = m_nCapacity % BLOCK_RECORDS;
        if (nInLastBlock != 0)
        {
            // Enlarge the partly used last block (up to a whole block).
            const size_t nNewSize =
                std::min<size_t>(BLOCK_RECORDS, nInLastBlock + nRecords - m_nCapacity);
            auto pBlock = std::make_unique_for_overwrite<CXmlElement[]>(nNewSize);
            // While the capacity is below one block, the last block is the first one, which
            // m_pFirstBlock points to; the new copy becomes that block.
            const bool bFirst = m_nCapacity < BLOCK_RECORDS;
            std::memcpy(pBlock.get(), bFirst ? m_pFirstBlock : m_blocks.back().get(),
                        nInLastBlock * sizeof(CXmlElement));
            if (bFirst)
            {
                m_pFirstBlock = pBlock.get();
                // When m_blocks has no slot for the first block yet, one is added for the block
                // just made.
                if (m_blocks.empty())
                {
                    m_blocks.emplace_back(); // the first block leaves the document
                }
            }
            m_blocks.back() = std::move(pBlock);
            m_nCapacity += nNewSize - nInLastBlock;
        }
        else
        {
            const size_t nNewSize = std::min<size_t>(BLOCK_RECORDS, nRecords - m_nCapacity);
            m_blocks.push_back(std::make_unique_for_overwrite<CXmlElement[]>(nNewSize));
            m_nCapacity += nNewSize;
        }
    }
}

// Takes a record from the free list, which is linked through nNextSibling, or the next unused one,
// growing by half again when full; the record is returned cleared.
uint32_t CXmlDocument::NewRecord()
{
    uint32_t nIndex = 0;
    if (m_nFreeList != 0)
    {
        nIndex = m_nFreeList;
        m_nFreeList = Record(nIndex).nNextSibling;
    }
    else
    {
        if (m_nUsedRecords >= m_nCapacity)
        {
            // Growth is at least one record: with 10 in use and capacity 10, capacity becomes 15.
            ReserveRecords(std::max<size_t>(m_nCapacity + 1, size_t{m_nUsedRecords} * 3 / 2));
        }
        nIndex = m_nUsedRecords++;
    }
    Record(nIndex) = CXmlElement{};
    return nIndex;
}

// Links nChild as nParent's last child. The first child's nPrevSibling points to the last child,
// so an append costs no walk, and the last child's nNextSibling is 0.
void CXmlDocument::AppendChild(uint32_t nParent, uint32_t nChild)
{
    CXmlElement& parent = Record(nParent);
    CXmlElement& child = Record(nChild);
    child.nParent = nParent;
    child.nNextSibling = 0;
    if (parent.nFirstChild == 0)
    {
        parent.nFirstChild = nChild;
        child.nLevelFlags |= EXMLELEMENT_FIRST_CHILD;
        // An only child is its own previous sibling, which makes it the last child as well.
        child.nPrevSibling = nChild;
        return;
    }
    CXmlElement& first = Record(parent.nFirstChild);
    const uint32_t nLast = first.nPrevSibling;
    Record(nLast).nNextSibling = nChild;
    child.nPrevSibling = nLast;
    first.nPrevSibling = nChild;
}

// Flags the document and the innermost open element (or record 0); only the first message is kept.
void CXmlDocument::MarkError(const std::vector<COpenElement>& open, const std::string& strMessage)
{
    Record(0).nLevelFlags |= EXMLELEMENT_NOT_WELL_FORMED;
    Record(open.empty() ? 0 : open.back().nIndex).nLevelFlags |= EXMLELEMENT_ERROR_INSIDE;
    if (m_strResult.empty())
    {
        m_strResult = strMessage;
    }
}

// Flattens the open elements from nFirst on: for example, with open [a, b] and "</a>", b is marked
// not ended, its length shrinks to its start tag, and its children move to a, after b.
void CXmlDocument::EndOpenElements(std::vector<COpenElement>& open, size_t nFirst,
                                   std::string_view strEndTag, size_t nEndTagStart)
{
    // open[nFirst..] are not ended. Each, innermost first, loses its children, which follow it
    // as siblings; done outermost first, every child moves once, straight to the final parent.
    Record(0).nLevelFlags |= EXMLELEMENT_NOT_WELL_FORMED;
    if (m_strResult.empty())
    {
        const COpenElement& inner = open.back();
        const std::string strName(m_strText, inner.nNameStart, inner.nNameLength);
        const std::string strStart = std::to_string(Record(inner.nIndex).nStart);
        if (strEndTag.empty())
        {
            m_strResult = "Element '" + strName + "' at offset " + strStart + " not ended";
        }
        else
        {
            m_strResult = "End tag '" + std::string(strEndTag) + "' at offset " +
                          std::to_string(nEndTagStart + 1) + " does not match start tag '" +
                          strName + "' at offset " + strStart;
        }
    }
    // The element that ends up holding every child moved, open[nFirst - 1], or the document when
    // nFirst is 0.
    const uint32_t nParent = nFirst == 0 ? 0 : open[nFirst - 1].nIndex;
    bool bErrorInside = false;
    for (size_t n = nFirst; n < open.size(); ++n)
    {
        const uint32_t nIndex = open[n].nIndex;
        CXmlElement& element = Record(nIndex);
        bErrorInside = bErrorInside || (element.nLevelFlags & EXMLELEMENT_ERROR_INSIDE);
        // An error flag inside any flattened element is moved to the final parent after the loop.
        element.nLevelFlags =
            (element.nLevelFlags & ~EXMLELEMENT_ERROR_INSIDE) | EXMLELEMENT_NOT_ENDED;
        element.nLength = static_cast<int32_t>(element.GetStartTagLength());
        element.nTagLengths = element.GetStartTagLength();
        const uint32_t nFirstChild = element.nFirstChild;
        if (nFirstChild == 0)
        {
            continue;
        }
        // The element is its parent's last child: its children go after it.
        const uint32_t nLastChild = Record(nFirstChild).nPrevSibling;
        for (uint32_t nChild = nFirstChild; nChild != 0; nChild = Record(nChild).nNextSibling)
        {
            Record(nChild).nParent = nParent;
        }
        Record(nFirstChild).nLevelFlags &= ~EXMLELEMENT_FIRST_CHILD;
        Record(nFirstChild).nPrevSibling = nIndex;
        element.nNextSibling = nFirstChild;
        element.nFirstChild = 0;
        // The final parent's first child now points back at the last moved child, its new last
        // child.
        Record(Record(nParent).nFirstChild).nPrevSibling = nLastChild;
    }
    if (bErrorInside)
    {
        Record(nParent).nLevelFlags |= EXMLELEMENT_ERROR_INSIDE;
    }
    // The caller then ends open[nFirst - 1] itself when an end tag matched it.
    open.resize(nFirst);
}

namespace
{
// Set when the thread's stack of open elements is destroyed (BuildTable).
thread_local bool t_bOpenStackGone = false;
} // namespace

// Tokenizes the whole text once and adds a record for each start tag, linked under the innermost
// open element; end tags are matched by name against the stack of open elements.
void CXmlDocument::BuildTable()
{
    // The open elements' stack is kept by the thread from one document to the next (documents
    // are made and parsed one after another), so a small one costs no allocation; one grown
    // large by a deep document is given back. A document parsed after the thread's stack was
    // destroyed (by a destructor that runs later as the thread or the process ends) uses a stack
    // of its own: the flag that says so is trivially destructible, so it stays valid until the
    // thread's very end.
    struct COpenStack
    {
        std::vector<COpenElement> elements;
        ~COpenStack() { t_bOpenStackGone = true; }
    };
    std::vector<COpenElement> ownStack;
    std::vector<COpenElement>* pOpen = &ownStack;
    if (!t_bOpenStackGone)
    {
        // Made on a thread's first parse; its destructor sets t_bOpenStackGone.
        thread_local COpenStack t_open;
        pOpen = &t_open.elements;
    }
    std::vector<COpenElement>& open = *pOpen;
    open.clear();
    struct CGiveBack
    {
        std::vector<COpenElement>& open;
        ~CGiveBack()
        {
            // A stack with room for more than 4096 elements is freed when the parse returns.
            if (open.capacity() > 4096)
            {
                std::vector<COpenElement>().swap(open);
            }
        }
    } giveBack{open};
    const std::string_view strText = m_strText;
    CXmlTokenizer tokenizer(strText);
    CXmlToken token;
    while (true)
    {
        tokenizer.Next(token);
        switch (token.nType)
        {
        case EXMLNODE_ELEMENT:
        {
            // An over-long tag gets no record; parsing goes on after it.
            if (token.nLength >= START_TAG_LIMIT)
            {
                MarkError(open,
                          "Element tag at offset " + std::to_string(token.nStart) + " too long");
                break;
            }
            const uint32_t nIndex = NewRecord();
            const uint32_t nParent = open.empty() ? 0 : open.back().nIndex;
            CXmlElement& element = Record(nIndex);
            element.nStart = static_cast<int32_t>(token.nStart);
            element.nTagLengths = static_cast<uint32_t>(token.nLength);
            // The root element is level 0, its children level 1, and so on.
            element.nLevelFlags = static_cast<uint32_t>(std::min<size_t>(open.size(), LEVEL_MASK));
            AppendChild(nParent, nIndex);
            // A self-closed element is complete at once and never goes on the stack.
            if (token.bEmptyElement)
            {
                element.nLength = static_cast<int32_t>(token.nLength);
            }
            else
            {
                // The name starts just after "<".
                open.push_back({nIndex, static_cast<uint32_t>(token.nStart + 1),
                                static_cast<uint32_t>(token.nNameLength)});
            }
            break;
        }
        case EXMLNODE_END_TAG:
        {
            // The name starts just after "</".
            const std::string_view strName = strText.substr(token.nStart + 2, token.nNameLength);
            if (token.nLength >= END_TAG_LIMIT)
            {
                MarkError(open, "Element end tag at offset " + std::to_string(token.nStart) +
                                    " too long");
                break;
            }
            // The innermost open element of that name matches: with open [a, b, c] and "</b>",
            // nFound is 2, and c is flattened.
            size_t nFound = open.size();
            while (nFound > 0)
            {
                const COpenElement& candidate = open[nFound - 1];
                if (strText.substr(candidate.nNameStart, candidate.nNameLength) == strName)
                {
                    break;
                }
                --nFound;
            }
            // An end tag without a start tag is flagged and skipped; the open elements stay as
            // they are.
            if (nFound == 0)
            {
                MarkError(open, "No start tag for end tag '" + std::string(strName) +
                                    "' at offset " + std::to_string(token.nStart));
                break;
            }
            if (nFound < open.size())
            {
                EndOpenElements(open, nFound, strName, token.nStart);
            }
            CXmlElement& element = Record(open.back().nIndex);
            // The element spans from its "<" to the end of its end tag.
            element.nLength = static_cast<int32_t>(token.nStart + token.nLength) - element.nStart;
            // The end-tag length goes into bits 22 and up, beside the start-tag length already in
            // the low bits.
            element.nTagLengths |= static_cast<uint32_t>(token.nLength) << 22;
            open.pop_back();
            break;
        }
        // A tokenizer error is recorded and the scan goes on with the next token.
        case EXMLNODE_ERROR:
            MarkError(open, CXmlTokenizer::GetErrorText(token));
            break;
        case EXMLNODE_END_OF_TEXT:
            // At the end of the text every element still open is flattened, and the message names
            // the innermost.
            if (!open.empty())
            {
                EndOpenElements(open, 0, std::string_view(), 0);
            }
            return;
        default:
            break;
        }
    }
}

// Well formed means no error flag on record 0 and exactly one element at the top level.
bool CXmlDocument::IsWellFormed() const
{
    if (m_nUsedRecords == 0)
    {
        return false;
    }
    const CXmlElement& document = Record(0);
    return !(document.nLevelFlags & EXMLELEMENT_NOT_WELL_FORMED) && document.nFirstChild != 0 &&
           Record(document.nFirstChild).nNextSibling == 0;
}

// Skips whitespace after "<" and ends the name at the first separator or at the end of the start
// tag: "< item a=1>" gives "item".
std::string_view CXmlDocument::ReadTagName(const CXmlElement& element) const
{
    const std::string_view strText = m_strText;
    size_t n = static_cast<size_t>(element.nStart) + 1;
    const size_t nEnd = static_cast<size_t>(element.nStart) + element.GetStartTagLength();
    while (n < nEnd && IsNameSpace(strText[n]))
    {
        ++n;
    }
    const size_t nNameEnd = std::min(strText.find_first_of(" \t\n\r<>=\\/?!\"';", n), nEnd);
    return strText.substr(n, nNameEnd - n);
}

// Moves to the next sibling of the current element (or to the parent's first child when none is
// current) whose tag has the name; an empty name takes the next element of any name. On failure
// the position is unchanged.
bool CXmlDocument::FindElement(std::string_view strName)
{
    uint32_t nCandidate =
        m_nCurrent != 0 ? Record(m_nCurrent).nNextSibling : Record(m_nParent).nFirstChild;
    for (; nCandidate != 0; nCandidate = Record(nCandidate).nNextSibling)
    {
        if (strName.empty())
        {
            break;
        }
        const std::string_view strTag = ReadTagName(Record(nCandidate));
        // With EXMLDOC_IGNORE_CASE set, only ASCII letters compare without regard to case.
        const bool bMatch = (m_nDocumentFlags & EXMLDOC_IGNORE_CASE)
                                ? EqualsIgnoreAsciiCase(strTag, strName)
                                : strTag == strName;
        if (!strTag.empty() && bMatch)
        {
            break;
        }
    }
    if (nCandidate == 0)
    {
        return false;
    }
    m_nParent = Record(nCandidate).nParent;
    m_nCurrent = nCandidate;
    // The new current element has no child selected, and the node fields are reset.
    m_nChild = 0;
    m_nNodeType = 1;
    m_nNodeOffset = 0;
    m_nNodeLength = 0;
    return true;
}

std::string CXmlDocument::DecodeValue(std::string_view strValue) const
{
    // A value without "&" is returned as it is, with no scan.
    if (std::find(strValue.begin(), strValue.end(), '&') == strValue.end())
    {
        return std::string(strValue);
    }
    std::string strOut;
    strOut.reserve(strValue.size());
    size_t n = 0;
    while (n < strValue.size())
    {
        const size_t nAmpersand = strValue.find('&', n);
        if (nAmpersand == std::string_view::npos)
        {
            strOut.append(strValue.substr(n));
            break;
        }
        strOut.append(strValue.substr(n, nAmpersand - n));
        // A reference: at most 9 ASCII characters and ";".
        size_t nEnd = nAmpersand + 1;
        // The name after "&" is at most 9 ASCII characters; a ";" farther on, or a byte at 0x80 or
        // above, makes the text no reference.
        while (nEnd < strValue.size() && nEnd - nAmpersand <= 9 && strValue[nEnd] != ';' &&
               static_cast<unsigned char>(strValue[nEnd]) < 0x80)
        {
            ++nEnd;
        }
        // For example, "&#x41;x" gives "Ax".
        if (nEnd < strValue.size() && strValue[nEnd] == ';' &&
            AppendReference(strValue.substr(nAmpersand + 1, nEnd - nAmpersand - 1), strOut))
        {
            n = nEnd + 1;
        }
        else
        {
            // Text that is no reference keeps its "&" literally, and the scan goes on at the next
            // character, so "a & b" stays as it is.
            strOut += '&';
            n = nAmpersand + 1;
        }
    }
    return strOut;
}

// Finds the named attribute of the current element. Attributes already scanned are searched first;
// the tag is read further only when they hold no match. The pointer can be invalidated by a later
// call that scans further.
const CXmlAttribute* CXmlDocument::FindCurrentAttribute(std::string_view strName) const
{
    // The cache belongs to one element; a move, or an edit that resets m_nScanned, starts the scan
    // again.
    if (m_nScanned != m_nCurrent)
    {
        m_nAttributes = 0;
        m_moreAttributes.clear();
        const CXmlElement& element = Record(m_nCurrent);
        const size_t nStart = static_cast<size_t>(element.nStart);
        m_nScanTagEnd = nStart + element.GetStartTagLength();
        m_nScanAt = BeginXmlAttributes(m_strText, nStart, m_nScanTagEnd);
        m_nScanEnd = m_nScanAt;
        m_bScanComplete = false;
        m_nScanned = m_nCurrent;
    }
    const bool bIgnoreCase = (m_nDocumentFlags & EXMLDOC_IGNORE_CASE) != 0;
    for (size_t n = 0; n < m_nAttributes; ++n)
    {
        const CXmlAttribute& attribute = ScannedAttribute(n);
        if (IsXmlAttributeNamed(m_strText, attribute, strName, bIgnoreCase))
        {
            return &attribute;
        }
    }
    // The tag is read on only as far as the attribute asked for.
    while (!m_bScanComplete)
    {
        // The first INLINE_ATTRIBUTES attributes are kept in the fixed array; the rest go in the
        // vector.
        const bool bInline = m_nAttributes < INLINE_ATTRIBUTES;
        CXmlAttribute& attribute =
            bInline ? m_inlineAttributes[m_nAttributes] : m_moreAttributes.emplace_back();
        if (!NextXmlAttribute(m_strText, m_nScanAt, m_nScanTagEnd, attribute))
        {
            // The failed slot is not an attribute; an inline slot is simply left unused.
            if (!bInline)
            {
                m_moreAttributes.pop_back();
            }
            m_bScanComplete = true;
            break;
        }
        ++m_nAttributes;
        // m_nScanEnd marks the end of the last attribute read, where SetAttribute inserts a new
        // attribute.
        m_nScanEnd = m_nScanAt;
        if (IsXmlAttributeNamed(m_strText, attribute, strName, bIgnoreCase))
        {
            return &attribute;
        }
    }
    return nullptr;
}

// Returns "" with no current element and for an attribute that is missing, so a missing attribute
// and an empty one look the same.
std::string CXmlDocument::GetAttribute(std::string_view strName) const
{
    if (m_nCurrent == 0)
    {
        return std::string();
    }
    const CXmlAttribute* pAttribute = FindCurrentAttribute(strName);
    if (!pAttribute)
    {
        return std::string();
    }
    return DecodeValue(
        std::string_view(m_strText).substr(pAttribute->nValueStart, pAttribute->nValueLength));
}

bool CXmlDocument::SetAttribute(std::string_view strName, int nValue)
{
    return SetAttribute(strName, std::to_string(nValue));
}

// Replaces the value of an existing attribute or adds one at the end of the attribute list, then
// shifts the records' offsets. False, with nothing changed, for an unusable name or when the tag
// or text would grow past its limit.
bool CXmlDocument::SetAttribute(std::string_view strName, std::string_view strValue)
{
    // A name the attribute scan could not read back would break the tag.
    if (m_nCurrent == 0 || strName.empty() ||
        strName.find_first_of("= \t\n\r<>/?\"'&") != std::string_view::npos)
    {
        return false;
    }
    const CXmlElement& element = Record(m_nCurrent);
    const std::string strQuoted = QuoteValue(strValue);
    const CXmlAttribute* pFound = FindCurrentAttribute(strName);
    // The scan end is read after the search, which leaves it at the last attribute when the name
    // is missing.
    const size_t nScanEnd = m_nScanEnd;
    size_t nPosition = 0;
    size_t nRemoved = 0;
    std::string strInsert;
    if (pFound)
    {
        // A copy, since the text edit below moves the text the attribute describes.
        const CXmlAttribute attribute = *pFound;
        if (attribute.bHasValue)
        {
            // The old value and its quotes are replaced by the new quoted value.
            nPosition = attribute.nSpanStart;
            nRemoved = attribute.nSpanLength;
            strInsert = strQuoted;
        }
        else
        {
            // A name written without a value gets "=" and the value right after it.
            nPosition = attribute.nNameStart + attribute.nNameLength;
            strInsert.append("=").append(strQuoted);
        }
    }
    else
    {
        // For example, with 'a="1"' as the last attribute, ' b="2"' is inserted right after it.
        nPosition = nScanEnd;
        if (m_strText[nScanEnd - 1] == '=')
        {
            // The last attribute has an empty unquoted value, which would take the new one as
            // its value: write it as "".
            strInsert = "\"\"";
        }
        strInsert.append(" ").append(strName).append("=").append(strQuoted);
    }
    const int64_t nDelta = static_cast<int64_t>(strInsert.size()) - static_cast<int64_t>(nRemoved);
    // The limit keeps the current element's start-tag length below bit 22, so adding nDelta never
    // reaches the end-tag bits.
    if (element.GetStartTagLength() + nDelta >= START_TAG_LIMIT ||
        static_cast<int64_t>(m_strText.size()) + nDelta > INT32_MAX)
    {
        return false;
    }
    const size_t nNewSize = m_strText.size() + strInsert.size() - nRemoved;
    if (nNewSize > m_strText.capacity())
    {
        // The extra room lets repeated edits grow the text without a copy each time.
        m_strText.reserve(nNewSize + nNewSize / 2 + 128);
    }
    m_strText.replace(nPosition, nRemoved, strInsert);
    // The cached attribute offsets are stale after the edit, so the next lookup scans again.
    m_nScanned = 0;
    m_nDocumentFlags |= EXMLDOC_CHANGED;
    MoveElements(nPosition, static_cast<int32_t>(nDelta));
    return true;
}

// Shifts offsets after an edit of nDelta characters at nPosition: elements starting after it move,
// elements enclosing it grow or shrink, and the current element's start tag and length change.
// Records on the free list are skipped.
void CXmlDocument::MoveElements(size_t nPosition, int32_t nDelta)
{
    // The current element's start tag changed at nPosition by nDelta characters.
    const int64_t nAt = static_cast<int64_t>(nPosition);
    for (uint32_t nIndex = 1; nIndex < m_nUsedRecords; ++nIndex)
    {
        CXmlElement& element = Record(nIndex);
        if (element.nLevelFlags & EXMLELEMENT_FREE)
        {
            continue;
        }
        if (nIndex == m_nCurrent)
        {
            // Only the start-tag length in the low bits changes.
            element.nTagLengths += static_cast<uint32_t>(nDelta);
            element.nLength += nDelta;
        }
        else if (element.nStart > nAt)
        {
            element.nStart += nDelta;
        }
        else if (element.nStart < nAt && nAt < int64_t{element.nStart} + element.nLength)
        {
            // An element that encloses the edit (an ancestor) changes length but keeps its start.
            element.nLength += nDelta;
        }
    }
    // The document record always spans the whole text.
    Record(0).nLength += nDelta;
}

// Reads the file through ReadTextFile, which writes the file's form flags into m_nDocumentFlags,
// then parses the text with the read report leading the result.
bool CXmlDocument::Load(const std::string& strPath)
{
    std::string strText;
    std::string strReport;
    if (!ReadTextFile(strPath, strText, strReport, m_nDocumentFlags))
    {
        // A file that cannot be read leaves an empty document whose result is the system's
        // message.
        m_strText.clear();
        Parse(std::string());
        m_strResult = strReport;
        return false;
    }
    m_strText = std::move(strText);
    Parse(strReport);
    return IsWellFormed();
}

// Writes the text in the form held in m_nDocumentFlags; of nWriteFlags only ETEXTFILE_PRIVATE is
// used.
bool CXmlDocument::Save(const std::string& strPath, uint32_t nWriteFlags)
{
    std::string strReport;
    uint32_t nFlags = m_nDocumentFlags | (nWriteFlags & ETEXTFILE_PRIVATE);
    const bool bWritten = WriteTextFile(strPath, m_strText, strReport, nFlags);
    // ETEXTFILE_PRIVATE applies to this write only and is not kept among the document flags.
    m_nDocumentFlags = nFlags & ~ETEXTFILE_PRIVATE;
    m_strResult = strReport;
    return bWritten;
}

// Encodes as base64 that starts with CR LF, with CR LF after every line of 64 symbols and after a
// padded last group.
std::string CXmlDocument::EncodeBase64(const void* pData, size_t nCount)
{
    const auto* pBytes = static_cast<const unsigned char*>(pData);
    const size_t nFullGroups = nCount / 3;
    const size_t nGroups = (nCount + 2) / 3;
    // An upper bound that resize trims at the end. For 100 bytes: 34 groups give 2 + 136 + 6 =
    // 144, which the output fills exactly (CR LF, two lines of 66, one group of 4, and a padded
    // group with CR LF of 6).
    std::string strText(2 + nGroups * 4 + (nGroups / 16 + 1) * 2, '\0');
    char* pOut = strText.data();
    *pOut++ = '\r';
    *pOut++ = '\n';
    auto encodeGroup = [&pOut](const unsigned char* p)
    {
        // For example, "Man" is 0x4D616E: pairs 0x4D6 and 0x16E give "TWFu".
        const uint32_t nTriple = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        std::memcpy(pOut, s_base64Pairs[nTriple >> 12].data(), 2);
        std::memcpy(pOut + 2, s_base64Pairs[nTriple & 0xFFF].data(), 2);
        pOut += 4;
    };
    size_t nGroup = 0;
    // Whole lines of 16 groups (64 characters), each followed by CR LF.
    for (; nGroup + 16 <= nFullGroups; nGroup += 16)
    {
        for (size_t k = 0; k < 16; ++k)
        {
            encodeGroup(pBytes + 3 * (nGroup + k));
        }
        *pOut++ = '\r';
        *pOut++ = '\n';
    }
    for (; nGroup < nFullGroups; ++nGroup)
    {
        encodeGroup(pBytes + 3 * nGroup);
    }
    // One byte left gives "xx==", two give "xxx="; full groups after the last whole line end
    // without CR LF.
    const size_t n = 3 * nFullGroups;
    if (n < nCount)
    {
        // A padded last group ends its line.
        const bool bTwo = n + 1 < nCount;
        const uint32_t nTriple =
            (uint32_t{pBytes[n]} << 16) | (bTwo ? uint32_t{pBytes[n + 1]} << 8 : 0);
        pOut[0] = s_base64Alphabet[nTriple >> 18];
        pOut[1] = s_base64Alphabet[(nTriple >> 12) & 0x3F];
        pOut[2] = bTwo ? s_base64Alphabet[(nTriple >> 6) & 0x3F] : '=';
        pOut[3] = '=';
        pOut[4] = '\r';
        pOut[5] = '\n';
        pOut += 6;
    }
    strText.resize(static_cast<size_t>(pOut - strText.data()));
    return strText;
}

// Decodes base64 into pOutput and returns the number of bytes written; returns 0 when they do not
// fit nSize, and with nSize 0 an upper bound for the size instead.
size_t CXmlDocument::DecodeBase64(std::string_view strText, void* pOutput, size_t nSize)
{
    if (nSize == 0)
    {
        // For example, 8 characters give 9, above the 6 bytes they can decode to.
        return (strText.size() / 4) * 3 + 3;
    }
    const auto* pIn = reinterpret_cast<const unsigned char*>(strText.data());
    const size_t nLength = strText.size();
    auto* pOut = static_cast<unsigned char*>(pOutput);
    size_t nWritten = 0;
    uint32_t nBits = 0;
    int nSymbols = 0;
    int nPadding = 0;
    size_t n = 0;
    while (n < nLength)
    {
        if (nSymbols == 0)
        {
            // Whole lines of the known layout at once, with no look at each symbol's kind.
            while (nLength - n >= BASE64_LINE + 2 && pIn[n + BASE64_LINE] == '\r' &&
                   pIn[n + BASE64_LINE + 1] == '\n' &&
                   nSize - nWritten > BASE64_LINE / 4 * 3 &&
                   DecodeBase64Line(pIn + n, pOut + nWritten))
            {
                // A refused line may already have written into pOut, but nWritten does not
                // advance, so the slower paths overwrite those bytes.
                n += BASE64_LINE + 2;
                nWritten += BASE64_LINE / 4 * 3;
            }
            // Whole groups of four plain symbols at once.
            while (n + 4 <= nLength)
            {
                // Any character outside the alphabet and the marks decodes as 0 here, as it does
                // everywhere else.
                const uint8_t a = s_base64Table[pIn[n]];
                const uint8_t b = s_base64Table[pIn[n + 1]];
                const uint8_t c = s_base64Table[pIn[n + 2]];
                const uint8_t d = s_base64Table[pIn[n + 3]];
                if ((a | b | c | d) & (BASE64_PAD | BASE64_SKIP))
                {
                    break;
                }
                // The output is full while input remains: the result is 0, not a partial count.
                if (nSize - nWritten < 3)
                {
                    return 0;
                }
                const uint32_t nTriple =
                    (uint32_t{a} << 18) | (uint32_t{b} << 12) | (uint32_t{c} << 6) | d;
                pOut[nWritten] = static_cast<unsigned char>(nTriple >> 16);
                pOut[nWritten + 1] = static_cast<unsigned char>(nTriple >> 8);
                pOut[nWritten + 2] = static_cast<unsigned char>(nTriple);
                nWritten += 3;
                n += 4;
            }
            if (n >= nLength)
            {
                break;
            }
        }
        // Symbol by symbol: CR and LF are skipped anywhere, which lets a group span a line break.
        const uint8_t nClass = s_base64Table[pIn[n++]];
        if (nClass & BASE64_SKIP)
        {
            continue;
        }
        if (nClass & BASE64_PAD)
        {
            ++nPadding;
        }
        // Padding adds 0 bits but still counts as one of the group's four symbols.
        nBits = (nBits << 6) | (nClass & 0x3F);
        if (++nSymbols < 4)
        {
            continue;
        }
        // For example, "QQ==" has 2 padding symbols, gives 1 byte, 0x41; decoding goes on after a
        // padded group.
        const size_t nBytes = static_cast<size_t>(3 - std::min(nPadding, 3));
        if (nSize - nWritten < nBytes)
        {
            return 0;
        }
        for (size_t k = 0; k < nBytes; ++k)
        {
            pOut[nWritten++] = static_cast<unsigned char>(nBits >> (16 - 8 * k));
        }
        nBits = 0;
        nSymbols = 0;
        nPadding = 0;
    }
    // Symbols left over after the last full group of four, up to three, give no bytes.
    return nWritten;
}
