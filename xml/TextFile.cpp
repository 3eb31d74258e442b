/*
 * Reads a whole text file into the system code page, and writes one back in the form the caller
 * chooses, keeping a short report of each step. OpenRead looks at the first bytes for a byte-order
 * mark, an unmarked 16- or 32-bit layout or a declared encoding, and leaves the stream just after
 * any mark. ReadText then reads the rest, closes up zero units and converts the text by unit size
 * or by the encoding name. OpenWrite opens a temporary file beside the target (or the target
 * itself for appending) and writes the mark; WriteText converts the text and refuses output that
 * would read back differently; Close syncs the file and renames it over the target. ReadTextFile
 * and WriteTextFile run these calls in that order on one CTextFile and hand the form flags back to
 * the caller.
 */
#include "xml/TextFile.h"

#include "xml/FileReplaceSeam.h"
#include "xml/TextEncoding.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// A byte-order mark: its bytes, the encoding name it stands for, and the form flag that OpenRead
// sets and OpenWrite tests.
struct CByteOrderMark
{
    std::string_view strBytes;
    const char* pszEncoding;
    uint32_t nFlag;
};

// Searched in this order.
constexpr CByteOrderMark s_byteOrderMarks[] = {
    {"\xEF\xBB\xBF", "UTF-8", ETEXTFILE_UTF8BOM},
    {"\xFF\xFE", "UTF-16LE", ETEXTFILE_UTF16LE},
    {"\xFE\xFF", "UTF-16BE", ETEXTFILE_UTF16BE},
};

// A file without a mark that holds 16- or 32-bit units is known by how an XML text begins in
// them: "<" in UTF-32, "<" and any character in UTF-16 (the form the program itself writes for a
// declared "UTF-16" is little-endian).
struct CUnitForm
{
    size_t nUnitSize;
    bool bBigEndian;
    const char* pszEncoding;
};

// Fills form and returns true when the probe starts with "<" laid out as a 32-bit or 16-bit unit.
// The UTF-16 tests check bytes 2 and 3 so that UTF-32 never matches them; a probe shorter than 4
// bytes matches no 16-bit form.
bool FindUnitForm(std::string_view strStart, CUnitForm& form)
{
    using namespace std::string_view_literals;
    if (strStart.starts_with("<\0\0\0"sv))
    {
        form = {4, false, "UTF-32LE"};
    }
    else if (strStart.starts_with("\0\0\0<"sv))
    {
        form = {4, true, "UTF-32BE"};
    }
    else if (strStart.size() >= 4 && strStart.starts_with("\0<\0"sv) && strStart[3] != 0)
    {
        form = {2, true, "UTF-16BE"};
    }
    else if (strStart.size() >= 4 && strStart.starts_with("<\0"sv) && strStart[2] != 0 &&
             strStart[3] == 0)
    {
        form = {2, false, "UTF-16LE"};
    }
    else
    {
        return false;
    }
    return true;
}

// The number of bytes OpenRead reads at the start to find the mark, the unit form and the
// declaration.
constexpr size_t DECLARATION_PROBE = 1024;

// The note is put into reports when a conversion turned characters into "?".
std::string LostNote(bool bLost)
{
    return bLost ? "(chars lost in conversion!) " : "";
}

// Swaps each byte pair; an odd last byte stays where it is.
void SwapUnits(std::string& strUnits)
{
    for (size_t n = 0; n + 1 < strUnits.size(); n += 2)
    {
        std::swap(strUnits[n], strUnits[n + 1]);
    }
}

// UTF-16 text in memory is in host order; files hold the form's order.
bool NeedsSwap(bool bBigEndianFile)
{
    // For example, a big-endian file on a little-endian host needs the swap, and so does a
    // little-endian file on a big-endian host.
    return bBigEndianFile != (std::endian::native == std::endian::big);
}

// The text of whole 16- or 32-bit units (file order) in the system code page.
std::string ConvertUnits(std::string strUnits, size_t nUnitSize, bool bBigEndian, bool& bLost)
{
    // UTF-32 is named with its byte order, so the converter reads it as stored and no swap is
    // needed.
    if (nUnitSize == 4)
    {
        return ConvertString("", bBigEndian ? "utf-32be" : "utf-32le", strUnits, bLost);
    }
    if (NeedsSwap(bBigEndian))
    {
        SwapUnits(strUnits);
    }
    // strUnits is a copy, so swapping it leaves the caller's bytes alone; code page 1200 expects
    // units in host order.
    return ConvertString("", "UTF-16", strUnits, bLost);
}

