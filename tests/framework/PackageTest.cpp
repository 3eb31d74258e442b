/*
 * Tests how a package builds its folders, names and shared clock from an SPackageEnvironment, and
 * how that environment is read from the process. Every folder and shared-memory name lives under a
 * temporary folder or a prefix made from the process id, so runs neither touch the user's files
 * nor meet each other. The clock tests open the per-user time memory with OpenTimeMemory, write an
 * anchor with SetClockOffset and check readings with RunsAt. These tests cover little-endian
 * storage, the reader's cache, the lock, permission checks and local time. The last test sets
 * variables through CEnvironmentOverride and checks what FromProcess reads.
 */
#include "framework/Package.h"
#include "framework/ProductPackage.h"

#include "framework/TempFolder.h"

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// A package with the given product number, to check the names built from it.
class CNumberedPackage : public CPackage
{
public:
    // The number is used in the test at 485, where 0x1AB shows that only its low byte, "AB",
    // enters the time memory name.
    CNumberedPackage(uint32_t nNumber, const SPackageEnvironment& environment)
        : CPackage(environment)
    {
        SetProduct(nNumber, "Test", "Version 0");
    }
};

bool IsDirectory(const std::string& strPath)
{
    return fs::is_directory(strPath);
}
} // namespace

class PackageFolderTest : public ::testing::Test
{
protected:
    // m_temp.Path() ends with a separator, so relative parts are appended straight to it.
    SPackageEnvironment Environment(const std::string& strExeRelative,
                                    const std::string& strPrefixRelative = "usr") const
    {
        SPackageEnvironment environment;
        environment.strExePath = m_temp.Path() + strExeRelative;
        environment.strInstallPrefix = m_temp.Path() + strPrefixRelative;
        environment.strDataHome = m_temp.Path() + "home/.local/share";
        environment.strDocuments = m_temp.Path() + "home/Documents";
        return environment;
    }

    CTempFolder m_temp;
};

TEST_F(PackageFolderTest, InstalledProgramKeepsItsDataBelowTheDataHome)
{
    // The executable sits under <prefix>/lib, and the folders below lib, "Alpha/Beta", are
    // mirrored below the data home. Each level created must have mode 0700.
    const CProductPackage package(Environment("usr/lib/Alpha/Beta/kite-manager"));
    EXPECT_EQ(package.GetFolder(EFOLDER_PROGRAM), m_temp.Path() + "usr/lib/Alpha/Beta/");
    EXPECT_EQ(package.GetFolder(EFOLDER_DATA), m_temp.Path() + "home/.local/share/Alpha/Beta/");
    EXPECT_TRUE(IsDirectory(m_temp.Path() + "home/.local/share/Alpha"));
    EXPECT_TRUE(IsDirectory(m_temp.Path() + "home/.local/share/Alpha/Beta"));
    for (const char* pszFolder : {"home/.local/share", "home/.local/share/Alpha",
                                  "home/.local/share/Alpha/Beta"})
        EXPECT_EQ(fs::status(m_temp.Path() + pszFolder).permissions() & fs::perms::all,
                  fs::perms::owner_all)
            << pszFolder << ": a folder made by the program is private";
}

