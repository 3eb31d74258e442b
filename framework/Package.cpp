#include "framework/Package.h"

#include "framework/PrivateMode.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#ifndef KITE_INSTALL_PREFIX
#define KITE_INSTALL_PREFIX "/usr/local"
#endif

CPackage* g_pPackage = nullptr;

namespace
{
constexpr int64_t kRefreshInterval = 10'000'000; // microseconds between reads of the anchor
constexpr auto kLockWait = std::chrono::milliseconds(100);
constexpr auto kLockPoll = std::chrono::milliseconds(1);
// A shared anchor further than this from the system's own (wall clock less counter) is not ours.
constexpr int64_t kAnchorTolerance = 24LL * 3600 * 1'000'000;

int64_t ClockMicroseconds(clockid_t nClock)
{
    timespec now{};
    clock_gettime(nClock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

// Opens the per-user clock memory: made anew with O_EXCL, or an existing one that is the user's
// own and closed to everybody else. -1 with strNote set when an existing one is refused.
int OpenOwnSharedMemory(const std::string& strName, std::string& strNote)
{
    for (int nTry = 0; nTry < 2; ++nTry)
    {
        int nFd = shm_open(strName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (nFd >= 0 || errno != EEXIST)
            return nFd;
        nFd = shm_open(strName.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (nFd < 0)
        {
            if (errno == ENOENT)
                continue; // removed between the two opens: make it anew
            strNote = "Clock memory " + strName + " cannot be opened: the clock stays private.";
            return -1;
        }
        struct stat info
        {
        };
        if (fstat(nFd, &info) == 0 && info.st_uid == geteuid() && (info.st_mode & 077) == 0)
            return nFd;
        close(nFd);
        strNote = "Clock memory " + strName +
                  " is not this user's own or is open to others: the clock stays private.";
        return -1;
    }
    return -1;
}

std::string WithSlash(std::string strPath)
{
    if (strPath.empty() || strPath.back() != '/')
        strPath += '/';
    return strPath;
}

std::string GetEnv(const char* pszName)
{
    const char* pszValue = std::getenv(pszName);
    return pszValue ? pszValue : "";
}

bool IsAbsolute(const std::string& strPath)
{
    return !strPath.empty() && strPath.front() == '/';
}

std::string HomeFolder()
{
    std::string strHome = GetEnv("HOME");
    if (IsAbsolute(strHome))
        return strHome;
    const passwd* pEntry = getpwuid(getuid());
    return pEntry && pEntry->pw_dir ? pEntry->pw_dir : "";
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs ("$HOME/Documents" or an absolute path); the home
// folder when it is not configured, as the XDG user-dirs rules have it.
std::string DocumentsFolder(const std::string& strHome)
{
    if (strHome.empty())
        return {};
    std::string strConfig = GetEnv("XDG_CONFIG_HOME");
    if (!IsAbsolute(strConfig))
        strConfig = strHome + "/.config";
    std::ifstream file(strConfig + "/user-dirs.dirs");
    std::string strLine;
    const std::string strKey = "XDG_DOCUMENTS_DIR=\"";
    while (std::getline(file, strLine))
    {
        if (strLine.compare(0, strKey.size(), strKey) != 0)
            continue;
        const auto nEnd = strLine.find('"', strKey.size());
        if (nEnd == std::string::npos)
            break;
        std::string strValue = strLine.substr(strKey.size(), nEnd - strKey.size());
        if (strValue.compare(0, 5, "$HOME") == 0)
            strValue = strHome + strValue.substr(5);
        if (IsAbsolute(strValue))
            return strValue;
        break;
    }
    return strHome;
}

std::string ProgramPath()
{
    char szPath[PATH_MAX];
    const ssize_t nLength = readlink("/proc/self/exe", szPath, sizeof szPath - 1);
    if (nLength <= 0)
        return {};
    szPath[nLength] = '\0';
    return szPath;
}

void StoreLittleEndian(unsigned char* pBytes, int64_t nValue)
{
    auto nBits = static_cast<uint64_t>(nValue);
    for (int i = 0; i < 8; ++i, nBits >>= 8)
        pBytes[i] = static_cast<unsigned char>(nBits & 0xFF);
}

int64_t LoadLittleEndian(const unsigned char* pBytes)
{
    uint64_t nBits = 0;
    for (int i = 7; i >= 0; --i)
        nBits = (nBits << 8) | pBytes[i];
    return static_cast<int64_t>(nBits);
}
} // namespace

std::string WithoutSlash(std::string strPath)
{
    while (strPath.size() > 1 && strPath.back() == '/')
        strPath.pop_back();
    return strPath;
}

SPackageEnvironment SPackageEnvironment::FromProcess()
{
    SPackageEnvironment environment;
    environment.strExePath = ProgramPath();
    environment.strInstallPrefix = KITE_INSTALL_PREFIX;
    const std::string strHome = HomeFolder();
    environment.strDataHome = GetEnv("XDG_DATA_HOME");
    if (!IsAbsolute(environment.strDataHome))
        environment.strDataHome = strHome.empty() ? "" : strHome + "/.local/share";
    environment.strDocuments = DocumentsFolder(strHome);
    environment.strRuntimeDir = GetEnv("XDG_RUNTIME_DIR");
    if (!IsAbsolute(environment.strRuntimeDir))
        environment.strRuntimeDir.clear();
    return environment;
}

CPackage::CPackage(const SPackageEnvironment& environment)
    : m_strSharedPrefix(environment.strSharedPrefix)
{
    InitFolders(environment);
    m_strLockFolder = environment.strRuntimeDir.empty() ? m_strFolders[EFOLDER_DATA]
                                                        : WithSlash(environment.strRuntimeDir);
}

CPackage::~CPackage()
{
    CloseTimeMemory();
}

// Program folder: the directory of the program file. Data folder: when the program lies below
// <prefix>/lib/, the same path below the per-user data home (levels created one by one);
// otherwise the program folder itself, as in a build tree. Documents: the XDG documents folder.
void CPackage::InitFolders(const SPackageEnvironment& environment)
{
    std::string strProgram = "./";
    const auto nSlash = environment.strExePath.rfind('/');
    if (nSlash != std::string::npos)
        strProgram = environment.strExePath.substr(0, nSlash + 1);
    m_strFolders[EFOLDER_PROGRAM] = strProgram;
    m_strFolders[EFOLDER_DATA] = strProgram;
    m_strFolders[EFOLDER_DOCUMENTS] = strProgram;

    if (IsAbsolute(environment.strDocuments))
        m_strFolders[EFOLDER_DOCUMENTS] = WithSlash(environment.strDocuments);

    if (!IsAbsolute(environment.strInstallPrefix) || !IsAbsolute(environment.strDataHome))
        return;
    const std::string strLib = WithSlash(WithoutSlash(environment.strInstallPrefix)) + "lib/";
    // Case-sensitive, and only strictly below: a build tree elsewhere keeps its own folder.
    if (strProgram.size() <= strLib.size() || strProgram.compare(0, strLib.size(), strLib) != 0)
        return;
    const std::string strRest = strProgram.substr(strLib.size());

    std::string strBase = WithoutSlash(environment.strDataHome);
    // The data home itself may be missing on a fresh account; XDG asks for mode 0700.
    for (std::size_t nPos = 1; nPos <= strBase.size(); ++nPos)
    {
        if (nPos == strBase.size() || strBase[nPos] == '/')
            mkdir(strBase.substr(0, nPos).c_str(), 0700);
    }
    std::size_t nStart = 0;
    while (nStart < strRest.size())
    {
        auto nEnd = strRest.find('/', nStart);
        if (nEnd == std::string::npos)
            nEnd = strRest.size();
        if (nEnd > nStart)
        {
            strBase += '/';
            strBase.append(strRest, nStart, nEnd - nStart);
            mkdir(strBase.c_str(), 0700); // holds the owner's settings and logs
        }
        nStart = nEnd + 1;
    }
    // A data folder an earlier build made (0755) holds the owner's settings and logs too.
    MakePrivate(strBase);
    m_strFolders[EFOLDER_DATA] = WithSlash(strBase);
}

void CPackage::SetProduct(uint32_t nProductNumber, std::string strName, std::string strVersionText)
{
    m_nProductNumber = nProductNumber;
    m_strProductName = std::move(strName);
    m_strVersionText = std::move(strVersionText);
}

std::string CPackage::GetFolder(int nFolder) const
{
    const auto it = m_strFolders.find(nFolder);
    return it == m_strFolders.end() ? std::string() : it->second;
}

std::string CPackage::GetProgramName(int nInstance) const
{
    return "ZEB_" + m_strProductName + "_PROGRAM" + std::to_string(nInstance);
}

std::string CPackage::GetMutexName(int nInstance) const
{
    return "ZEB_" + m_strProductName + "_MUTEX" + std::to_string(nInstance);
}

std::string CPackage::GetTimeMemoryName() const
{
    char szName[64];
    std::snprintf(szName, sizeof szName, "ZEBTimeMemory%X-%u", m_nProductNumber & 0xFFu,
                  static_cast<unsigned>(geteuid()));
    return szName;
}

std::string CPackage::GetTimeMutexName() const
{
    char szName[64];
    std::snprintf(szName, sizeof szName, "ZEBTimeMutex%X", m_nProductNumber & 0xFFu);
    return szName;
}

bool CPackage::OpenTimeMemory()
{
    CloseTimeMemory();
    const std::string strMemory = "/" + m_strSharedPrefix + GetTimeMemoryName();
    m_strClockNote.clear();
    m_nClockMemory = OpenOwnSharedMemory(strMemory, m_strClockNote);
    if (m_nClockMemory < 0)
        return false;

    const std::string strLock = m_strLockFolder + m_strSharedPrefix + GetTimeMutexName();
    m_nClockLock = open(strLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_nClockLock < 0)
    {
        CloseTimeMemory();
        return false;
    }

    // A memory another process made keeps its content; a new one is sized (zero-filled).
    struct stat info
    {
    };
    if (fstat(m_nClockMemory, &info) != 0 ||
        (info.st_size < 8 && ftruncate(m_nClockMemory, 8) != 0))
    {
        CloseTimeMemory();
        return false;
    }
    void* pView = mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, m_nClockMemory, 0);
    if (pView == MAP_FAILED)
    {
        CloseTimeMemory();
        return false;
    }
    m_pClockView = static_cast<unsigned char*>(pView);
    return true;
}

void CPackage::CloseTimeMemory()
{
    if (m_pClockView)
        munmap(m_pClockView, 8);
    m_pClockView = nullptr;
    if (m_nClockLock >= 0)
        close(m_nClockLock);
    m_nClockLock = -1;
    if (m_nClockMemory >= 0)
        close(m_nClockMemory);
    m_nClockMemory = -1;
}

// Takes the process lock, then the lock file, within 100 ms in all. Both are held only for the
// few instructions that copy 8 bytes, so a contended lock is polled every millisecond.
bool CPackage::LockClock(std::unique_lock<std::mutex>& processLock)
{
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    processLock = std::unique_lock<std::mutex>(m_clockMutex, std::defer_lock);
    for (;;)
    {
        if (processLock.owns_lock() || processLock.try_lock())
        {
            if (flock(m_nClockLock, LOCK_EX | LOCK_NB) == 0)
                return true;
            if (errno != EWOULDBLOCK && errno != EINTR)
                break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(kLockPoll);
    }
    if (processLock.owns_lock())
        processLock.unlock();
    return false;
}

void CPackage::UnlockClock(std::unique_lock<std::mutex>& processLock)
{
    flock(m_nClockLock, LOCK_UN);
    processLock.unlock();
}

int64_t CPackage::GetCounterMicroseconds() const
{
    return ClockMicroseconds(CLOCK_BOOTTIME);
}

void CPackage::SetClockOffset(int64_t nOffset)
{
    // The anchor holds for this process first, whether or not it can be shared.
    m_nCachedOffset.store(nOffset);
    if (!m_pClockView)
        return;
    std::unique_lock<std::mutex> processLock;
    if (!LockClock(processLock))
        return;
    StoreLittleEndian(m_pClockView, nOffset);
    UnlockClock(processLock);
}

int64_t CPackage::GetClockMicroseconds()
{
    const int64_t nNow = GetCounterMicroseconds();
    if (!m_pClockView)
        return m_nCachedOffset.load() + nNow;

    int64_t nLast = m_nLastRefresh.load();
    // One thread wins the refresh; the others go on with the cached offset.
    if (nNow - nLast > kRefreshInterval && m_nLastRefresh.compare_exchange_strong(nLast, nNow))
    {
        std::unique_lock<std::mutex> processLock;
        if (LockClock(processLock))
        {
            const int64_t nShared = LoadLittleEndian(m_pClockView);
            UnlockClock(processLock);
            const int64_t nSystem = ClockMicroseconds(CLOCK_REALTIME) - GetCounterMicroseconds();
            if (nShared >= nSystem - kAnchorTolerance && nShared <= nSystem + kAnchorTolerance)
                m_nCachedOffset.store(nShared);
        }
    }
    return m_nCachedOffset.load() + nNow;
}

int64_t CPackage::GetTimeZoneBias() const
{
    const time_t nNow = std::time(nullptr);
    tm local{};
    if (!localtime_r(&nNow, &local))
        return 0;
    return -static_cast<int64_t>(local.tm_gmtoff) * 1'000'000;
}

int64_t CPackage::GetLocalMicroseconds()
{
    return GetClockMicroseconds() - GetTimeZoneBias();
}

int64_t LocalMicroseconds()
{
    if (g_pPackage)
        return g_pPackage->GetLocalMicroseconds();
    // Before the package exists (tools, early start-up): the wall clock in the system zone.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    const int64_t nGmtOffset = localtime_r(&now.tv_sec, &local) ? local.tm_gmtoff : 0;
    return (static_cast<int64_t>(now.tv_sec) + nGmtOffset) * 1'000'000 + now.tv_nsec / 1000;
}

int64_t LocalSeconds()
{
    return LocalMicroseconds() / 1'000'000;
}
