#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// Indexes of the folder table. Every folder path ends with '/'.
enum EFolder : int
{
    EFOLDER_PROGRAM = 0,   // the folder that holds the program file
    EFOLDER_DATA = 1,      // settings, log folder, downloads
    EFOLDER_DOCUMENTS = 2, // the user's documents folder
};

// Where the package finds its folders and names its shared objects. FromProcess() reads the
// running process and its environment; tests build one by hand.
struct SPackageEnvironment
{
    std::string strExePath;       // absolute path of the program file
    std::string strInstallPrefix; // install prefix; "<prefix>/lib/" stands for the program files
    std::string strDataHome;      // $XDG_DATA_HOME (absolute) or ~/.local/share; empty: unknown
    std::string strDocuments;     // the XDG documents folder; empty: unknown
    std::string strRuntimeDir;    // $XDG_RUNTIME_DIR; empty: use the data folder for lock files
    std::string strSharedPrefix;  // put before the shared clock object names (tests isolate here)

    static SPackageEnvironment FromProcess();
};

// The path without its closing slashes ("/" stays "/"). Folder paths end with "/", but opened
// so, the last place would be followed even when it is a link, O_NOFOLLOW or not.
std::string WithoutSlash(std::string strPath);

// The application package: product identity, folder table, instance names and the microsecond
// clock whose anchor is shared between the framework's processes.
//
// Thread contract: construction, OpenTimeMemory and destruction run on the main thread before
// any other thread starts / after all have stopped. Afterwards the folder table, texts and
// numbers are read-only and may be read from any thread. The clock operations
// (GetCounterMicroseconds, GetClockMicroseconds, GetLocalMicroseconds, SetClockOffset) are safe
// from any thread: the cached offset and last refresh time are atomics; the 8 shared bytes are
// touched only while holding the clock lock (m_clockMutex within this process, then an flock
// on the clock lock file between processes), each waited for at most 100 ms.
class CPackage
{
public:
    explicit CPackage(const SPackageEnvironment& environment = SPackageEnvironment::FromProcess());
    CPackage(const CPackage&) = delete;
    CPackage& operator=(const CPackage&) = delete;
    virtual ~CPackage();

    // Opens (or creates) the shared clock memory and its lock. True when both are open. A
    // memory that is not the user's own or that others may access is refused: the anchor then
    // stays in the process and GetClockNote() says why.
    virtual bool OpenTimeMemory();
    // One line for the log when the shared clock memory was refused; empty otherwise.
    const std::string& GetClockNote() const { return m_strClockNote; }

    // Copy of the folder path; empty for an index the table lacks.
    std::string GetFolder(int nFolder) const;

    const char* GetProductName() const { return m_strProductName.c_str(); }
    const char* GetVersionText() const { return m_strVersionText.c_str(); }
    uint32_t GetProductNumber() const { return m_nProductNumber; }
    int GetInstanceNumber() const { return m_nInstanceNumber; }
    uint8_t GetTimeDecimals() const { return m_nTimeDecimals; }

    // "ZEB_<product name>_PROGRAM<instance>" and "ZEB_<product name>_MUTEX<instance>".
    std::string GetProgramName(int nInstance) const;
    std::string GetMutexName(int nInstance) const;

    // Names of the shared clock objects: "ZEBTimeMemory<n>-<uid>" (one per user) and
    // "ZEBTimeMutex<n>" (in the user's own lock folder), n the low byte of the product number
    // in upper-case hexadecimal.
    std::string GetTimeMemoryName() const;
    std::string GetTimeMutexName() const;

    // Monotonic clock in microseconds since the machine's boot, time asleep included.
    int64_t GetCounterMicroseconds() const;
    // Stores the clock anchor (UTC microseconds minus the counter reading) for this process at
    // once, and for every process when the shared lock is had within its wait.
    void SetClockOffset(int64_t nOffset);
    // UTC microseconds since 1970: the counter plus the shared anchor, refreshed every 10 s. A
    // shared anchor more than a day from the system's own is ignored.
    int64_t GetClockMicroseconds();
    // Microseconds to add to local time to get UTC (positive west of Greenwich), now.
    int64_t GetTimeZoneBias() const;
    // Local wall-clock microseconds since 1970, carried as though UTC.
    int64_t GetLocalMicroseconds();

    bool IsTimeMemoryOpen() const { return m_pClockView != nullptr; }

    // Where the process's lock files live: $XDG_RUNTIME_DIR, else the data folder ('/' last).
    const std::string& GetLockFolder() const { return m_strLockFolder; }

protected:
    void SetProduct(uint32_t nProductNumber, std::string strName, std::string strVersionText);

private:
    void InitFolders(const SPackageEnvironment& environment);
    void CloseTimeMemory();
    bool LockClock(std::unique_lock<std::mutex>& processLock);
    void UnlockClock(std::unique_lock<std::mutex>& processLock);

    uint32_t m_nProductNumber = 0;
    std::string m_strProductName;
    std::string m_strVersionText;
    std::map<int, std::string> m_strFolders;
    uint8_t m_nTimeDecimals = 3;
    int m_nInstanceNumber = 3;
    std::string m_strSharedPrefix;
    std::string m_strLockFolder;
    std::string m_strClockNote;

    int m_nClockMemory = -1;                // shared memory descriptor
    int m_nClockLock = -1;                  // lock file descriptor (flock)
    unsigned char* m_pClockView = nullptr;  // the 8 mapped bytes
    std::mutex m_clockMutex;                //!< serialises this process's use of m_nClockLock
    std::atomic<int64_t> m_nLastRefresh{0}; // counter time of the last refresh
    std::atomic<int64_t> m_nCachedOffset{0};
};

// The process-wide package, created first by start-up and deleted last.
extern CPackage* g_pPackage;

// Local wall-clock time of g_pPackage, in microseconds and in seconds (truncated toward zero).
int64_t LocalMicroseconds();
int64_t LocalSeconds();