// A data folder an earlier build made open to everyone is made private at start; a program
// folder that is also the data folder (a build tree) is not the program's to change.
TEST_F(PackageFolderTest, DataFolderOfAnEarlierBuildIsMadePrivate)
{
    // Creates a folder with mode 0755, readable by group and others, as an earlier build could
    // have left it.
    const auto makeOpenFolder = [this](const std::string& strRelative)
    {
        const std::string strPath = m_temp.Path() + strRelative;
        fs::create_directories(strPath);
        fs::permissions(strPath, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
        return strPath;
    };
    const std::string strData = makeOpenFolder("home/.local/share/Alpha");
    const CProductPackage installed(Environment("usr/lib/Alpha/kite-manager"));
    EXPECT_EQ(installed.GetFolder(EFOLDER_DATA), strData + "/");
    EXPECT_EQ(fs::status(strData).permissions() & fs::perms::all, fs::perms::owner_all);

    const std::string strBuild = makeOpenFolder("src/build");
    const CProductPackage built(Environment("src/build/kite-manager"));
    EXPECT_EQ(built.GetFolder(EFOLDER_DATA), strBuild + "/");
    // In a build tree the data folder is the program folder itself, and its group and other rights
    // stay as they were.
    EXPECT_NE(fs::status(strBuild).permissions() & fs::perms::others_read, fs::perms::none);
}

TEST_F(PackageFolderTest, ProgramElsewhereKeepsItsDataBesideItself)
{
    const struct
    {
        const char* pszCase;
        const char* pszExe;
        const char* pszPrefix;
    } rows[] = {
        {"build tree", "src/build/debug/kite-manager", "usr"},
        {"prefix in another letter case", "usr/lib/Alpha/kite-manager", "USR"},
        {"directly in the lib folder", "usr/lib/kite-manager", "usr"},
        {"a folder that only starts like lib", "usr/library/Alpha/kite-manager", "usr"},
        {"prefix found further down the path", "opt/usr/lib/Alpha/kite-manager", "usr"},
        {"relative prefix", "usr/lib/Alpha/kite-manager", ""},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.pszCase);
        auto environment = Environment(row.pszExe, row.pszPrefix);
        // Environment() would prepend the temporary path to an empty prefix, so the relative "usr"
        // is set directly and cannot match the absolute executable path.
        if (*row.pszPrefix == '\0')
            environment.strInstallPrefix = "usr";
        const CProductPackage package(environment);
        EXPECT_EQ(package.GetFolder(EFOLDER_DATA), package.GetFolder(EFOLDER_PROGRAM));
    }
    // Only the installed rule creates folders below the data home, so "home" must not exist after
    // these rows.
    EXPECT_FALSE(fs::exists(m_temp.Path() + "home")) << "nothing is created outside the rule";
}

TEST_F(PackageFolderTest, PrefixWithTrailingSlashAndExistingLevels)
{
    fs::create_directories(m_temp.Path() + "home/.local/share/Alpha");
    auto environment = Environment("usr/lib/Alpha/kite-manager");
    // A prefix ending in "/" still matches, and an existing "Alpha" level is reused rather than
    // causing an error.
    environment.strInstallPrefix += "/";
    const CProductPackage package(environment);
    EXPECT_EQ(package.GetFolder(EFOLDER_DATA), m_temp.Path() + "home/.local/share/Alpha/");
}

TEST_F(PackageFolderTest, EveryFolderEndsWithASlash)
{
    const CProductPackage package(Environment("usr/lib/kite-manager/kite-manager"));
    EXPECT_EQ(package.GetFolder(EFOLDER_DOCUMENTS), m_temp.Path() + "home/Documents/");
    for (int nFolder : {EFOLDER_PROGRAM, EFOLDER_DATA, EFOLDER_DOCUMENTS})
        EXPECT_EQ(package.GetFolder(nFolder).back(), '/') << nFolder;
    // A folder id outside the known ones gives the empty text.
    EXPECT_EQ(package.GetFolder(7), "");
}

TEST_F(PackageFolderTest, UnknownHomeLeavesTheProgramFolder)
{
    auto environment = Environment("usr/lib/Alpha/kite-manager");
    // With no data home or documents folder known, both fall back to the program folder.
    environment.strDataHome.clear();
    environment.strDocuments.clear();
    const CProductPackage package(environment);
    EXPECT_EQ(package.GetFolder(EFOLDER_DATA), m_temp.Path() + "usr/lib/Alpha/");
    EXPECT_EQ(package.GetFolder(EFOLDER_DOCUMENTS), m_temp.Path() + "usr/lib/Alpha/");
}

