/*
 * Writes a crash report line by line into fixed buffers and sends each line with raw write calls
 * to standard error and, when a log descriptor is set, to that log behind a date and time prefix.
 * CLine builds a line with bounded appends and its own hexadecimal and decimal formatting, so no
 * allocation or stdio is involved, and Emit is the one output path. Module names come from
 * FindMapping, which scans /proc/self/maps line by line through MatchMapping. The log descriptor
 * and zone offset are atomics set by the setters below and read when a report is written.
 */
#include "crash/RawReport.h"

#include "crash/CrashReport.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace dbg
{
namespace
{
constexpr std::size_t kLine = 1024;
// Two hex digits per byte of a pointer, so 16 on a 64-bit build; every address in the report is
// padded to this width.
constexpr int kAddressDigits = static_cast<int>(sizeof(void*) * 2);

// A negative value means no log file, and Emit then writes to standard error only.
std::atomic<int> g_nLogFile{-1};
// Added to the CLOCK_REALTIME seconds before the date is worked out; 0 leaves the times in UTC.
std::atomic<std::int64_t> g_nZoneOffset{0};

// One line of the report in a fixed buffer; text beyond its room is dropped.
class CLine
{
public:
    CLine& Add(const char* pszText)
    {
        // Stops at kLine characters. The buffer is never NUL-terminated, so Data() is only
        // meaningful together with Size().
        while (*pszText && m_nUsed < kLine)
            m_szText[m_nUsed++] = *pszText++;
        return *this;
    }
    // At least nMinDigits hexadecimal digits, more when the value needs them.
    CLine& AddHex(std::uint64_t nValue, int nMinDigits)
    {
        static constexpr char kDigits[] = "0123456789abcdef";
        char szDigits[17];
        int nCount = 0;
        // Digits are produced least significant first and copied out in reverse; for example 0x1a
        // with nMinDigits 8 gives "0000001a". The cap of 16 keeps szDigits in bounds and still
        // covers any 64-bit value.
        do
        {
            szDigits[nCount++] = kDigits[nValue & 0xF];
            nValue >>= 4;
        } while ((nValue != 0 || nCount < nMinDigits) && nCount < 16);
        while (nCount > 0 && m_nUsed < kLine)
            m_szText[m_nUsed++] = szDigits[--nCount];
        return *this;
    }
    CLine& AddDecimal(std::uint64_t nValue, int nMinDigits = 1)
    {
        char szDigits[24];
        int nCount = 0;
        // Same reverse scheme in base 10; for example 5 with nMinDigits 2 gives "05".
        do
        {
            szDigits[nCount++] = static_cast<char>('0' + nValue % 10);
            nValue /= 10;
        } while (nValue != 0 || nCount < nMinDigits);
        while (nCount > 0 && m_nUsed < kLine)
            m_szText[m_nUsed++] = szDigits[--nCount];
        return *this;
    }
    const char* Data() const { return m_szText; }
    std::size_t Size() const { return m_nUsed; }

private:
    char m_szText[kLine];
    std::size_t m_nUsed = 0;
};

void WriteAll(int nFd, const char* pData, std::size_t nSize)
{
    while (nSize > 0)
    {
        // A partial write advances the pointer and writes the rest, EINTR is retried, and any
        // other error or a zero-byte write drops what is left of the data.
        const ssize_t nWritten = write(nFd, pData, nSize);
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten <= 0)
            return;
        pData += nWritten;
        nSize -= static_cast<std::size_t>(nWritten);
    }
}

// "YYYY-MM-DD " and the time of day as the daily log writes it ("H:MM:SS.mmm", hours and
// minutes left out while they are zero), local time.
void AddLogTime(CLine& line)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t nSeconds = now.tv_sec + g_nZoneOffset.load(std::memory_order_relaxed);
    std::int64_t nDays = nSeconds / 86400;
    std::int64_t nOfDay = nSeconds % 86400;
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder; nSeconds
    // = -1 gives nDays 0 and nOfDay -1, corrected here to day -1 at 86399 (23:59:59).
    if (nOfDay < 0)
    {
        nOfDay += 86400;
        --nDays;
    }
    // Civil date from days since 1970 (proleptic Gregorian calendar).
    const std::int64_t nShifted = nDays + 719468;
    // Traced for nDays 0: nShifted 719468, nEra 4, nDayOfEra 135080, nYearOfEra 369, nDayOfYear
    // 306, nMonthIndex 10, giving nDay 1, nMonth 1 and nYear 369 + 1600 + 1 = 1970, that is
    // 1970-01-01.
    const std::int64_t nEra = (nShifted >= 0 ? nShifted : nShifted - 146096) / 146097;
    const std::int64_t nDayOfEra = nShifted - nEra * 146097;
    const std::int64_t nYearOfEra =
        (nDayOfEra - nDayOfEra / 1460 + nDayOfEra / 36524 - nDayOfEra / 146096) / 365;
    const std::int64_t nDayOfYear = nDayOfEra - (365 * nYearOfEra + nYearOfEra / 4 - nYearOfEra / 100);
    const std::int64_t nMonthIndex = (5 * nDayOfYear + 2) / 153;
    const std::int64_t nDay = nDayOfYear - (153 * nMonthIndex + 2) / 5 + 1;
    const std::int64_t nMonth = nMonthIndex < 10 ? nMonthIndex + 3 : nMonthIndex - 9;
    const std::int64_t nYear = nYearOfEra + nEra * 400 + (nMonth <= 2 ? 1 : 0);

    line.AddDecimal(static_cast<std::uint64_t>(nYear), 4).Add("-");
    line.AddDecimal(static_cast<std::uint64_t>(nMonth), 2).Add("-");
    line.AddDecimal(static_cast<std::uint64_t>(nDay), 2).Add(" ");
    const auto nHours = static_cast<std::uint64_t>(nOfDay / 3600);
    const auto nMinutes = static_cast<std::uint64_t>(nOfDay / 60 % 60);
    const auto nSecond = static_cast<std::uint64_t>(nOfDay % 60);
    // For example nOfDay 3725 gives "1:02:05", 65 gives "1:05" and 7 gives "7", each then followed
    // by ".mmm".
    if (nHours != 0)
        line.AddDecimal(nHours).Add(":").AddDecimal(nMinutes, 2).Add(":").AddDecimal(nSecond, 2);
    else if (nMinutes != 0)
        line.AddDecimal(nMinutes).Add(":").AddDecimal(nSecond, 2);
    else
        line.AddDecimal(nSecond);
    line.Add(".").AddDecimal(static_cast<std::uint64_t>(now.tv_nsec / 1'000'000), 3).Add(" ");
}