// Bytes that would read back as UTF-16 when they begin a file written without a mark.
bool StartsLikeUtf16Mark(std::string_view strBytes)
{
    return std::ranges::any_of(
        s_byteOrderMarks, [&](const CByteOrderMark& mark)
        { return mark.strBytes.size() == 2 && strBytes.starts_with(mark.strBytes); });
}

// How often "<?" and "?>" stand in the text: the only markup a "?" takes part in.
size_t CountQuestionMarkup(std::string_view strText)
{
    size_t nCount = 0;
    // Each "?" adds 1 for a "<" before it and 1 for a ">" after it: "<?xml?>" counts 2, "<?>"
    // counts 2 as well, "a?b" counts 0.
    for (size_t n = 0; (n = strText.find('?', n)) != std::string_view::npos; ++n)
    {
        nCount +=
            (n > 0 && strText[n - 1] == '<') + (n + 1 < strText.size() && strText[n + 1] == '>');
    }
    return nCount;
}

// Opens a new file beside strPath with a unique name, permissions as the old file's (or, for a
// new one, nNewMode as the umask allows).
int CreateTempBeside(const std::string& strPath, std::string& strTempPath, mode_t nNewMode)
{
    // Each try uses a random 8-hex-digit suffix, e.g. "doc.xml.1a2b3c4d.tmp".
    std::random_device random;
    for (int nTry = 0; nTry < 100; ++nTry)
    {
        char szSuffix[32];
        std::snprintf(szSuffix, sizeof szSuffix, ".%08x.tmp", static_cast<unsigned>(random()));
        strTempPath = strPath + szSuffix;
        const int nFile =
            ::open(strTempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, nNewMode);
        if (nFile >= 0)
        {
            struct stat status;
            // When the target already exists, the new file takes its permission bits; otherwise
            // nNewMode as reduced by the umask applies.
            if (::stat(strPath.c_str(), &status) == 0)
            {
                ::fchmod(nFile, status.st_mode & 07777);
            }
            return nFile;
        }
        // Any error other than a name clash stops the tries; errno is left as open set it, so Fail
        // can report it.
        if (errno != EEXIST)
        {
            break;
        }
    }
    strTempPath.clear();
    return -1;
}

} // namespace

// An object destroyed without a successful Close removes its temporary file, so the target stays
// as it was.
CTextFile::~CTextFile()
{
    Discard();
}

// The report becomes the message for errno; callers set errno or leave it as the failing call set
// it.
void CTextFile::Fail()
{
    m_strReport = GetSystemErrorText();
}

// Closes the stream without renaming and deletes any temporary file; it is called before each open
// and on every failure during writing.
void CTextFile::Discard()
{
    m_pFile.reset();
    if (!m_strTempPath.empty())
    {
        ::unlink(m_strTempPath.c_str());
        m_strTempPath.clear();
    }
}

// The encoding name, then " BOM +" when a mark was found or written, e.g. "UTF-16LE BOM + "; ""
// when no encoding is known.
std::string CTextFile::OpeningReport(bool bByteOrderMark) const
{
    if (m_strEncoding.empty())
    {
        return std::string();
    }
    return m_strEncoding + (bByteOrderMark ? " BOM +" : "") + " ";
}