TEST(ProductPackage, IdentityAndNames)
{
    const CProductPackage package(SPackageEnvironment{});
    EXPECT_STREQ(package.GetProductName(), "KITE Manager");
    EXPECT_STREQ(package.GetVersionText(), "Version 1.1.3");
    EXPECT_EQ(package.GetInstanceNumber(), 3);
    EXPECT_EQ(package.GetTimeDecimals(), 3);
    EXPECT_EQ(package.GetProgramName(3), "ZEB_KITE Manager_PROGRAM3");
    EXPECT_EQ(package.GetMutexName(3), "ZEB_KITE Manager_MUTEX3");
    // The time memory name ends with the effective user id, so each user has their own; the mutex
    // name has no such suffix.
    const std::string strUser = std::to_string(geteuid());
    EXPECT_EQ(package.GetTimeMemoryName(), "ZEBTimeMemory1-" + strUser) << "one per user";
    EXPECT_EQ(package.GetTimeMutexName(), "ZEBTimeMutex1");

    const CNumberedPackage other(0x1AB, SPackageEnvironment{});
    EXPECT_EQ(other.GetTimeMemoryName(), "ZEBTimeMemoryAB-" + strUser)
        << "only the low byte counts";
}

TEST(ProductPackage, FromProcessFindsThisProgram)
{
    // The default constructor reads the environment of this process, so the program folder is the
    // one holding the test binary.
    const CProductPackage package;
    const std::string strProgram = package.GetFolder(EFOLDER_PROGRAM);
    ASSERT_FALSE(strProgram.empty());
    EXPECT_TRUE(fs::exists(strProgram + "framework_tests"));
}

// Clock memory under names private to this test, so that parallel tests and a running program
// do not meet.
class PackageClockTest : public ::testing::Test
{
protected:
    // The process id in the prefix keeps the shared names of parallel test processes apart.
    PackageClockTest()
    {
        m_environment.strRuntimeDir = m_temp.Path();
        m_environment.strSharedPrefix = "kite-test-" + std::to_string(getpid()) + "-";
    }
    // Shared memory outlives the process, so it is removed after each test.
    ~PackageClockTest() override { shm_unlink(MemoryName().c_str()); }

    // Rebuilds the shared-memory name the package is expected to use: "/", the prefix, the base
    // name and the user id.
    std::string MemoryName() const
    {
        return "/" + m_environment.strSharedPrefix + "ZEBTimeMemory1-" + std::to_string(geteuid());
    }

    // The system's own anchor: wall clock less the counter since boot.
    static int64_t SystemAnchor()
    {
        // Realtime minus boot time, both in microseconds. A negative nanosecond difference is
        // allowed, because both terms are summed into one value.
        timespec wall{};
        timespec boot{};
        clock_gettime(CLOCK_REALTIME, &wall);
        clock_gettime(CLOCK_BOOTTIME, &boot);
        return (static_cast<int64_t>(wall.tv_sec) - boot.tv_sec) * 1'000'000 +
               (wall.tv_nsec - boot.tv_nsec) / 1000;
    }

    // Whether the package's clock runs at nAnchor plus its counter. The clock is read between
    // two counter reads, so the check needs no slack however long the machine pauses meanwhile.
    static ::testing::AssertionResult RunsAt(CPackage& package, int64_t nAnchor)
    {
        // The counter at the clock read lies between nBefore and nAfter, so the anchor lies
        // between nClock - nAfter and nClock - nBefore. For example, with counters 100 and 105 and
        // a clock of 1000, the anchor must be 895 to 900.
        const int64_t nBefore = package.GetCounterMicroseconds();
        const int64_t nClock = package.GetClockMicroseconds();
        const int64_t nAfter = package.GetCounterMicroseconds();
        if (nClock - nAfter <= nAnchor && nAnchor <= nClock - nBefore)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the clock " << nClock << " runs at an anchor within " << nClock - nAfter
               << ".." << nClock - nBefore << ", not at " << nAnchor;
    }