// Writes one report line: as it is to standard error, as a log line to the log file.
void Emit(const CLine& line)
{
    WriteAll(STDERR_FILENO, line.Data(), line.Size());
    WriteAll(STDERR_FILENO, "\r\n", 2);
    // The acquire load pairs with the release store in SetCrashLogFile.
    const int nLog = g_nLogFile.load(std::memory_order_acquire);
    if (nLog < 0)
        return;
    CLine logLine;
    AddLogTime(logLine);
    // A CLine has no terminating NUL and Add takes a C string, so the text is copied into a buffer
    // one byte larger than kLine. The time prefix uses room in logLine, so a long line can lose
    // its tail in the log while standard error gets it whole.
    char szText[kLine + 1];
    std::memcpy(szText, line.Data(), line.Size());
    szText[line.Size()] = '\0';
    logLine.Add(szText).Add("\r\n");
    WriteAll(nLog, logLine.Data(), logLine.Size());
}

void Emit(const char* pszText)
{
    CLine line;
    line.Add(pszText);
    Emit(line);
}

// A hexadecimal number of /proc/self/maps; advances pszText past it.
std::uintptr_t ParseHex(const char*& pszText)
{
    std::uintptr_t nValue = 0;
    // Accepts lowercase digits only, as /proc/self/maps writes them; it stops at the first other
    // character and leaves pszText on it (the '-' after the low address, for instance).
    for (;; ++pszText)
    {
        const char c = *pszText;
        if (c >= '0' && c <= '9')
            nValue = nValue * 16 + static_cast<std::uintptr_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            nValue = nValue * 16 + static_cast<std::uintptr_t>(c - 'a' + 10);
        else
            return nValue;
    }
}

