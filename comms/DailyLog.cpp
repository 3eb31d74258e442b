#include "comms/DailyLog.h"

#include "crash/RawReport.h"
#include "framework/Format.h"
#include "framework/Package.h"
#include "framework/PrivateMode.h"
#include "xml/TextEncoding.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int64_t kMicrosecondsPerSecond = 1'000'000;

// Seconds of a microsecond time, rounded toward minus infinity, so that a time before 1970
// keeps the date its time of day belongs to.
int64_t SecondsOf(int64_t nMicroseconds)
{
    int64_t nSeconds = nMicroseconds / kMicrosecondsPerSecond;
    if (nMicroseconds % kMicrosecondsPerSecond < 0)
        --nSeconds;
    return nSeconds;
}

// Characters a terminal obeys instead of showing: the C1 controls, and the bidirectional
// overrides and isolates, which reorder what is shown around them.
bool IsHiddenControl(char32_t nCodePoint)
{
    return (nCodePoint >= 0x80 && nCodePoint <= 0x9F) ||
           (nCodePoint >= 0x202A && nCodePoint <= 0x202E) ||
           (nCodePoint >= 0x2066 && nCodePoint <= 0x2069);
}

void AppendHex(std::string& strResult, std::string_view strBytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : strBytes)
    {
        const auto nByte = static_cast<unsigned char>(c);
        strResult.append("\\x").append(1, kHex[nByte >> 4]).append(1, kHex[nByte & 0xF]);
    }
}

// The text with its control characters shown escaped ("\r", "\n", the rest "\xhh" byte by
// byte; tab kept), so that text from outside cannot make lines the program never wrote nor
// steer the terminal that shows the log. Controls are the C0 ones and DEL, the C1 ones (as
// UTF-8, or as bytes 0x80-0x9F outside any UTF-8 character, which an 8-bit terminal obeys) and
// the bidirectional overrides and isolates. Other text, valid UTF-8 or not, is kept as it is.
std::string Escaped(std::string_view strText)
{
    std::string strResult;
    strResult.reserve(strText.size());
    for (std::size_t n = 0; n < strText.size();)
    {
        const char c = strText[n];
        const auto nByte = static_cast<unsigned char>(c);
        if (nByte >= 0x80)
        {
            char32_t nCodePoint = 0;
            const std::size_t nLength = DecodeUtf8Sequence(strText.substr(n), nCodePoint);
            if (nLength == 0)
            {
                if (nByte <= 0x9F)
                    AppendHex(strResult, strText.substr(n, 1));
                else
                    strResult += c;
                ++n;
            }
            else
            {
                if (IsHiddenControl(nCodePoint))
                    AppendHex(strResult, strText.substr(n, nLength));
                else
                    strResult.append(strText.substr(n, nLength));
                n += nLength;
            }
            continue;
        }
        if (c == '\t' || (nByte >= 0x20 && nByte != 0x7F))
            strResult += c;
        else if (c == '\r')
            strResult += "\\r";
        else if (c == '\n')
            strResult += "\\n";
        else
            AppendHex(strResult, strText.substr(n, 1));
        ++n;
    }
    return strResult;
}

// The log folder and the logs in it, as an earlier build may have left them (0755, 0644), made
// the user's alone; links and other users' entries are left as they are.
void MakeLogsPrivate(const std::string& strFolder)
{
    if (!MakePrivate(strFolder))
        return;
    const std::string strPath = WithoutSlash(strFolder);
    const int nFolder =
        open(strPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (nFolder < 0)
        return;
    // The directory stream takes over the descriptor.
    std::unique_ptr<DIR, int (*)(DIR*)> pFolder(fdopendir(nFolder), &closedir);
    if (!pFolder)
    {
        close(nFolder);
        return;
    }
    while (const dirent* pEntry = readdir(pFolder.get()))
    {
        const std::string_view strName = pEntry->d_name;
        if (strName.size() > 4 && strName.ends_with(".log"))
            MakePrivateAt(dirfd(pFolder.get()), pEntry->d_name);
    }
}
} // namespace

CDailyLog::CDailyLog(Clock clock) : m_clock(clock ? std::move(clock) : Clock(LocalMicroseconds))
{
}

CDailyLog::~CDailyLog()
{
    Close();
}

std::string CDailyLog::LogFolder(const std::string& strDataFolder)
{
    return strDataFolder + "Log/";
}

bool CDailyLog::Open(const std::string& strDataFolder)
{
    Close();
    const std::string strFolder = LogFolder(strDataFolder);
    // The log holds the owner's details: folder and files are the user's alone. An existing
    // folder is fine; a failure shows at open.
    mkdir(strFolder.c_str(), 0700);
    MakeLogsPrivate(strFolder);

    char szDate[32];
    FormatDateTime(szDate, sizeof szDate, "%Y-%m-%d", SecondsOf(m_clock()));
    const std::string strPath = strFolder + szDate + ".log";
    // O_APPEND: every line lands at the end, also when another run writes the same day's file.
    m_nFile = open(strPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (m_nFile < 0)
        return false;
    m_strPath = strPath;
    // A fault outside the program's own code writes its report here too.
    dbg::SetCrashLogFile(m_nFile);
    Write("KM log opened.");
    return true;
}

void CDailyLog::Write(std::string_view strText)
{
    if (m_nFile < 0)
        return;
    const int64_t nNow = m_clock();
    char szDate[32];
    FormatDateTime(szDate, sizeof szDate, "%Y-%m-%d", SecondsOf(nNow));
    char szTime[128];
    FormatMicroseconds(szTime, sizeof szTime, nNow, 3);

    std::string strLine;
    strLine.reserve(kLineSize);
    strLine.append(szDate).append(" ").append(szTime).append(" ");
    // The text is cut so that the line with its CR LF fits the line buffer.
    std::string strCut = Escaped(strText.substr(0, kLineSize));
    const std::size_t nRoom = kLineSize - 1 - 2;
    TruncateUtf8(strCut, strLine.size() < nRoom ? nRoom - strLine.size() : 0);
    strLine.append(strCut).append("\r\n");

    // Written straight to the file (no buffer in the process), so the log is complete up to
    // the last line if the program ends abnormally. Write errors are ignored.
    const char* pData = strLine.data();
    std::size_t nLeft = strLine.size();
    while (nLeft > 0)
    {
        const ssize_t nWritten = write(m_nFile, pData, nLeft);
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten <= 0)
            break;
        pData += nWritten;
        nLeft -= static_cast<std::size_t>(nWritten);
    }
}

void CDailyLog::Close()
{
    if (m_nFile < 0)
        return;
    Write("KM log closed.");
    dbg::ClearCrashLogFile(m_nFile);
    close(m_nFile);
    m_nFile = -1;
    m_strPath.clear();
}
