// Faults provoked on guarded message threads: each ends its loop with one crash report posted
// to a centre, while the centre, other threads and the process keep running.

#include "crash/CrashGuard.h"
#include "crash/FaultTrigger.h"
#include "crash/RawReport.h"
#include "framework/CaseName.h"
#include "framework/ProductPackage.h"
#include "messaging/MessageCodes.h"
#include "messaging/ZEBMessageThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;

// Long enough for any loaded machine; a test only waits this long when it is failing.
constexpr auto kPatience = 20s;

// Worker codes of the guarded test threads.
constexpr std::uint16_t kFaultCode = 100; // Long EFaultKind: fault in that way
constexpr std::uint16_t kPingCode = 101;  // -: answer with a log text "pong"

// Stands in for the communication centre: collects the log texts posted to it.
//
// Thread contract: Dispatch runs on the collector's worker and appends under m_mutex; tests
// read through WaitFor/Texts on their own thread.
class CLogCollector : public CZEBMessageThread
{
public:
    CLogCollector() { Start(); }
    ~CLogCollector() override { Stop(); }

    // Waits until a log text satisfies the predicate; false after kPatience.
    template <typename TPredicate>
    bool WaitFor(TPredicate predicate)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kPatience,
                                  [&]
                                  {
                                      for (const std::string& strText : m_texts)
                                          if (predicate(strText))
                                              return true;
                                      return false;
                                  });
    }

    // Posts a marker text and waits for it: every text posted before it has arrived then.
    bool Fence()
    {
        auto pMessage = std::make_unique<CMessage>(ECM_LOG);
        pMessage->PutString("fence");
        Post(std::move(pMessage));
        return WaitFor([](const std::string& strText) { return strText == "fence"; });
    }

    std::vector<std::string> Texts()
    {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

    // The reports, each put together again from its lines ("<message>" to "</registers>").
    std::vector<std::string> Reports()
    {
        std::vector<std::string> reports;
        bool bInReport = false;
        for (const std::string& strText : Texts())
        {
            if (strText == "<message>")
            {
                reports.emplace_back();
                bInReport = true;
            }
            if (!bInReport)
                continue;
            reports.back() += strText + "\r\n";
            bInReport = strText != "</registers>";
        }
        return reports;
    }

protected:
    void Dispatch(std::unique_ptr<CMessage> pMessage) override
    {
        if (pMessage->GetCode() != ECM_LOG)
            return;
        std::string strText;
        pMessage->GetString(strText);
        {
            std::lock_guard lock(m_mutex);
            m_texts.push_back(std::move(strText));
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_texts; //!< guarded by m_mutex
};

// A message thread whose default loop runs inside a guard, as the centre's and the main
// window's do. kFaultCode makes it fault; kPingCode makes it answer.
//
// Thread contract: Run, Dispatch and OnThreadExit run on the worker; m_bExited and m_bCrashed
// are written there under m_mutex and read by the test through WaitForExit.
class CGuardedThread : public CZEBMessageThread
{
public:
    explicit CGuardedThread(CZEBMessageQueue& center) : m_center(center) {}
    ~CGuardedThread() override { Stop(); }

    void Send(std::uint16_t nCode, std::uint32_t nValue = 0)
    {
        auto pMessage = std::make_unique<CMessage>(nCode);
        pMessage->PutLong(nValue);
        Post(std::move(pMessage));
    }

    bool WaitForExit()
    {
        std::unique_lock lock(m_mutex);
        return m_exited.wait_for(lock, kPatience, [this] { return m_bExited; });
    }

    bool Crashed()
    {
        std::lock_guard lock(m_mutex);
        return m_bCrashed;
    }

protected:
    void Run() override
    {
        dbg::CCrashGuard guard(&m_center);
        const bool bFinished = guard.Run([this] { CZEBMessageThread::Run(); });
        {
            std::lock_guard lock(m_mutex);
            m_bCrashed = !bFinished;
        }
        if (!bFinished)
            Stop(); // from the worker: posts to the dead loop are destroyed from now on
    }

    void Dispatch(std::unique_ptr<CMessage> pMessage) override
    {
        std::uint32_t nValue = 0;
        pMessage->GetLong(nValue);
        const std::uint16_t nCode = pMessage->GetCode();
        // The fault abandons this frame: own nothing on the heap when it comes.
        pMessage.reset();
        if (nCode == kFaultCode)
            dbg::ProvokeFault(static_cast<dbg::EFaultKind>(nValue));
        else if (nCode == kPingCode)
        {
            auto pReply = std::make_unique<CMessage>(ECM_LOG);
            pReply->PutString("pong");
            m_center.Post(std::move(pReply));
        }
    }

    void OnThreadExit() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_bExited = true;
        }
        m_exited.notify_all();
    }

    CZEBMessageQueue& m_center;

private:
    std::mutex m_mutex;
    std::condition_variable m_exited;
    bool m_bExited = false;  //!< guarded by m_mutex
    bool m_bCrashed = false; //!< guarded by m_mutex
};