// Prepares a read: on success the stream stands just after any mark, and m_nSize is the number of
// text bytes left to read.
bool CTextFile::OpenRead(const std::string& strPath, uint32_t nFlags)
{
    Discard();
    m_strPath = strPath;
    m_strReport.clear();
    m_strEncoding.clear();
    m_nUnitCount = 0;
    // Form and mode bits passed in are dropped; OpenRead sets them again from what the file holds.
    m_nFlags = nFlags & ~(ETEXTFILE_FORMS | ETEXTFILE_MODES);
    m_nUnitSize = 1;
    m_bBigEndian = false;
    errno = 0;
    // "e" is glibc's close-on-exec flag.
    m_pFile.reset(std::fopen(strPath.c_str(), "rbe"));
    struct stat status;
    if (!m_pFile || ::fstat(::fileno(m_pFile.get()), &status) != 0)
    {
        Fail();
        m_pFile.reset();
        return false;
    }
    // Directories and files over INT_MAX bytes are refused; errno is set so the report gives the
    // reason.
    if (S_ISDIR(status.st_mode) || status.st_size > INT_MAX)
    {
        errno = S_ISDIR(status.st_mode) ? EISDIR : EFBIG;
        Fail();
        m_pFile.reset();
        return false;
    }
    m_nFlags |= ETEXTFILE_READ;
    m_nSize = static_cast<size_t>(status.st_size);

    // An empty file gives an empty probe, which matches no mark, no unit form and no declaration.
    std::string strStart(std::min(m_nSize, DECLARATION_PROBE), '\0');
    // A short read, for example from a file that shrank after fstat, is a failure; EIO is set when
    // fread left errno at 0, so the report is never empty.
    if (std::fread(strStart.data(), 1, strStart.size(), m_pFile.get()) != strStart.size())
    {
        if (!errno)
        {
            errno = EIO;
        }
        Fail();
        m_pFile.reset();
        return false;
    }
    // The mark's bytes are not counted in m_nSize; a UTF-8 mark keeps 1-byte units, and a UTF-16
    // mark gives 2-byte units in its byte order.
    size_t nMarkLength = 0;
    for (const CByteOrderMark& mark : s_byteOrderMarks)
    {
        if (strStart.starts_with(mark.strBytes))
        {
            m_nFlags |= mark.nFlag;
            nMarkLength = mark.strBytes.size();
            m_nSize -= nMarkLength;
            m_nUnitSize = nMarkLength == 2 ? 2 : 1;
            m_bBigEndian = mark.nFlag == ETEXTFILE_UTF16BE;
            m_strEncoding = mark.pszEncoding;
            break;
        }
    }
    // The stream goes back to just after the mark (or to the start), so ReadText reads the probed
    // bytes again as part of the text.
    if (std::fseek(m_pFile.get(), static_cast<long>(nMarkLength), SEEK_SET) != 0)
    {
        Fail();
        m_pFile.reset();
        return false;
    }
    CUnitForm form;
    if (nMarkLength == 0 && FindUnitForm(strStart, form))
    {
        // 16- or 32-bit units without a mark: the declaration is looked for in the text they
        // hold; without one, the form names the encoding.
        m_nUnitSize = form.nUnitSize;
        m_bBigEndian = form.bBigEndian;
        bool bLost = false;
        // The probe is cut to whole units first: for example, 1023 bytes of UTF-16 become 1022.
        std::string strProbe =
            ConvertUnits(strStart.substr(0, strStart.size() - strStart.size() % m_nUnitSize),
                         m_nUnitSize, m_bBigEndian, bLost);
        // A declaration found here is only recorded and reported; ReadText converts by unit size
        // and byte order whatever it names.
        std::erase(strProbe, '\0');
        m_strEncoding = FindDeclaredEncoding(strProbe);
        if (m_strEncoding.empty())
        {
            m_strEncoding = form.pszEncoding;
        }
    }
    else if (nMarkLength == 0)
    {
        // Looked for in the text as it will read, 0 bytes closed up: a declaration behind them
        // still counts, as it does when the text is written back.
        std::erase(strStart, '\0');
        m_strEncoding = FindDeclaredEncoding(strStart);
        // An XML text with no declaration is taken as UTF-8, as XML requires; a file whose probe
        // is all 0 bytes gets no encoding.
        if (m_strEncoding.empty() && !strStart.empty() && strStart[0] == '<')
        {
            m_strEncoding = "UTF-8";
        }
    }
    m_strReport = OpeningReport(nMarkLength != 0);
    return true;
}

// Reads the text as whole units and removes units that are entirely zero, adding length and null
// notes to strReport. It fails only on a stream error; a short read at end of file is kept as it
// is.
bool CTextFile::ReadRawUnits(std::string& strUnits, std::string& strReport)
{
    strUnits.assign(m_nSize, '\0');
    const size_t nRead = std::fread(strUnits.data(), 1, m_nSize, m_pFile.get());
    if (nRead != m_nSize && std::ferror(m_pFile.get()))
    {
        return false;
    }
    // A trailing partial unit is dropped: 7 bytes of UTF-16 give 3 units. The length reported
    // counts units before the zero ones are removed.
    strUnits.resize(nRead - nRead % m_nUnitSize);
    m_nUnitCount = strUnits.size() / m_nUnitSize;
    strReport += "length " + std::to_string(m_nUnitCount) + " ";

    // 0 units would end the text early for every later reader: close them up.
    size_t nKept = 0;
    for (size_t n = 0; n < strUnits.size(); n += m_nUnitSize)
    {
        const bool bZero =
            std::all_of(strUnits.begin() + static_cast<std::ptrdiff_t>(n),
                        strUnits.begin() + static_cast<std::ptrdiff_t>(n + m_nUnitSize),
                        [](char c) { return c == 0; });
        if (!bZero)
        {
            std::memmove(&strUnits[nKept], &strUnits[n], m_nUnitSize);
            nKept += m_nUnitSize;
        }
    }
    // For example, UTF-16LE bytes "A\0 \0\0 B\0" keep 2 units and report "(1 nulls removed)".
    const size_t nNulls = (strUnits.size() - nKept) / m_nUnitSize;
    strUnits.resize(nKept);
    if (nNulls)
    {
        strReport.append("(").append(std::to_string(nNulls)).append(" nulls removed) ");
    }
    // The report notes big-endian UTF-16 whatever the host order; ConvertUnits swaps only when the
    // host order differs.
    if (m_nUnitSize == 2 && m_bBigEndian)
    {
        strReport += "endian swap ";
    }
    return true;
}

