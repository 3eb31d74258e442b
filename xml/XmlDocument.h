#pragma once

// One XML text in memory with a table of where its elements are, so that the program can find
// an element, read and change its attributes and write the text back without building a node
// tree. The text stays the one authority: an element is known only by offsets into it, and an
// edit changes the text and moves the offsets.
//
// Used for the web service's replies, the settings file and the Base64 text of binary records.
// A document is built, used and destroyed within one operation by one thread; it is not shared.
//
//     CXmlDocument document;
//     if (document.SetText(strReply) && document.FindElement("message"))
//         nType = atoi(document.GetAttribute("type").c_str());

#include "xml/XmlTokenizer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One element: eight 32-bit words.
struct CXmlElement
{
    int32_t nStart;       // offset of the "<" of the start tag
    int32_t nLength;      // "<" to the ">" of the end tag; the start tag alone when there is none
    uint32_t nTagLengths; // bits 0-21: start-tag length; bits 22-31: end-tag length
    uint32_t nLevelFlags; // bits 0-15: nesting level when read; above: EXMLELEMENT_... flags
    uint32_t nParent;
    uint32_t nFirstChild;
    uint32_t nNextSibling;
    uint32_t nPrevSibling; // of the first child: the last child

    uint32_t GetStartTagLength() const { return nTagLengths & 0x3FFFFF; }
    uint32_t GetEndTagLength() const { return nTagLengths >> 22; }
    uint32_t GetLevel() const { return nLevelFlags & 0xFFFF; }
};

static_assert(sizeof(CXmlElement) == 32);

enum EXmlElementFlag : uint32_t
{
    EXMLELEMENT_FREE = 0x20000,
    EXMLELEMENT_FIRST_CHILD = 0x80000,
    EXMLELEMENT_NOT_ENDED = 0x100000,
    EXMLELEMENT_ERROR_INSIDE = 0x200000,
    EXMLELEMENT_NOT_WELL_FORMED = 0x800000, // record 0 only
};

enum EXmlDocumentFlag : uint32_t
{
    EXMLDOC_UTF16LE = 0x1,
    EXMLDOC_CHANGED = 0x2,
    EXMLDOC_UTF8BOM = 0x4,
    EXMLDOC_IGNORE_CASE = 0x8,
    EXMLDOC_UTF16BE = 0x80,
};

class CXmlDocument
{
public:
    CXmlDocument();
    virtual ~CXmlDocument();
    CXmlDocument(const CXmlDocument&) = delete;
    CXmlDocument& operator=(const CXmlDocument&) = delete;

    // Replaces the text (none: empty) and parses it. Returns IsWellFormed().
    bool SetText(const char* pszText);
    bool SetText(const std::string& strText);

    const std::string& GetText() const { return m_strText; }
    // The report of the last load, save or parse: what was read, and the first parse error.
    const std::string& GetResult() const { return m_strResult; }

    // Reads the file in whatever encoding it has (see ReadTextFile) and parses it. True when the
    // file was read and is well formed. The form of the file is kept for Save.
    bool Load(const std::string& strPath);
    // Writes the text in the form of the last Load, replacing the file whole. nWriteFlags may
    // hold ETEXTFILE_PRIVATE (xml/TextFile.h): a file made anew is then the user's alone.
    bool Save(const std::string& strPath, uint32_t nWriteFlags = 0);

    bool IsWellFormed() const;

    // Finds the next element named strName: among the siblings after the current element, or,
    // with none current, among the children of the parent position (the document at first). An
    // empty name takes the first candidate. The found element becomes current.
    bool FindElement(std::string_view strName);

    // The value of the current element's attribute, references decoded; "" when there is no
    // current element or no such attribute.
    std::string GetAttribute(std::string_view strName) const;

    // Sets (replaces or adds) an attribute of the current element. False without one, or when
    // the name is empty or holds a character that ends names ("=", space, quote, "<>/?&").
    bool SetAttribute(std::string_view strName, std::string_view strValue);
    bool SetAttribute(std::string_view strName, int nValue);

    // Base64 with a CR LF first, after every 64 characters, and after a padded last group.
    static std::string EncodeBase64(const void* pData, size_t nCount);
    // Decodes into pOutput; returns the bytes written, 0 when they do not fit, or with nSize 0
    // the size to provide. Carriage returns and line feeds are skipped; a character outside the
    // alphabet counts as a symbol of value 0 (as "A").
    static size_t DecodeBase64(std::string_view strText, void* pOutput, size_t nSize);