// Stands in for the cradle I/O thread: polls instead of waiting, and passes the cradle's
// fault point on every turn.
class CPollingThread : public CGuardedThread
{
public:
    using CGuardedThread::CGuardedThread;
    ~CPollingThread() override { Stop(); }

protected:
    void Run() override
    {
        dbg::CCrashGuard guard(&m_center);
        if (!guard.Run([this] { Poll(); }))
            Stop();
    }

private:
    void Poll()
    {
        while (IsRunning())
        {
            if (std::unique_ptr<CMessage> pMessage = Get(false))
                Dispatch(std::move(pMessage));
            dbg::FaultPoint(dbg::EFAULT_CRADLE);
            WaitForWork(1000);
        }
    }
};

class CrashGuardTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_pPackage = std::make_unique<CProductPackage>();
        g_pPackage = m_pPackage.get();
    }
    void TearDown() override { g_pPackage = nullptr; }

    // The one report the centre got, after the fence; fails the test when not exactly one.
    std::string OnlyReport()
    {
        EXPECT_TRUE(m_center.Fence());
        const std::vector<std::string> reports = m_center.Reports();
        EXPECT_EQ(reports.size(), 1u);
        return reports.empty() ? std::string() : reports.front();
    }

    std::unique_ptr<CProductPackage> m_pPackage;
    CLogCollector m_center;
};

struct SFaultCase
{
    const char* pszTestName;
    dbg::EFaultKind kind;
    const char* pszName;
    const char* pszCode;
};

void PrintTo(const SFaultCase& c, std::ostream* pStream)
{
    *pStream << CaseName(c.pszTestName);
}

std::string FaultCaseName(const testing::TestParamInfo<SFaultCase>& info)
{
    return info.param.pszTestName;
}

class CrashGuardFaultTest : public CrashGuardTest, public testing::WithParamInterface<SFaultCase>
{
};