bool CTextFile::ReadText(std::string& strText)
{
    strText.clear();
    std::string strReport;
    // A file that is empty, or holds only a mark, reads as "" without touching the stream.
    if (m_nSize == 0)
    {
        m_strReport = "0 length ";
        return true;
    }
    std::string strUnits;
    if (!ReadRawUnits(strUnits, strReport))
    {
        Fail();
        return false;
    }
    bool bLost = false;
    if (m_nUnitSize == 2)
    {
        strText = ConvertUnits(std::move(strUnits), m_nUnitSize, m_bBigEndian, bLost);
        strReport += "to " + std::to_string(strText.size()) + " bytes " + LostNote(bLost);
    }
    else if (m_nUnitSize == 4)
    {
        strText = ConvertUnits(std::move(strUnits), m_nUnitSize, m_bBigEndian, bLost);
        strReport += "to length " + std::to_string(strText.size()) + " " + LostNote(bLost);
    }
    else if (IsDifferentCodePage(m_strEncoding, ""))
    {
        // 8-bit text in a known encoding that differs from the system's is converted; text in an
        // unknown or matching one is kept as its bytes.
        strText = ConvertString("", m_strEncoding, strUnits, bLost);
        strReport += "to length " + std::to_string(strText.size()) + " " + LostNote(bLost);
    }
    else
    {
        // With no encoding known, text that has bytes at 0x80 or above and passes the UTF-8 check
        // is treated as UTF-8 and converted from it; pure ASCII stays as it is. The detection note
        // is added in both cases.
        strText = std::move(strUnits);
        if (m_strEncoding.empty())
        {
            const bool bHighBytes =
                std::any_of(strText.begin(), strText.end(), [](char c) { return (c & 0x80) != 0; });
            if (bHighBytes && IsValidUtf8(strText.data(), strText.size()))
            {
                m_strEncoding = "UTF-8";
                strText = ConvertString("", "UTF-8", strText, bLost);
                strReport += "to length " + std::to_string(strText.size()) + " " + LostNote(bLost);
            }
            strReport += "(used UTF-8 detection) ";
        }
    }
    m_strReport = strReport;
    return true;
}

// Writes all the bytes or fails; errno becomes EIO when fwrite left it at 0, so the report says
// something.
bool CTextFile::WriteBytes(const void* pData, size_t nBytes)
{
    if (nBytes && std::fwrite(pData, 1, nBytes, m_pFile.get()) != nBytes)
    {
        if (!errno)
        {
            errno = EIO;
        }
        return false;
    }
    return true;
}

