#include "crash/CrashGuard.h"

#include "crash/CrashReport.h"
#include "crash/RawReport.h"
#include "framework/Package.h"
#include "messaging/QueueLock.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <dlfcn.h>
#include <exception>
#include <link.h>
#include <mutex>
#include <sys/mman.h>
#include <typeinfo>
#include <unistd.h>

namespace dbg
{
namespace
{
// The synchronous fault signals the guard turns into crash reports.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
constexpr std::size_t kSignalCount = std::size(kFaultSignals);

// Room for the handler: the unwinder and, in sanitizer builds, their interceptors.
constexpr std::size_t kAltStackBytes = 256 * 1024;

// The guard whose loop runs on this thread, read by the signal handler. Initial-exec TLS:
// reading it is a plain load from the thread pointer, safe in a handler.
thread_local std::atomic<CCrashGuard*> t_pGuard __attribute__((tls_model("initial-exec"))){nullptr};

// What each signal did before the guard's handler was installed, for threads without a guard.
// Written under g_installLock in normal context, read by the handler.
struct sigaction g_previous[kSignalCount];
std::mutex g_installLock; //!< guards g_previous and the installation of the handlers

// The executable segments of the program file itself: the program's own code (its libraries
// are linked in statically), and of its own modules. Filled in normal context (appended under
// g_ownCodeLock, then published by the count), read by the handler.
struct SCodeRange
{
    std::uintptr_t nLow;
    std::uintptr_t nHigh;
};
constexpr std::size_t kMaxCodeRanges = 8;
SCodeRange g_ownCode[kMaxCodeRanges];
std::atomic<std::size_t> g_nOwnCodeRanges{0};
std::mutex g_ownCodeLock;

// Appends the executable segments of one loaded object to g_ownCode[nCount...].
void AppendCode(const dl_phdr_info& info, std::size_t& nCount)
{
    for (ElfW(Half) i = 0; i < info.dlpi_phnum && nCount < kMaxCodeRanges; ++i)
    {
        const ElfW(Phdr)& header = info.dlpi_phdr[i];
        if (header.p_type != PT_LOAD || !(header.p_flags & PF_X))
            continue;
        const std::uintptr_t nLow = info.dlpi_addr + header.p_vaddr;
        g_ownCode[nCount++] = {nLow, nLow + header.p_memsz};
    }
}

int CollectOwnCode(dl_phdr_info* pInfo, std::size_t, void* pCount)
{
    AppendCode(*pInfo, *static_cast<std::size_t*>(pCount));
    return 1; // the first object listed is the program itself
}

void FindOwnCode()
{
    static std::once_flag s_once;
    std::call_once(s_once,
                   []
                   {
                       std::lock_guard lock(g_ownCodeLock);
                       std::size_t nCount = 0;
                       dl_iterate_phdr(&CollectOwnCode, &nCount);
                       g_nOwnCodeRanges.store(nCount, std::memory_order_release);
                   });
}

// The executable segments of the loaded object whose load address is *pBase (dladdr's).
int CollectModuleCode(dl_phdr_info* pInfo, std::size_t, void* pBase)
{
    if (reinterpret_cast<void*>(pInfo->dlpi_addr) != *static_cast<void**>(pBase))
        return 0;
    std::size_t nCount = g_nOwnCodeRanges.load(std::memory_order_relaxed);
    AppendCode(*pInfo, nCount);
    g_nOwnCodeRanges.store(nCount, std::memory_order_release);
    return 1;
}

// Whether an instruction lies in the program's own code. Unknown ranges count as own, which
// keeps the guard's report-and-run-on behaviour.
bool IsOwnCode(std::uintptr_t nAddress)
{
    const std::size_t nCount = g_nOwnCodeRanges.load(std::memory_order_acquire);
    if (nCount == 0)
        return true;
    for (std::size_t i = 0; i < nCount; ++i)
        if (nAddress >= g_ownCode[i].nLow && nAddress < g_ownCode[i].nHigh)
            return true;
    return false;
}

std::uintptr_t InstructionPointer(const void* pUContext)
{
    SContext context;
    FillContext(context, pUContext);
    return static_cast<std::uintptr_t>(context.nIp);
}

// The names of the exception being handled: its type, demangled, and what() when it is a
// standard exception. Called inside a catch handler.
void NameCurrentException(SExceptionInfo& info)
{
    info.szType[0] = '\0';
    info.szWhat[0] = '\0';
    const std::type_info* pType = abi::__cxa_current_exception_type();
    if (!pType)
        return;
    int nStatus = 0;
    char* pszDemangled = abi::__cxa_demangle(pType->name(), nullptr, nullptr, &nStatus);
    const char* pszType = nStatus == 0 && pszDemangled ? pszDemangled : pType->name();
    std::strncpy(info.szType, pszType, sizeof info.szType - 1);
    info.szType[sizeof info.szType - 1] = '\0';
    std::free(pszDemangled);
    try
    {
        throw;
    }
    catch (const std::exception& exception)
    {
        std::strncpy(info.szWhat, exception.what(), sizeof info.szWhat - 1);
        info.szWhat[sizeof info.szWhat - 1] = '\0';
    }
    catch (...)
    {
    }
}

std::size_t SignalIndex(int nSignal)
{
    for (std::size_t i = 0; i < kSignalCount; ++i)
        if (kFaultSignals[i] == nSignal)
            return i;
    return kSignalCount;
}

// Hands a signal that is not the guard's to whatever handled it before. For the default
// action the disposition goes back to the default: a fault then repeats when the instruction
// runs again and ends the process with its core dump; a breakpoint or a signal sent by
// someone else is raised again.
void ForwardSignal(int nSignal, siginfo_t* pInfo, void* pUContext)
{
    const std::size_t nIndex = SignalIndex(nSignal);
    if (nIndex == kSignalCount)
        return;
    const struct sigaction& previous = g_previous[nIndex];
    const bool bSent = !pInfo || pInfo->si_code <= 0;
    if (previous.sa_flags & SA_SIGINFO)
    {
        if (previous.sa_sigaction)
        {
            previous.sa_sigaction(nSignal, pInfo, pUContext);
            return;
        }
    }
    else if (previous.sa_handler == SIG_IGN)
    {
        if (bSent)
            return;
        // A processor fault cannot be ignored: the kernel would end the process anyway.
    }
    else if (previous.sa_handler != SIG_DFL)
    {
        previous.sa_handler(nSignal);
        return;
    }
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(nSignal, &defaultAction, nullptr);
    if (bSent || nSignal == SIGTRAP)
        raise(nSignal);
}

void OnFaultSignal(int nSignal, siginfo_t* pInfo, void* pUContext)
{
    CCrashGuard* pGuard = t_pGuard.load(std::memory_order_relaxed);
    // Only a fault of the thread's own instruction is the guard's: a signal sent with kill()
    // or raise() (si_code <= 0) keeps its previous behaviour, also on a guarded thread.
    if (!pGuard || !pInfo || pInfo->si_code <= 0)
    {
        ForwardSignal(nSignal, pInfo, pUContext);
        return;
    }
    // A fault outside the program's own code may hold any lock of the code it is in (the
    // allocator's, a library's), and one inside it may hold a message queue's lock, which
    // posting the report or any later post to that queue would wait for: the report is written
    // from here, and the process ends as it would without the guard.
    if (!IsOwnCode(InstructionPointer(pUContext)) || CQueueLock::IsHeldByThisThread() ||
        pGuard->IsEndingProcess())
    {
        pGuard->OnForeignFault(nSignal, *pInfo, pUContext);
        ForwardSignal(nSignal, pInfo, pUContext);
        return;
    }
    pGuard->OnFault(nSignal, *pInfo, pUContext);
}

// Puts the guard's handler on every fault signal, remembering what was there. Called by every
// guard, so that a handler installed later by someone else (a sanitizer, a library) does not
// silently switch the guards off.
void InstallHandlers()
{
    std::lock_guard lock(g_installLock);
    for (std::size_t i = 0; i < kSignalCount; ++i)
    {
        struct sigaction current = {};
        if (sigaction(kFaultSignals[i], nullptr, &current) != 0)
            continue;
        if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == &OnFaultSignal)
            continue;
        g_previous[i] = current;
        struct sigaction action = {};
        action.sa_sigaction = &OnFaultSignal;
        // On the alternate stack (a stack overflow leaves no room on the thread's own);
        // SA_NODEFER lets a second fault inside the handler reach it instead of killing the
        // process, so the guard can still jump back with what it has.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(kFaultSignals[i], &action, nullptr);
    }
}
} // namespace