// Checks one line of /proc/self/maps ("low-high perms offset dev inode   path").
bool MatchMapping(const char* pszLine, std::uintptr_t nAddress, char* pszPath,
                  std::size_t nPathSize, std::uintptr_t& nOffset)
{
    const std::uintptr_t nLow = ParseHex(pszLine);
    if (*pszLine++ != '-')
        return false;
    const std::uintptr_t nHigh = ParseHex(pszLine);
    // The high bound is exclusive. For "7f00-7f10 r-xp 00002000 ..." and address 0x7f08, the
    // offset below is 0x7f08 - 0x7f00 + 0x2000 = 0x2008.
    if (nAddress < nLow || nAddress >= nHigh)
        return false;
    while (*pszLine == ' ')
        ++pszLine;
    while (*pszLine && *pszLine != ' ')
        ++pszLine; // permissions
    while (*pszLine == ' ')
        ++pszLine;
    const std::uintptr_t nFileOffset = ParseHex(pszLine);
    for (int nField = 0; nField < 2; ++nField) // device, inode
    {
        while (*pszLine == ' ')
            ++pszLine;
        while (*pszLine && *pszLine != ' ')
            ++pszLine;
    }
    while (*pszLine == ' ')
        ++pszLine;
    std::size_t nUsed = 0;
    // The path is the rest of the line, cut to nPathSize - 1 characters; a mapping with no path
    // leaves it empty.
    while (*pszLine && nUsed + 1 < nPathSize)
        pszPath[nUsed++] = *pszLine++;
    pszPath[nUsed] = '\0';
    nOffset = nAddress - nLow + nFileOffset;
    return true;
}

void AddAddress(CLine& line, std::uintptr_t nAddress)
{
    line.Add("0x").AddHex(nAddress, kAddressDigits);
}

// The file name of the module that holds the address, with the offset in it
// ("libc.so.6+0x9a1b2") when asked.
void AddModule(CLine& line, std::uintptr_t nAddress, bool bWithOffset)
{
    char szPath[512];
    std::uintptr_t nOffset = 0;
    // An address in no mapping, or in one without a path, prints "[unknown function]" when an
    // offset is wanted and nothing otherwise.
    if (!FindMapping(nAddress, szPath, sizeof szPath, nOffset) || !szPath[0])
    {
        line.Add(bWithOffset ? "[unknown function]" : "");
        return;
    }
    // Keeps only the text after the last '/', so "/usr/lib/libc.so.6" prints as "libc.so.6".
    const char* pszName = std::strrchr(szPath, '/');
    line.Add(pszName ? pszName + 1 : szPath);
    if (bWithOffset)
        line.Add("+0x").AddHex(nOffset, 1);
}
} // namespace

void SetCrashLogFile(int nFd)
{
    g_nLogFile.store(nFd, std::memory_order_release);
}

void ClearCrashLogFile(int nFd)
{
    // Resets to -1 only while the stored value is still nFd, so a descriptor set by a newer log in
    // the meantime is kept.
    g_nLogFile.compare_exchange_strong(nFd, -1);
}

void SetCrashZoneOffset(std::int64_t nSeconds)
{
    g_nZoneOffset.store(nSeconds, std::memory_order_relaxed);
}

bool FindMapping(std::uintptr_t nAddress, char* pszPath, std::size_t nPathSize,
                 std::uintptr_t& nOffset)
{
    const int nFd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (nFd < 0)
        return false;
    // Lines are assembled in szLine across 4096-byte reads, so a line split between two reads is
    // still matched whole; a line longer than 1023 characters is cut, and the first match ends the
    // scan.
    char szBuffer[4096];
    char szLine[1024];
    std::size_t nLine = 0;
    bool bFound = false;
    for (;;)
    {
        const ssize_t nRead = read(nFd, szBuffer, sizeof szBuffer);
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead <= 0)
            break;
        for (ssize_t i = 0; i < nRead && !bFound; ++i)
        {
            if (szBuffer[i] != '\n')
            {
                if (nLine + 1 < sizeof szLine)
                    szLine[nLine++] = szBuffer[i];
                continue;
            }
            szLine[nLine] = '\0';
            nLine = 0;
            bFound = MatchMapping(szLine, nAddress, pszPath, nPathSize, nOffset);
        }
        if (bFound)
            break;
    }
    close(nFd);
    return bFound;
}