    uint32_t GetDocumentFlags() const { return m_nDocumentFlags; }
    // The element table, for diagnostics and tests: record 0 is the document.
    const CXmlElement& GetElement(uint32_t nIndex) const { return Record(nIndex); }
    uint32_t GetElementCount() const { return m_nUsedRecords; }
    uint32_t GetCurrentElement() const { return m_nCurrent; }

private:
    struct COpenElement
    {
        uint32_t nIndex;
        uint32_t nNameStart;
        uint32_t nNameLength;
    };

    static constexpr uint32_t BLOCK_RECORDS = 65536;
    // Records kept in the document itself: enough for a reply or the settings.
    static constexpr uint32_t INLINE_RECORDS = 64;

    CXmlElement& Record(uint32_t nIndex)
    {
        return nIndex < BLOCK_RECORDS ? m_pFirstBlock[nIndex]
                                      : m_blocks[nIndex >> 16][nIndex & 0xFFFF];
    }
    const CXmlElement& Record(uint32_t nIndex) const
    {
        return nIndex < BLOCK_RECORDS ? m_pFirstBlock[nIndex]
                                      : m_blocks[nIndex >> 16][nIndex & 0xFFFF];
    }

    void Parse(const std::string& strPrefix);
    void BuildTable();
    void ReserveRecords(size_t nRecords);
    uint32_t NewRecord();
    void AppendChild(uint32_t nParent, uint32_t nChild);
    void MarkError(const std::vector<COpenElement>& open, const std::string& strMessage);
    void EndOpenElements(std::vector<COpenElement>& open, size_t nFirst, std::string_view strEndTag,
                         size_t nEndTagStart);
    void ResetPosition();
    void MoveElements(size_t nPosition, int32_t nDelta);
    std::string_view ReadTagName(const CXmlElement& element) const;
    std::string DecodeValue(std::string_view strValue) const;
    const CXmlAttribute* FindCurrentAttribute(std::string_view strName) const;
    CXmlAttribute& ScannedAttribute(size_t nIndex) const
    {
        return nIndex < INLINE_ATTRIBUTES ? m_inlineAttributes[nIndex]
                                          : m_moreAttributes[nIndex - INLINE_ATTRIBUTES];
    }

    std::string m_strText;
    std::string m_strResult;
    uint32_t m_nParent = 0;
    uint32_t m_nCurrent = 0;
    uint32_t m_nChild = 0;
    int m_nNodeType = 0;
    int32_t m_nNodeOffset = 0;
    int32_t m_nNodeLength = 0;
    uint32_t m_nUsedRecords = 0;
    uint32_t m_nFreeList = 0;
    uint32_t m_nDocumentFlags = 0;
    size_t m_nCapacity = INLINE_RECORDS; // records allocated
    // Blocks of up to BLOCK_RECORDS records; only a partly used last block is ever reallocated,
    // so a full block never moves. The first block is m_inlineRecords until it needs more room;
    // then m_blocks[0] holds it.
    std::array<CXmlElement, INLINE_RECORDS> m_inlineRecords;
    CXmlElement* m_pFirstBlock = m_inlineRecords.data();
    std::vector<std::unique_ptr<CXmlElement[]>> m_blocks;
    // The attributes of one element, scanned once for a series of reads and only as far as one
    // was asked for; m_nScanned 0: none. m_nScanEnd: after the last one read (where a new one
    // goes once the scan is complete); m_nScanAt: where the scan goes on.
    static constexpr size_t INLINE_ATTRIBUTES = 16; // a reply's, kept in the document
    mutable std::array<CXmlAttribute, INLINE_ATTRIBUTES> m_inlineAttributes;
    mutable std::vector<CXmlAttribute> m_moreAttributes; // those after the inline ones
    mutable size_t m_nAttributes = 0;
    mutable uint32_t m_nScanned = 0;
    mutable bool m_bScanComplete = false;
    mutable size_t m_nScanEnd = 0;
    mutable size_t m_nScanAt = 0;
    mutable size_t m_nScanTagEnd = 0;
};