// Opens for replacing (a temporary file) or, with ETEXTFILE_APPEND, for appending to the file
// itself; writes the mark of the first form flag set, in the table's order.
bool CTextFile::OpenWrite(const std::string& strPath, uint32_t nFlags)
{
    Discard();
    m_strPath = strPath;
    m_strReport.clear();
    m_strEncoding.clear();
    m_nUnitCount = 0;
    m_nUnitSize = 1;
    // Mode bits passed in are dropped except APPEND, which picks the way the file is opened below.
    m_nFlags = nFlags & ~(ETEXTFILE_READ | ETEXTFILE_WRITE);
    errno = 0;
    if (m_nFlags & ETEXTFILE_APPEND)
    {
        m_pFile.reset(std::fopen(strPath.c_str(), "abe"));
        if (!m_pFile)
        {
            Fail();
            return false;
        }
        // The position ftell gives after opening, with a negative result taken as 0; a value above
        // 0 means the file already holds text, so no mark is written.
        m_nSize = static_cast<size_t>(std::max(0L, std::ftell(m_pFile.get())));
    }
    else
    {
        // The temporary file is the one Close renames over strPath; its path is kept in
        // m_strTempPath until then.
        const int nFile =
            CreateTempBeside(strPath, m_strTempPath, (m_nFlags & ETEXTFILE_PRIVATE) ? 0600 : 0666);
        if (nFile < 0)
        {
            Fail();
            return false;
        }
        m_pFile.reset(::fdopen(nFile, "wb"));
        if (!m_pFile)
        {
            // fdopen failed, so the descriptor still has to be closed here; Discard then deletes
            // the temporary file.
            Fail();
            ::close(nFile);
            Discard();
            return false;
        }
        m_nSize = 0;
    }
    m_nFlags |= ETEXTFILE_WRITE;
    bool bMark = false;
    for (const CByteOrderMark& mark : s_byteOrderMarks)
    {
        if (m_nFlags & mark.nFlag)
        {
            // The form decides the encoding, as it does on reading: a declaration of another
            // one in the text does not count.
            m_strEncoding = mark.pszEncoding;
            m_nUnitSize = mark.strBytes.size() == 2 ? 2 : 1;
            // A mark is written only at the start of a file: a file opened for appending that
            // already holds bytes gets none.
            bMark = m_nSize == 0;
            if (bMark && !WriteBytes(mark.strBytes.data(), mark.strBytes.size()))
            {
                Fail();
                Discard();
                return false;
            }
            break;
        }
    }
    m_strReport = OpeningReport(bMark);
    return true;
}

bool CTextFile::ReadsBackDifferently(std::string_view strBytes, std::string_view strText,
                                     bool bLost)
{
    // A file that began with FE FF or FF FE would read back as UTF-16, its text lost (text read
    // from a file can start so once its 0 bytes are closed up).
    const bool bUtf16 =
        m_nSize == 0 && !(m_nFlags & ETEXTFILE_FORMS) && StartsLikeUtf16Mark(strBytes);
    // A character the code page lacks is written as "?". Beside a "<" or a ">" that makes markup
    // ("<?", "?>") that was not there: a declaration ending early, or one beginning, and the
    // file would read back in another encoding or shape.
    bool bMarkupMade = false;
    if (bLost)
    {
        bool bLostAgain = false;
        // The written bytes are converted back, and the markup is counted in that result and in
        // the original text; for example, "<é>" in a code page that lacks "é" comes back as "<?>",
        // which counts 2 against 0.
        const std::string strBack = ConvertString("", m_strEncoding, strBytes, bLostAgain);
        bMarkupMade = CountQuestionMarkup(strBack) != CountQuestionMarkup(strText);
    }
    if (!bUtf16 && !bMarkupMade)
    {
        return false;
    }
    // EILSEQ gives the caller's failure report the system's message for an illegal byte sequence.
    errno = EILSEQ;
    return true;
}

bool CTextFile::WriteText(const std::string& strText)
{
    // When opening found no encoding, the first non-empty text names it: its declaration, or UTF-8
    // when it starts with "<".
    if (m_strEncoding.empty() && !strText.empty())
    {
        m_strEncoding = FindDeclaredEncoding(strText);
        if (m_strEncoding.empty() && strText[0] == '<')
        {
            m_strEncoding = "UTF-8";
        }
        if (!m_strEncoding.empty())
        {
            m_strReport += m_strEncoding + " ";
        }
    }
    std::string strReport;
    bool bWritten = true;
    bool bLost = false;
    if (strText.empty())
    {
        strReport = "0 length ";
    }
    else if (m_nFlags & (ETEXTFILE_UTF16LE | ETEXTFILE_UTF16BE))
    {
        // Converted to code page 1200, which is host order, then swapped into the file's byte
        // order when the two differ. No read-back check is made on this path.
        std::string strUnits = ConvertString("UTF-16", "", strText, bLost);
        if (m_nFlags & ETEXTFILE_UTF16BE)
        {
            strReport += "endian swap ";
        }
        if (NeedsSwap((m_nFlags & ETEXTFILE_UTF16BE) != 0))
        {
            SwapUnits(strUnits);
        }
        bWritten = WriteBytes(strUnits.data(), strUnits.size());
        m_nUnitCount = strUnits.size() / 2;
        strReport += "length " + std::to_string(m_nUnitCount) + " from byte length " +
                     std::to_string(strText.size()) + " ";
    }
    else if (IsDifferentCodePage(m_strEncoding, ""))
    {
        const std::string strBytes = ConvertString(m_strEncoding, "", strText, bLost);
        // The read-back check runs before anything is written, so a refused text leaves the file
        // without it.
        bWritten = !ReadsBackDifferently(strBytes, strText, bLost) &&
                   WriteBytes(strBytes.data(), strBytes.size());
        m_nUnitCount = strBytes.size();
        strReport += "length " + std::to_string(m_nUnitCount) + " from length " +
                     std::to_string(strText.size()) + " " + LostNote(bLost);
    }
    else
    {
        // Text in the system code page is written as it is; only the check for a UTF-16-like start
        // applies, since no characters were lost.
        bWritten = !ReadsBackDifferently(strText, strText, false) &&
                   WriteBytes(strText.data(), strText.size());
        m_nUnitCount = strText.size();
        strReport += "length " + std::to_string(m_nUnitCount) + " ";
    }
    // On failure the report becomes the system message, and whatever report was built up so far is
    // replaced.
    if (!bWritten)
    {
        Fail();
        return false;
    }
    m_strReport += strReport;
    return true;
}