// The guarded thread's alternate signal stack: a private mapping with an inaccessible lowest
// page, so that a handler running out of room faults instead of overwriting memory. The
// previous alternate stack of the thread is restored when the guard ends.
struct CCrashGuard::CAltStack
{
    CAltStack()
    {
        const std::size_t nPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const long nMinimum = sysconf(_SC_MINSIGSTKSZ);
        m_nBytes = std::max(kAltStackBytes, static_cast<std::size_t>(nMinimum > 0 ? nMinimum : 0));
        m_nBytes = (m_nBytes + nPage - 1) / nPage * nPage + nPage;
        void* pMemory =
            mmap(nullptr, m_nBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pMemory == MAP_FAILED)
            return;
        m_pMemory = pMemory;
        mprotect(m_pMemory, nPage, PROT_NONE);
        stack_t stack = {};
        stack.ss_sp = static_cast<char*>(m_pMemory) + nPage;
        stack.ss_size = m_nBytes - nPage;
        m_bInstalled = sigaltstack(&stack, &m_previous) == 0;
    }

    ~CAltStack()
    {
        if (m_bInstalled)
        {
            // The thread's earlier stack (disabled when it had none).
            if (m_previous.ss_flags & SS_DISABLE)
            {
                stack_t disable = {};
                disable.ss_flags = SS_DISABLE;
                sigaltstack(&disable, nullptr);
            }
            else
                sigaltstack(&m_previous, nullptr);
        }
        if (m_pMemory)
            munmap(m_pMemory, m_nBytes);
    }

