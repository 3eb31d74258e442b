/*
 * Reads, checks and writes the binary language file. Load opens only a regular file within
 * kMaxFileSize and hands its bytes to Parse. Parse copies them into a CQBBuffer and reads the
 * header, id, display name, count and pairs, with ReadString checking each length before the
 * string is taken. Serialize writes the same layout with PutLittleEndian and PutString, and Save
 * writes those bytes to a temporary file before renaming it over the target.
 */
#include "localisation/LanguageFile.h"

#include "messaging/QBBuffer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Reads one string record, refusing a length beyond the limit or the bytes left.
bool ReadString(CQBBuffer& buffer, std::string& strText)
{
    const uint32_t nStart = buffer.GetPosition();
    uint32_t nLength = 0;
    buffer.GetLong(nLength);
    // The length is checked on its own first, so a record claiming more than kMaxStringLength is
    // refused before any string is read. The position is then restored so that GetString reads the
    // record from its start.
    if (buffer.HasOverrun() || nLength > CLanguageFile::kMaxStringLength)
        return false;
    buffer.Seek(nStart);
    buffer.GetString(strText);
    return !buffer.HasOverrun();
}

void PutLittleEndian(std::string& strBytes, uint32_t nValue)
{
    // Lowest byte first: 0x01020304 becomes the bytes 04 03 02 01.
    for (int i = 0; i < 4; ++i, nValue >>= 8)
        strBytes += static_cast<char>(nValue & 0xFF);
}

bool PutString(std::string& strBytes, const std::string& strText)
{
    if (strText.size() > CLanguageFile::kMaxStringLength)
        return false;
    PutLittleEndian(strBytes, static_cast<uint32_t>(strText.size()));
    strBytes += strText;
    return true;
}

// Closes a descriptor when it goes out of scope.
class CDescriptor
{
public:
    explicit CDescriptor(int nFd) : m_nFd(nFd) {}
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    ~CDescriptor()
    {
        // A failed open gives -1, which is not closed.
        if (m_nFd >= 0)
            close(m_nFd);
    }
    int Get() const { return m_nFd; }

private:
    int m_nFd;
};
} // namespace

CLanguageFile::EResult CLanguageFile::Load(const std::string& strPath)
{
    // O_NONBLOCK: a FIFO or device named like a language file must not hold the open up; only
    // a regular file is read.
    CDescriptor file(open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info
    {
    };
    // fstat runs on the open descriptor, so the checks apply to the file that was really opened.
    if (file.Get() < 0 || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > kMaxFileSize)
        return ELANGFILE_CANNOT_OPEN;
    if (info.st_size == 0)
        return ELANGFILE_EMPTY;

    std::vector<uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t nRead = 0;
    while (nRead < bytes.size())
    {
        const ssize_t nCount = read(file.Get(), bytes.data() + nRead, bytes.size() - nRead);
        // A read interrupted by a signal is retried; any other error or end of file stops the
        // loop.
        if (nCount < 0 && errno == EINTR)
            continue;
        if (nCount <= 0)
            break; // the file shrank under us: parse what is there
        nRead += static_cast<std::size_t>(nCount);
    }
    return Parse(bytes.data(), nRead);
}

CLanguageFile::EResult CLanguageFile::Parse(const uint8_t* pData, std::size_t nSize)
{
    // Fields are reset first so that a reused object keeps nothing from an earlier file.
    m_nHeader = 0;
    m_nId = 0;
    m_strDisplayName.clear();
    m_pairs.clear();
    if (nSize == 0)
        return ELANGFILE_EMPTY;
    // Besides the limit, this keeps the cast to uint32_t for SetSize exact.
    if (nSize > kMaxFileSize)
        return ELANGFILE_BAD;

    CQBBuffer buffer(0);
    buffer.SetSize(static_cast<uint32_t>(nSize));
    std::copy(pData, pData + nSize, buffer.GetData());
    buffer.Rewind();

    int32_t nId = 0;
    buffer.GetLong(m_nHeader).GetLong(nId);
    if (buffer.HasOverrun())
        return ELANGFILE_BAD;
    m_nId = nId;
    uint32_t nCount = 0;
    if (!ReadString(buffer, m_strDisplayName) || buffer.GetLong(nCount).HasOverrun())
        return ELANGFILE_BAD;
    // Each pair takes at least its two lengths: reserve no more than the file can hold, and
    // read on until the pairs run out, so that a count beyond the file keeps what is there.
    m_pairs.reserve(std::min<std::size_t>(nCount, (nSize - buffer.GetPosition()) / 8));
    // With a count of 1,000,000 and 80 bytes left, reserve asks for 10 pairs. If those bytes hold
    // ten empty pairs, the eleventh ReadString overruns and ELANGFILE_BAD is returned with the ten
    // pairs kept.
    for (uint32_t i = 0; i < nCount; ++i)
    {
        std::string strKey;
        std::string strText;
        if (!ReadString(buffer, strKey) || !ReadString(buffer, strText))
            return ELANGFILE_BAD;
        m_pairs.emplace_back(std::move(strKey), std::move(strText));
    }
    return ELANGFILE_OK;
}

bool CLanguageFile::Serialize(std::string& strBytes) const
{
    strBytes.clear();
    PutLittleEndian(strBytes, m_nHeader);
    PutLittleEndian(strBytes, static_cast<uint32_t>(m_nId));
    // On false, strBytes holds the bytes written up to the over-long string.
    if (!PutString(strBytes, m_strDisplayName))
        return false;
    PutLittleEndian(strBytes, static_cast<uint32_t>(m_pairs.size()));
    for (const auto& [strKey, strText] : m_pairs)
    {
        if (!PutString(strBytes, strKey) || !PutString(strBytes, strText))
            return false;
    }
    return true;
}

bool CLanguageFile::Save(const std::string& strPath) const
{
    std::string strBytes;
    if (!Serialize(strBytes))
        return false;
    const std::string strTemporary = strPath + ".tmp";
    FILE* pFile = std::fopen(strTemporary.c_str(), "wb");
    if (!pFile)
        return false;
    const bool bWritten =
        std::fwrite(strBytes.data(), 1, strBytes.size(), pFile) == strBytes.size();
    // fclose is checked too, because buffered data can fail to reach the file when it is flushed
    // there. On any failure the temporary file is removed and the target is left untouched.
    if (std::fclose(pFile) != 0 || !bWritten ||
        std::rename(strTemporary.c_str(), strPath.c_str()) != 0)
    {
        std::remove(strTemporary.c_str());
        return false;
    }
    return true;
}

const char* CLanguageFile::ResultText(EResult eResult)
{
    switch (eResult)
    {
    case ELANGFILE_OK:
        return "ok";
    case ELANGFILE_CANNOT_OPEN:
        return "cannot be opened";
    case ELANGFILE_EMPTY:
        return "empty";
    case ELANGFILE_BAD:
        return "cut short or damaged";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}