// A file that is not open (never opened, already closed or discarded) closes with success.
bool CTextFile::Close()
{
    if (!m_pFile)
    {
        return true;
    }
    bool bClosed = true;
    errno = 0;
    if (m_nFlags & ETEXTFILE_WRITE)
    {
        // Flushing and fsync come before the rename, so the new content is on disk before it
        // replaces the old file.
        bClosed = std::fflush(m_pFile.get()) == 0 && ::fsync(::fileno(m_pFile.get())) == 0;
    }
    // The pointer is released so that the closer does not run a second time; fclose runs even
    // after a failed flush.
    std::FILE* pFile = m_pFile.release();
    bClosed = std::fclose(pFile) == 0 && bClosed;
    if (bClosed && !m_strTempPath.empty())
    {
        // Called with the target path just before the rename, and only when the file was written
        // and closed without error.
        BeforeFileReplace(m_strPath);
        bClosed = std::rename(m_strTempPath.c_str(), m_strPath.c_str()) == 0;
        if (bClosed)
        {
            m_strTempPath.clear();
        }
    }
    // Mode bits are cleared and form bits kept, so GetFlags gives the form for the caller to
    // store.
    m_nFlags &= ~ETEXTFILE_MODES;
    if (!bClosed)
    {
        Fail();
        Discard();
    }
    return bClosed;
}

// Runs OpenRead, ReadText and Close on one CTextFile and joins the opening report with the reading
// report.
bool ReadTextFile(const std::string& strPath, std::string& strText, std::string& strReport,
                  uint32_t& nFlags)
{
    strText.clear();
    CTextFile file;
    if (!file.OpenRead(strPath, nFlags))
    {
        strReport = file.GetReport();
        return false;
    }
    const std::string strOpening = file.GetReport();
    const bool bRead = file.ReadText(strText);
    const std::string strRead = file.GetReport();
    file.Close();
    // The form flags are passed back even when reading fails; the caller's other bits are kept.
    nFlags = (nFlags & ~ETEXTFILE_FORMS) | (file.GetFlags() & ETEXTFILE_FORMS);
    if (!bRead)
    {
        strText.clear();
        strReport = strRead;
        return false;
    }
    if (!strOpening.empty())
    {
        strReport = strOpening;
    }
    else
    {
        // With no encoding from opening, the report starts with the one ReadText detected, or
        // "ANSI " when there is none, e.g. "UTF-8 length 10 to length 9 (used UTF-8 detection) ".
        strReport = file.GetEncoding().empty() ? "ANSI " : file.GetEncoding() + " ";
    }
    strReport += strRead;
    return true;
}

// Opens, writes and closes in that order; the first step that fails stops the rest, and its report
// is returned.
bool WriteTextFile(const std::string& strPath, const std::string& strText, std::string& strReport,
                   uint32_t& nFlags)
{
    CTextFile file;
    if (!file.OpenWrite(strPath, nFlags) || !file.WriteText(strText) || !file.Close())
    {
        strReport = file.GetReport();
        return false;
    }
    strReport = file.GetReport();
    // On success the caller's mode bits are dropped and the file's flags other than the modes are
    // added, so the form used is kept for the next write.
    nFlags = (nFlags & ~ETEXTFILE_MODES) | (file.GetFlags() & ~ETEXTFILE_MODES);
    return true;
}