    std::string SharedBytes() const
    {
        // When the memory does not exist, eight zero bytes are returned, just as for memory that
        // was created but never written.
        const int nFd = shm_open(MemoryName().c_str(), O_RDONLY, 0);
        std::string strBytes(8, '\0');
        if (nFd >= 0)
        {
            EXPECT_EQ(pread(nFd, strBytes.data(), 8, 0), 8);
            close(nFd);
        }
        return strBytes;
    }

    CTempFolder m_temp;
    SPackageEnvironment m_environment;
};

TEST_F(PackageClockTest, OffsetIsSharedLittleEndian)
{
    CProductPackage writer(m_environment);
    ASSERT_TRUE(writer.OpenTimeMemory());
    writer.SetClockOffset(0x0102030405060708);
    EXPECT_EQ(SharedBytes(), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));

    // A second process opens the same memory without touching it, and takes the anchor at its
    // first read.
    CProductPackage reader(m_environment);
    ASSERT_TRUE(reader.OpenTimeMemory());
    EXPECT_EQ(SharedBytes(), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
    // 3,000,000,000 µs are 3000 s, 50 minutes. The reader has not read yet, so its first read must
    // take this newer value.
    const int64_t nAnchor = SystemAnchor() + 3'000'000'000; // the wall clock set 50 min ahead
    writer.SetClockOffset(nAnchor);
    if (reader.GetCounterMicroseconds() < 10'000'000)
        GTEST_SKIP() << "the machine started less than 10 s ago";
    EXPECT_TRUE(RunsAt(reader, nAnchor));
}

