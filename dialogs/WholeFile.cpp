/*
 * Writes and reads whole files with plain POSIX calls: WriteWholeFile fills a temporary file from
 * CreateFileBeside through WriteAll and renames it over the target, while ReadWholeFile reads
 * until the end of the file.
 */
#include "dialogs/WholeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace
{

// Removes the temporary file after a failure, keeping the failure's errno.
bool Discard(const std::string& strTempPath)
{
    // unlink may change errno, so the caller still sees the error of the step that failed.
    const int nError = errno;
    ::unlink(strTempPath.c_str());
    errno = nError;
    return false;
}

} // namespace

bool WriteAll(int nFile, std::string_view bytes)
{
    while (!bytes.empty())
    {
        const ssize_t nWritten = ::write(nFile, bytes.data(), bytes.size());
        if (nWritten < 0 && errno == EINTR)
            continue;
        // A write of zero bytes ends the loop as a failure instead of retrying for ever.
        if (nWritten <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(nWritten));
    }
    return true;
}

int CreateFileBeside(const std::string& strPath, std::string& strTempPath)
{
    std::vector<char> tempPath(strPath.begin(), strPath.end());
    for (const char c : std::string_view(".XXXXXX"))
        tempPath.push_back(c);
    tempPath.push_back('\0');
    // mkostemp replaces the six X in place, so the template must be writable: "/d/a.txt" becomes
    // "/d/a.txt.XXXXXX" with a unique suffix.
    const int nFile = ::mkostemp(tempPath.data(), O_CLOEXEC);
    if (nFile >= 0)
        strTempPath = tempPath.data();
    return nFile;
}

bool WriteWholeFile(const std::string& strPath, std::string_view bytes)
{
    std::string strTempPath;
    const int nFile = CreateFileBeside(strPath, strTempPath);
    if (nFile < 0)
        return false;
    const bool bWritten = WriteAll(nFile, bytes) && ::fsync(nFile) == 0;
    // Saved before close, which could overwrite it; when only close fails, close's own errno
    // stays.
    const int nError = errno;
    const bool bClosed = ::close(nFile) == 0;
    if (!bWritten)
        errno = nError;
    if (!bWritten || !bClosed)
        return Discard(strTempPath);
    // The rename comes after fsync, so the data is flushed before the target name points to it.
    if (std::rename(strTempPath.c_str(), strPath.c_str()) != 0)
        return Discard(strTempPath);
    return true;
}

bool ReadWholeFile(const std::string& strPath, std::string& strBytes)
{
    strBytes.clear();
    const int nFile = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (nFile < 0)
        return false;
    char buffer[65536];
    bool bRead = true;
    for (;;)
    {
        const ssize_t nRead = ::read(nFile, buffer, sizeof buffer);
        if (nRead < 0 && errno == EINTR)
            continue;
        // On a read error, the bytes already read stay in strBytes.
        if (nRead < 0)
            bRead = false;
        if (nRead <= 0)
            break;
        strBytes.append(buffer, static_cast<std::size_t>(nRead));
    }
    ::close(nFile);
    return bRead;
}