void WriteRawReport(const SExceptionInfo& info, const char* pszProduct)
{
    // The open, read and write calls below can change errno; it is put back at the end so the
    // interrupted code sees its own value.
    const int nSavedErrno = errno;
    Emit("<message>");
    {
        CLine line;
        line.Add(pszProduct ? pszProduct : "Unknown").Add(" caused ");
        line.Add(exception_name(info.nCode)).Add(" (0x");
        line.AddHex(info.nCode, 8).Add(") in module ");
        AddModule(line, static_cast<std::uintptr_t>(info.context.nIp), false);
        // The low 16 bits of the code segment as four hex digits, then the instruction pointer, in
        // the form "0033:00007f...".
        line.Add(" at ").AddHex(info.context.nSegCs & 0xFFFF, 4).Add(":");
        line.AddHex(info.context.nIp, kAddressDigits).Add(".");
        Emit(line);
    }
    Emit("</message>");

    Emit("<system>");
    {
        char szPath[512];
        const ssize_t nLength = readlink("/proc/self/exe", szPath, sizeof szPath - 1);
        // readlink writes no NUL; on failure (-1) or an empty result the path is left empty and
        // "Unknown" is printed.
        szPath[nLength > 0 ? nLength : 0] = '\0';
        CLine line;
        line.Add("<modulename>").Add(nLength > 0 ? szPath : "Unknown").Add("</modulename>");
        Emit(line);
    }
    Emit("</system>");

    Emit("<stack>");
    Emit("<dump>");
    Emit("<![CDATA[");
    const SStackSnapshot& stack = info.stack;
    // The size is capped at kMaxBytes and only whole 32-bit words are shown; 40 bytes give 10
    // words in lines of 4, 4 and 2 at nAddress, nAddress + 16 and nAddress + 32.
    const std::size_t nWords = (stack.nBytes < SStackSnapshot::kMaxBytes ? stack.nBytes
                                                                         : SStackSnapshot::kMaxBytes) /
                               4;
    for (std::size_t nFirst = 0; nFirst < nWords; nFirst += 4)
    {
        CLine line;
        line.Add("0x").AddHex(stack.nAddress + nFirst * 4, kAddressDigits).Add(": ");
        for (std::size_t i = nFirst; i < nFirst + 4 && i < nWords; ++i)
        {
            std::uint32_t nWord = 0;
            // memcpy reads each word without needing the bytes to be aligned.
            std::memcpy(&nWord, stack.bytes + i * 4, sizeof nWord);
            line.AddHex(nWord, 8).Add(" ");
        }
        Emit(line);
    }
    // With no fault an empty line is still emitted, so the dump keeps the same number of lines
    // either way.
    Emit(stack.bFaulted ? "Exception encountered during stack dump." : "");
    Emit("]]>");
    Emit("</dump>");
    Emit("<frames>");
    const std::size_t nFrames =
        info.frames.nCount < SFrameTrace::kMaxFrames ? info.frames.nCount : SFrameTrace::kMaxFrames;
    // The loop starts at index 1, so the first recorded address is not listed; the count is capped
    // at kMaxFrames.
    for (std::size_t i = 1; i < nFrames; ++i)
    {
        CLine line;
        line.Add("<frame addr=\"");
        AddAddress(line, info.frames.nAddresses[i]);
        line.Add("\" func=\"");
        AddModule(line, info.frames.nAddresses[i], true);
        line.Add("\"/>");
        Emit(line);
    }
    Emit("</frames>");
    Emit("</stack>");

    const SContext& context = info.context;
    // The report lists these 12 registers, in this fixed order.
    const struct
    {
        const char* pszName;
        std::uint64_t nValue;
    } registers[] = {
        {"EDI", context.nDi},       {"ESI", context.nSi}, {"EAX", context.nAx},
        {"EBX", context.nBx},       {"ECX", context.nCx}, {"EDX", context.nDx},
        {"EIP", context.nIp},       {"EBP", context.nBp}, {"SegCs", context.nSegCs},
        {"EFlags", context.nFlags}, {"ESP", context.nSp}, {"SegSs", context.nSegSs},
    };
    Emit("<registers>");
    for (const auto& reg : registers)
    {
        CLine line;
        line.Add("<").Add(reg.pszName).Add(" value=\"0x").AddHex(reg.nValue, kAddressDigits);
        line.Add("\"/>");
        Emit(line);
    }
    Emit("</registers>");
    errno = nSavedErrno;
}

} // namespace dbg