TEST_F(PackageClockTest, CachedOffsetIsKeptForTenSeconds)
{
    CProductPackage writer(m_environment);
    CProductPackage reader(m_environment);
    ASSERT_TRUE(writer.OpenTimeMemory());
    ASSERT_TRUE(reader.OpenTimeMemory());
    if (reader.GetCounterMicroseconds() < 10'000'000)
        GTEST_SKIP() << "the machine started less than 10 s ago";
    const int64_t nBase = SystemAnchor();
    // The reader's first read caches this anchor. The write at 586 comes well within ten seconds,
    // so the reader keeps the old one.
    writer.SetClockOffset(nBase + 1'000'000'000);
    EXPECT_TRUE(RunsAt(reader, nBase + 1'000'000'000));
    writer.SetClockOffset(nBase + 5'000'000'000);
    EXPECT_TRUE(RunsAt(reader, nBase + 1'000'000'000)) << "no refresh within 10 s";
    EXPECT_TRUE(RunsAt(writer, nBase + 5'000'000'000)) << "the writer uses what it wrote";
}

TEST_F(PackageClockTest, WriteIsDroppedWhenTheLockIsHeldElsewhere)
{
    CProductPackage package(m_environment);
    ASSERT_TRUE(package.OpenTimeMemory());
    package.SetClockOffset(42);
    const int nLock =
        open((m_temp.Path() + m_environment.strSharedPrefix + "ZEBTimeMutex1").c_str(), O_RDWR);
    ASSERT_GE(nLock, 0);
    ASSERT_EQ(flock(nLock, LOCK_EX), 0);
    package.SetClockOffset(43);
    flock(nLock, LOCK_UN);
    close(nLock);
    // The write of 43 was dropped, so the shared memory still holds 42, that is 0x2A
    // little-endian.
    EXPECT_EQ(SharedBytes(), std::string("\x2A\0\0\0\0\0\0\0", 8));
    EXPECT_TRUE(RunsAt(package, 43)) << "the process keeps the anchor it could not share";
}

// Another user's memory, or one others may read or write, is not used: the anchor stays in the
// process, and a line for the log says why.
TEST_F(PackageClockTest, ForeignOrOpenMemoryIsRefused)
{
    // The three modes give read rights to others, read and write rights to the group, and read and
    // write rights to others. Each one makes the package refuse the memory.
    for (const mode_t nMode : {mode_t{0644}, mode_t{0660}, mode_t{0606}})
    {
        SCOPED_TRACE(nMode);
        shm_unlink(MemoryName().c_str());
        const int nFd = shm_open(MemoryName().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(nFd, 0);
        ASSERT_EQ(fchmod(nFd, nMode), 0);
        // ftruncate fills the new memory with zeros, so any write by the package would show in
        // SharedBytes.
        ASSERT_EQ(ftruncate(nFd, 8), 0);
        close(nFd);

        CProductPackage package(m_environment);
        EXPECT_FALSE(package.OpenTimeMemory());
        EXPECT_FALSE(package.IsTimeMemoryOpen());
        EXPECT_NE(package.GetClockNote().find("ZEBTimeMemory1-"), std::string::npos);
        package.SetClockOffset(SystemAnchor() + 7);
        EXPECT_EQ(SharedBytes(), std::string(8, '\0'));
    }

    // The user's own private memory is used, and leaves no note.
    shm_unlink(MemoryName().c_str());
    CProductPackage package(m_environment);
    EXPECT_TRUE(package.OpenTimeMemory());
    EXPECT_EQ(package.GetClockNote(), "");
    struct stat info
    {
    };
    const int nFd = shm_open(MemoryName().c_str(), O_RDONLY, 0);
    ASSERT_GE(nFd, 0);
    ASSERT_EQ(fstat(nFd, &info), 0);
    close(nFd);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// An anchor in the memory far from the system's own (1970, garbage) is not taken.
TEST_F(PackageClockTest, FarAnchorReadBackIsIgnored)
{
    CProductPackage writer(m_environment);
    CProductPackage reader(m_environment);
    ASSERT_TRUE(writer.OpenTimeMemory());
    ASSERT_TRUE(reader.OpenTimeMemory());
    if (reader.GetCounterMicroseconds() < 10'000'000)
        GTEST_SKIP() << "the machine started less than 10 s ago";
    const int64_t nOwn = SystemAnchor();
    reader.SetClockOffset(nOwn);
    // The writer's offset cancels the reader's counter, so reading it back would give a time near
    // 1970. The reader must keep its own anchor.
    writer.SetClockOffset(-reader.GetCounterMicroseconds()); // reads back as 1970
    EXPECT_TRUE(RunsAt(reader, nOwn));
}

// The counter counts the time the machine sleeps.
TEST_F(PackageClockTest, CounterIsTheTimeSinceBootSleepIncluded)
{
    const CProductPackage package(m_environment);
    timespec before{};
    timespec after{};
    clock_gettime(CLOCK_BOOTTIME, &before);
    // The counter is read between two CLOCK_BOOTTIME readings, so it must be boot time, which
    // includes sleep.
    const int64_t nCounter = package.GetCounterMicroseconds();
    clock_gettime(CLOCK_BOOTTIME, &after);
    EXPECT_GE(nCounter, before.tv_sec * 1'000'000LL + before.tv_nsec / 1000);
    EXPECT_LE(nCounter, after.tv_sec * 1'000'000LL + after.tv_nsec / 1000);
}

TEST_F(PackageClockTest, WithoutSharedMemoryTheAnchorStaysInTheProcess)
{
    // The runtime folder does not exist, so opening fails. The anchor starts at 0, which means the
    // clock equals the counter until one is set.
    m_environment.strRuntimeDir = m_temp.Path() + "missing/";
    CProductPackage package(m_environment);
    EXPECT_FALSE(package.OpenTimeMemory());
    EXPECT_FALSE(package.IsTimeMemoryOpen());
    EXPECT_TRUE(RunsAt(package, 0)) << "the counter clock alone before anchoring";
    package.SetClockOffset(7'000'000'000);
    EXPECT_TRUE(RunsAt(package, 7'000'000'000));
}

TEST_F(PackageClockTest, LocalTimeIsTheClockLessTheZoneBias)
{
    CProductPackage package(m_environment);
    ASSERT_TRUE(package.OpenTimeMemory());
    const int64_t nBias = package.GetTimeZoneBias();
    // The bias is a whole number of seconds.
    EXPECT_EQ(nBias % 1'000'000, 0);
    // Anchored so that local time is 100.5 s before 1970 (whatever pauses come, still before
    // it): LocalSeconds truncates toward zero, to the second of a local time read just before
    // or just after it.
    package.SetClockOffset(nBias - package.GetCounterMicroseconds() - 100'500'000);
    // LocalMicroseconds and LocalSeconds read the global package, which is reset right after so no
    // later test sees a dead object.
    g_pPackage = &package;
    const int64_t nBefore = LocalMicroseconds();
    const int64_t nSeconds = LocalSeconds();
    const int64_t nAfter = LocalMicroseconds();
    g_pPackage = nullptr;
    // Local time must still be negative; only then does truncation toward zero, to -100 rather
    // than -101, differ from flooring.
    ASSERT_LT(nAfter, 0);
    EXPECT_TRUE(nSeconds == nBefore / 1'000'000 || nSeconds == nAfter / 1'000'000)
        << nSeconds << " is not " << nBefore << " or " << nAfter << " in whole seconds";
}

TEST_F(PackageClockTest, ConcurrentReadsAndWrites)
{
    CProductPackage package(m_environment);
    ASSERT_TRUE(package.OpenTimeMemory());
    package.SetClockOffset(1'000'000'000'000);
    std::atomic<bool> bBad{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 2000; ++i)
                {
                    if (t == 0)
                        package.SetClockOffset(1'000'000'000'000 + i % 2);
                    const int64_t nOffset =
                        package.GetClockMicroseconds() - package.GetCounterMicroseconds();
                    if (nOffset < 999'000'000'000 || nOffset > 1'000'001'000'000)
                        bBad = true;
                }
            });
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(bBad);
}

namespace
{
// Sets environment variables for one test and puts the old values back.
class CEnvironmentOverride
{
public:
    // Each call saves the value the name had before it; a variable that was unset is saved as
    // nullopt.
    void Set(const char* pszName, const std::string& strValue)
    {
        const char* pszOld = std::getenv(pszName);
        m_saved.emplace_back(pszName, pszOld ? std::optional<std::string>(pszOld) : std::nullopt);
        setenv(pszName, strValue.c_str(), 1);
    }
    ~CEnvironmentOverride()
    {
        // Restoring in reverse order means that, when a name was set twice, the value saved first,
        // the original, is written last.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
        {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};
} // namespace

TEST(PackageEnvironment, ReadsTheXdgFolders)
{
    CTempFolder temp;
    const struct
    {
        const char* pszCase;
        const char* pszDataHome;
        const char* pszUserDirs; // nullptr: no user-dirs.dirs
        std::string strDataHome;
        std::string strDocuments;
    } rows[] = {
        {"configured documents", "",
         "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         temp.Path() + ".local/share", temp.Path() + "Dokumente"},
        {"absolute documents", "/data/share", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/data/share",
         "/srv/docs"},
        {"no user dirs", "relative/share", nullptr, temp.Path() + ".local/share",
         temp.Path().substr(0, temp.Path().size() - 1)},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.pszCase);
        // Removing config between rows keeps an earlier row's user-dirs.dirs from reaching a row
        // that has none.
        std::filesystem::remove_all(temp.Path() + "config");
        if (row.pszUserDirs)
            temp.Write("config/user-dirs.dirs", row.pszUserDirs);
        // Declared inside the loop, so each row's variables are restored before the next row sets
        // its own.
        CEnvironmentOverride environment;
        environment.Set("HOME", temp.Path().substr(0, temp.Path().size() - 1));
        environment.Set("XDG_CONFIG_HOME", temp.Path() + "config");
        environment.Set("XDG_DATA_HOME", row.pszDataHome);
        const SPackageEnvironment result = SPackageEnvironment::FromProcess();
        EXPECT_EQ(result.strDataHome, row.strDataHome);
        EXPECT_EQ(result.strDocuments, row.strDocuments);
    }
}