// Each kind of fault on a guarded message thread: one report naming it, the loop ended as
// after a stop, the centre and a second guarded thread still answering.
TEST_P(CrashGuardFaultTest, ReportsOnceAndEndsOnlyThatLoop)
{
    const SFaultCase& fault = GetParam();
    CGuardedThread victim(m_center);
    CGuardedThread bystander(m_center);
    ASSERT_TRUE(victim.Start());
    ASSERT_TRUE(bystander.Start());

    victim.Send(kFaultCode, fault.kind);
    ASSERT_TRUE(victim.WaitForExit());
    EXPECT_TRUE(victim.Crashed());
    EXPECT_FALSE(victim.IsRunning());

    const std::string strReport = OnlyReport();
    const std::string strMessage = std::string("KITE Manager caused ") + fault.pszName + " (" +
                                   fault.pszCode + ") in module  at ";
    EXPECT_NE(strReport.find(strMessage), std::string::npos) << strReport.substr(0, 300);

    if (fault.kind == dbg::EFAULTKIND_CPP_EXCEPTION)
    {
        EXPECT_NE(strReport.find("<exception type=\"std::runtime_error\">fault provoked for a "
                                 "test</exception></message>"),
                  std::string::npos)
            << strReport.substr(0, 400);
    }

    bystander.Send(kPingCode);
    EXPECT_TRUE(m_center.WaitFor([](const std::string& strText) { return strText == "pong"; }));
    EXPECT_TRUE(bystander.IsRunning());

    // The dead loop's queue takes nothing more.
    victim.Send(kPingCode);
    EXPECT_EQ(victim.GetCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CrashGuardFaultTest,
    testing::Values(
        SFaultCase{"AccessViolation", dbg::EFAULTKIND_ACCESS_VIOLATION, "an Access Violation",
                   "0xc0000005"},
        SFaultCase{"IntDivide", dbg::EFAULTKIND_INT_DIVIDE, "an Integer Divide by Zero",
                   "0xc0000094"},
        SFaultCase{"IllegalInstruction", dbg::EFAULTKIND_ILLEGAL_INSTRUCTION,
                   "an Illegal Instruction", "0xc000001d"},
        SFaultCase{"Breakpoint", dbg::EFAULTKIND_BREAKPOINT, "a Breakpoint", "0x80000003"},
        SFaultCase{"InPageError", dbg::EFAULTKIND_IN_PAGE_ERROR, "an In Page Error", "0xc0000006"},
        SFaultCase{"StackOverflow", dbg::EFAULTKIND_STACK_OVERFLOW, "a Stack Overflow",
                   "0xc00000fd"},
        SFaultCase{"CppException", dbg::EFAULTKIND_CPP_EXCEPTION, "a Microsoft C++ Exception",
                   "0xe06d7363"}),
    FaultCaseName);

// The cradle thread's hidden trigger: one log entry whose message line names the product, the
// access violation with its code in lower case, an empty module (two spaces before "at"), a
// 4-digit code segment and a full-width instruction pointer.
TEST_F(CrashGuardTest, CradleTriggerLogsOneAccessViolation)
{
    CPollingThread cradle(m_center);
    ASSERT_TRUE(cradle.Start());
    dbg::ArmFault(dbg::EFAULT_CRADLE);
    ASSERT_TRUE(cradle.WaitForExit());

    const std::string strReport = OnlyReport();
    const std::string strPrefix =
        "<message>\r\nKITE Manager caused an Access Violation (0xc0000005) in module  at ";
    ASSERT_EQ(strReport.compare(0, strPrefix.size(), strPrefix), 0) << strReport.substr(0, 300);
    const std::size_t nAddress = strPrefix.size();
    const std::size_t nEnd = strReport.find(".</message>\r\n", nAddress);
    ASSERT_NE(nEnd, std::string::npos);
    const std::string strAt = strReport.substr(nAddress, nEnd - nAddress);
    ASSERT_EQ(strAt.size(), 4 + 1 + sizeof(void*) * 2) << strAt;
    EXPECT_EQ(strAt[4], ':');
    EXPECT_EQ(strAt.find_first_not_of("0123456789abcdef:"), std::string::npos) << strAt;

    // The four sections follow each other: no root element, no declaration.
    std::size_t nPosition = 0;
    for (const char* pszSection : {"<message>", "</message>\r\n<system>", "</system>\r\n<stack>",
                                   "</stack>\r\n<registers>", "</registers>\r\n"})
    {
        nPosition = strReport.find(pszSection, nPosition);
        ASSERT_NE(nPosition, std::string::npos) << pszSection;
    }
    EXPECT_EQ(nPosition + std::strlen("</registers>\r\n"), strReport.size());

    // The thread's loop is gone, the process and the centre are not; the cradle thread starts
    // again on the next device open.
    EXPECT_FALSE(cradle.IsRunning());
    cradle.Stop();
    ASSERT_TRUE(cradle.Start());
    cradle.Send(kPingCode);
    EXPECT_TRUE(m_center.WaitFor([](const std::string& strText) { return strText == "pong"; }));
}

// The frames of a real fault are the faulting thread's callers, innermost first, named.
TEST_F(CrashGuardTest, FramesNameTheFaultingThreadsCallers)
{
    CGuardedThread victim(m_center);
    ASSERT_TRUE(victim.Start());
    victim.Send(kFaultCode, dbg::EFAULTKIND_ACCESS_VIOLATION);
    ASSERT_TRUE(victim.WaitForExit());
    const std::string strReport = OnlyReport();
    std::size_t nPosition = strReport.find("<frames>\r\n");
    for (const char* pszCaller : {"func=\"CZEBMessageThread::Run()\"",
                                  "func=\"dbg::CCrashGuard::RunLoop(void (*)(void*), void*)\"",
                                  "func=\"CZEBMessageThread::ThreadMain()\""})
    {
        nPosition = strReport.find(pszCaller, nPosition);
        ASSERT_NE(nPosition, std::string::npos) << pszCaller << "\n" << strReport;
    }
    EXPECT_LT(nPosition, strReport.find("</frames>"));
}

// A guard leaves its thread's alternate signal stack as it found it, and can run again.
TEST_F(CrashGuardTest, GuardRestoresTheThreadAndRunsAgain)
{
    std::thread worker(
        [this]
        {
            stack_t before = {};
            sigaltstack(nullptr, &before);
            {
                dbg::CCrashGuard guard(&m_center);
                EXPECT_FALSE(
                    guard.Run([] { dbg::ProvokeFault(dbg::EFAULTKIND_ACCESS_VIOLATION); }));
                EXPECT_EQ(guard.GetLastCode(), 0xC0000005u);
                EXPECT_TRUE(guard.Run([] {}));
            }
            stack_t after = {};
            sigaltstack(nullptr, &after);
            EXPECT_EQ(after.ss_sp, before.ss_sp);
            EXPECT_EQ(after.ss_flags & SS_DISABLE, before.ss_flags & SS_DISABLE);
        });
    worker.join();
    EXPECT_EQ(OnlyReport().find("<message>\r\nKITE Manager caused an Access Violation"), 0u);
}

// Copies of this program started by the tests below (KITE_CRASH_CHILD names the case): a guarded
// thread faults in some way, with a log file open for crash reports (KITE_CRASH_CHILD_LOG). The
// copy reaches the exit below only if the guard let the program run on.
class CFaultQueue : public CZEBMessageQueue
{
public:
    // Faults the calling thread while it holds this queue's lock, as a fault inside Post, Get
    // or the cradle's write step would.
    void FaultHoldingLock()
    {
        const CQueueLock lock = LockQueue();
        dbg::ProvokeFault(dbg::EFAULTKIND_ACCESS_VIOLATION);
    }
};

const bool g_bFaultChild = []
{
    const char* pszCase = std::getenv("KITE_CRASH_CHILD");
    const char* pszLog = std::getenv("KITE_CRASH_CHILD_LOG");
    if (!pszCase || !pszLog)
        return false;
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    dbg::SetCrashLogFile(open(pszLog, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    const std::string strCase = pszCase;
    CFaultQueue centre;
    CFaultQueue own;
    std::thread worker(
        [&]
        {
            dbg::CCrashGuard guard(&centre);
            if (strCase == "heap")
                guard.Run([] { dbg::ProvokeFault(dbg::EFAULTKIND_HEAP_CORRUPTION); });
            else if (strCase == "centre-lock")
                guard.Run([&] { centre.FaultHoldingLock(); });
            else if (strCase == "own-lock")
                guard.Run([&] { own.FaultHoldingLock(); });
        });
    worker.join();
    // Running on: both queues must still take messages.
    centre.Post(std::make_unique<CMessage>(ECM_LOG));
    own.Post(std::make_unique<CMessage>(ECM_LOG));
    std::_Exit(3);
}();

// What became of a copy of this program started for one fault case.
struct SChildEnd
{
    bool bEnded = false; // within kPatience
    int nStatus = 0;     // waitpid's
    std::string strError;
    std::string strLog;
};

SChildEnd RunFaultChild(const std::string& strCase)
{
    SChildEnd end;
    char szFolder[] = "/tmp/kite-crash-child-XXXXXX";
    if (mkdtemp(szFolder) == nullptr)
        return end;
    const std::string strLog = std::string(szFolder) + "/crash.log";
    const std::string strErr = std::string(szFolder) + "/stderr.txt";
    const std::string strCaseEnv = "KITE_CRASH_CHILD=" + strCase;
    const std::string strLogEnv = "KITE_CRASH_CHILD_LOG=" + strLog;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, strErr.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char szProgram[] = "/proc/self/exe";
    char szFilter[] = "--gtest_filter=-*";
    char* argv[] = {szProgram, szFilter, nullptr};
    char* envp[] = {const_cast<char*>(strCaseEnv.c_str()), const_cast<char*>(strLogEnv.c_str()),
                    nullptr};
    pid_t nChild = 0;
    const int nSpawn = posix_spawn(&nChild, szProgram, &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    if (nSpawn != 0)
        return end;

    const int nPidFd = static_cast<int>(syscall(SYS_pidfd_open, nChild, 0));
    pollfd ended{nPidFd, POLLIN, 0};
    const int nReady = nPidFd < 0 ? -1 : poll(&ended, 1, static_cast<int>(kPatience / 1ms));
    if (nPidFd >= 0)
        close(nPidFd);
    if (nReady != 1)
        kill(nChild, SIGKILL);
    waitpid(nChild, &end.nStatus, 0);
    end.bEnded = nReady == 1;

    const auto read = [](const std::string& strPath)
    {
        std::ifstream file(strPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    end.strError = read(strErr);
    end.strLog = read(strLog);
    std::filesystem::remove_all(szFolder);
    return end;
}

// Every line in the log is a log line: date, time, text.
void ExpectLogLines(const std::string& strLogged)
{
    std::istringstream lines(strLogged);
    std::string strLine;
    while (std::getline(lines, strLine))
        EXPECT_TRUE(strLine.size() > 11 && strLine[4] == '-' && strLine[10] == ' ' &&
                    strLine.back() == '\r')
            << strLine;
}

// A fault inside the allocator holds its lock: the guard must not build its report with
// allocations after the jump (that waits for ever). The report is written from the handler,
// to standard error and the log, and the process ends by the signal as it would unguarded.
TEST(CrashGuardHeapTest, HeapFaultEndsTheProcessWithAReport)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators check blocks their own way";
#endif
    const SChildEnd end = RunFaultChild("heap");
    ASSERT_TRUE(end.bEnded) << "the faulting program hung";
    ASSERT_TRUE(WIFSIGNALED(end.nStatus)) << "exit status " << WEXITSTATUS(end.nStatus);
    EXPECT_EQ(WTERMSIG(end.nStatus), SIGSEGV);
    for (const std::string* pText : {&end.strError, &end.strLog})
    {
        EXPECT_NE(pText->find("caused an Access Violation (0xc0000005) in module libc.so"),
                  std::string::npos)
            << *pText;
        EXPECT_NE(pText->find("</registers>\r\n"), std::string::npos);
    }
    ExpectLogLines(end.strLog);
}

// A thread that faults while holding a message queue's lock (inside Post or Get, or in the
// cradle's write step) would wait for ever on it: posting its report to the centre needs that
// lock when it is the centre's, and any later Post to its own queue, from any thread, when it is
// its own. The report is written from the handler, to standard error and the log, and the
// process ends by the signal, as after a fault outside the program's code.
TEST(CrashGuardLockTest, FaultHoldingAQueueLockEndsTheProcessWithAReport)
{
    for (const char* pszCase : {"centre-lock", "own-lock"})
    {
        SCOPED_TRACE(pszCase);
        const SChildEnd end = RunFaultChild(pszCase);
        ASSERT_TRUE(end.bEnded) << "the faulting program hung";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // (Under a sanitizer, its own handler, which the guard hands the signal to, ends it.)
        ASSERT_TRUE(WIFSIGNALED(end.nStatus)) << "exit status " << WEXITSTATUS(end.nStatus);
        EXPECT_EQ(WTERMSIG(end.nStatus), SIGSEGV);
#else
        EXPECT_FALSE(WIFEXITED(end.nStatus) && WEXITSTATUS(end.nStatus) == 3);
#endif
        for (const std::string* pText : {&end.strError, &end.strLog})
        {
            EXPECT_NE(pText->find("caused an Access Violation (0xc0000005)"), std::string::npos)
                << *pText;
            EXPECT_NE(pText->find("</registers>\r\n"), std::string::npos);
        }
        ExpectLogLines(end.strLog);
    }
}

// Outside a guard, and for a fault signal sent rather than caused, the process ends as it
// would without the guards.
using CrashGuardDeathTest = CrashGuardTest;

TEST_F(CrashGuardDeathTest, SignalsOutsideTheGuardKeepTheirDefault)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto faultUnguarded = [this]
    {
        std::thread guarded(
            [this]
            {
                dbg::CCrashGuard guard(&m_center); // installs the handlers process-wide
                guard.Run([] {});
            });
        guarded.join();
        std::thread unguarded([] { dbg::ProvokeFault(dbg::EFAULTKIND_ACCESS_VIOLATION); });
        unguarded.join();
    };
    EXPECT_DEATH(faultUnguarded(), "");

    const auto sendToGuarded = [this]
    {
        std::thread guarded(
            [this]
            {
                dbg::CCrashGuard guard(&m_center);
                guard.Run([] { raise(SIGSEGV); });
            });
        guarded.join();
    };
    EXPECT_DEATH(sendToGuarded(), "");
}

} // namespace