    CAltStack(const CAltStack&) = delete;
    CAltStack& operator=(const CAltStack&) = delete;

    void* m_pMemory = nullptr;
    std::size_t m_nBytes = 0;
    stack_t m_previous = {};
    bool m_bInstalled = false;
};

void CCrashGuard::AddOwnCode(const void* pAddress)
{
    FindOwnCode(); // the program's own ranges come first
    Dl_info module = {};
    if (dladdr(pAddress, &module) == 0 || module.dli_fbase == nullptr)
        return;
    std::lock_guard lock(g_ownCodeLock);
    dl_iterate_phdr(&CollectModuleCode, &module.dli_fbase);
}

CCrashGuard::CCrashGuard(CZEBMessageQueue* pCenter)
    : m_pCenter(pCenter), m_pInfo(std::make_unique<SExceptionInfo>()),
      m_bounds(CurrentStackBounds())
{
    PrepareFaultCapture();
    FindOwnCode();
    const std::time_t nNow = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&nNow, &local))
        SetCrashZoneOffset(local.tm_gmtoff);
    // An enclosing guard of this thread keeps its alternate stack; this one adds none.
    if (!t_pGuard.load(std::memory_order_relaxed))
        m_pAltStack = std::make_unique<CAltStack>();
    InstallHandlers();
}

CCrashGuard::~CCrashGuard() = default;

bool CCrashGuard::RunLoop(void (*pfnLoop)(void*), void* pLoop)
{
    CCrashGuard* const pOuter = t_pGuard.load(std::memory_order_relaxed);
    m_nPhase.store(EPHASE_ARMED);
    // Saves the signal mask too, so the jump back from the handler restores it.
    if (sigsetjmp(m_jump, 1) == 0)
    {
        t_pGuard.store(this);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        try
        {
            pfnLoop(pLoop);
            t_pGuard.store(pOuter);
            return true;
        }
        catch (abi::__forced_unwind&)
        {
            t_pGuard.store(pOuter); // thread cancellation is no crash: let it finish
            throw;
        }
        catch (...)
        {
            t_pGuard.store(pOuter);
            CaptureCurrentThread(*m_pInfo, EXC_CPP_EXCEPTION, m_bounds);
            NameCurrentException(*m_pInfo);
        }
    }
    else
    {
        // Back from the handler, on the thread's own stack again, signal mask restored. The
        // faulting frames are gone; their stack and call chain were copied before the jump.
        t_pGuard.store(pOuter);
    }
    m_nLastCode = m_pInfo->nCode;
    report_exception(m_pCenter, *m_pInfo);
    return false;
}

void CCrashGuard::CaptureFault(int nSignal, const siginfo_t& info, const void* pUContext)
{
    // Async-signal-safe: fills the buffers made by the constructor, allocates nothing.
    SExceptionInfo& exception = *m_pInfo;
    exception.szType[0] = '\0';
    exception.szWhat[0] = '\0';
    exception.frames.nCount = 0;
    FillContext(exception.context, pUContext);
    const auto nStackPointer = static_cast<std::uintptr_t>(exception.context.nSp);
    exception.nCode =
        ExceptionCodeOfSignal(nSignal, info.si_code, reinterpret_cast<std::uintptr_t>(info.si_addr),
                              nStackPointer, m_bounds);
    CaptureStack(exception.stack, nStackPointer, m_bounds);
    CaptureFrames(exception.frames, static_cast<std::uintptr_t>(exception.context.nIp));
}

void CCrashGuard::OnFault(int nSignal, const siginfo_t& info, const void* pUContext)
{
    // Async-signal-safe from here to the jump: registers, a system-call copy of the stack,
    // and the unwinder prepared by the constructor. No allocation, no lock, no formatting.
    if (m_nPhase.exchange(EPHASE_CAPTURING) == EPHASE_CAPTURING)
        siglongjmp(m_jump, 1); // faulted while capturing: report what was copied so far
    CaptureFault(nSignal, info, pUContext);
    siglongjmp(m_jump, 1);
}

void CCrashGuard::OnForeignFault(int nSignal, const siginfo_t& info, const void* pUContext)
{
    // A fault while writing (SA_NODEFER lets it in) finds the phase set and ends the process
    // with what was written so far.
    if (m_nPhase.exchange(EPHASE_ENDING) == EPHASE_ENDING)
        return;
    CaptureFault(nSignal, info, pUContext);
    m_nLastCode = m_pInfo->nCode;
    WriteRawReport(*m_pInfo, g_pPackage ? g_pPackage->GetProductName() : nullptr);
}

} // namespace dbg
