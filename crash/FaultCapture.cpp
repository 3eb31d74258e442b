#include "crash/FaultCapture.h"

#include "crash/DynamicLibrary.h"
#include "crash/StackError.h"
#include "framework/Format.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

namespace dbg
{
namespace
{
// How far below its lowest page a fault still counts as running off the thread's stack (the
// guard gap of the main thread is 1 MiB; a large frame may jump over a smaller one).
constexpr std::uintptr_t kOverflowReach = 1024 * 1024;

using BacktraceFn = _Unwind_Reason_Code (*)(_Unwind_Trace_Fn, void*);
using GetIpInfoFn = _Unwind_Ptr (*)(_Unwind_Context*, int*);

// The unwinder, resolved once by PrepareFaultCapture before any handler can need it. Written
// once under the call_once, read by signal handlers afterwards (lock-free atomics).
std::atomic<BacktraceFn> g_pfnBacktrace{nullptr};
std::atomic<GetIpInfoFn> g_pfnGetIpInfo{nullptr};

struct SWalk
{
    SFrameTrace* pFrames;
    std::uintptr_t nFirst; // address that marks the first frame to keep (0: keep all)
    bool bStarted;
    GetIpInfoFn pfnGetIpInfo;
};

_Unwind_Reason_Code OnFrame(_Unwind_Context* pContext, void* pArg)
{
    SWalk& walk = *static_cast<SWalk*>(pArg);
    int nBeforeInstruction = 0;
    const auto nAddress =
        static_cast<std::uintptr_t>(walk.pfnGetIpInfo(pContext, &nBeforeInstruction));
    if (!walk.bStarted)
    {
        // The frame interrupted by the signal is marked as one whose address is the faulting
        // instruction itself; everything before it is the handler's own.
        if (walk.nFirst != 0 && nBeforeInstruction == 0 && nAddress != walk.nFirst)
            return _URC_NO_REASON;
        walk.bStarted = true;
    }
    SFrameTrace& frames = *walk.pFrames;
    if (nAddress == 0 || frames.nCount == SFrameTrace::kMaxFrames)
        return _URC_END_OF_STACK;
    frames.nAddresses[frames.nCount++] = nAddress;
    return _URC_NO_REASON;
}

void Walk(SFrameTrace& frames, std::uintptr_t nFirst)
{
    frames.nCount = 0;
    const BacktraceFn pfnBacktrace = g_pfnBacktrace.load(std::memory_order_acquire);
    const GetIpInfoFn pfnGetIpInfo = g_pfnGetIpInfo.load(std::memory_order_acquire);
    if (!pfnBacktrace || !pfnGetIpInfo)
        return;
    SWalk walk{&frames, nFirst, false, pfnGetIpInfo};
    pfnBacktrace(&OnFrame, &walk);
}

std::size_t CopyThroughPipe(unsigned char* pDestination, std::uintptr_t nAddress,
                            std::size_t nBytes)
{
    // write() reports memory it cannot read with EFAULT instead of faulting.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return 0;
    constexpr std::size_t kPage = 4096;
    std::size_t nDone = 0;
    while (nDone < nBytes)
    {
        const std::uintptr_t nFrom = nAddress + nDone;
        const std::size_t nChunk = std::min(nBytes - nDone, kPage - nFrom % kPage);
        const ssize_t nWritten = write(fds[1], reinterpret_cast<const void*>(nFrom), nChunk);
        if (nWritten <= 0)
            break;
        const ssize_t nRead = read(fds[0], pDestination + nDone, static_cast<size_t>(nWritten));
        if (nRead != nWritten)
            break;
        nDone += static_cast<std::size_t>(nRead);
        if (static_cast<std::size_t>(nWritten) < nChunk)
            break;
    }
    close(fds[0]);
    close(fds[1]);
    return nDone;
}
} // namespace

SStackBounds CurrentStackBounds()
{
    SStackBounds bounds;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return bounds;
    void* pLow = nullptr;
    std::size_t nSize = 0;
    if (pthread_attr_getstack(&attr, &pLow, &nSize) == 0)
    {
        bounds.nLow = reinterpret_cast<std::uintptr_t>(pLow);
        bounds.nBase = bounds.nLow + nSize;
    }
    pthread_attr_destroy(&attr);
    return bounds;
}

std::uint32_t ExceptionCodeOfSignal(int nSignal, int nSignalCode, std::uintptr_t nFaultAddress,
                                    std::uintptr_t nStackPointer, const SStackBounds& bounds)
{
    switch (nSignal)
    {
    case SIGSEGV:
    {
        if (bounds.nBase != 0)
        {
            const std::uintptr_t nReachLow =
                bounds.nLow > kOverflowReach ? bounds.nLow - kOverflowReach : 0;
            // The fault lies in the gap below the stack (or its lowest page, where the guard
            // page sits when the system counts it in), or the stack pointer itself left it.
            const bool bAddressBelow =
                nFaultAddress >= nReachLow && nFaultAddress < bounds.nLow + 4096;
            const bool bPointerBelow = nStackPointer >= nReachLow && nStackPointer < bounds.nLow;
            if (bAddressBelow || bPointerBelow)
                return EXC_STACK_OVERFLOW;
        }
        return EXC_ACCESS_VIOLATION;
    }
    case SIGBUS:
        return nSignalCode == BUS_ADRALN ? EXC_DATATYPE_MISALIGNMENT : EXC_IN_PAGE_ERROR;
    case SIGILL:
        return nSignalCode == ILL_PRVOPC || nSignalCode == ILL_PRVREG ? EXC_PRIVILEGED_INSTRUCTION
                                                                      : EXC_ILLEGAL_INSTRUCTION;
    case SIGTRAP:
        return EXC_BREAKPOINT;
    case SIGFPE:
        switch (nSignalCode)
        {
        case FPE_INTDIV:
            return EXC_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF:
            return EXC_INT_OVERFLOW;
        case FPE_FLTDIV:
            return EXC_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF:
            return EXC_FLT_OVERFLOW;
        case FPE_FLTUND:
            return EXC_FLT_UNDERFLOW;
        case FPE_FLTRES:
            return EXC_FLT_INEXACT_RESULT;
        case FPE_FLTSUB:
            return EXC_ARRAY_BOUNDS_EXCEEDED;
        default: // FPE_FLTINV and the processor's unnamed floating-point faults
            return EXC_FLT_INVALID_OPERATION;
        }
    default:
        return 0;
    }
}

void FillContext(SContext& context, const void* pUContext)
{
    context = SContext{};
    const auto* pContext = static_cast<const ucontext_t*>(pUContext);
    if (!pContext)
        return;
    const mcontext_t& machine = pContext->uc_mcontext;
#if defined(__x86_64__)
    const auto reg = [&](int nIndex) { return static_cast<std::uint64_t>(machine.gregs[nIndex]); };
    context.nDi = reg(REG_RDI);
    context.nSi = reg(REG_RSI);
    context.nAx = reg(REG_RAX);
    context.nBx = reg(REG_RBX);
    context.nCx = reg(REG_RCX);
    context.nDx = reg(REG_RDX);
    context.nIp = reg(REG_RIP);
    context.nBp = reg(REG_RBP);
    // cs, gs, fs and (since Linux 4.6) ss, 16 bits each.
    context.nSegCs = reg(REG_CSGSFS) & 0xFFFF;
    context.nSegSs = (reg(REG_CSGSFS) >> 48) & 0xFFFF;
    context.nFlags = reg(REG_EFL);
    context.nSp = reg(REG_RSP);
#elif defined(__i386__)
    const auto reg = [&](int nIndex) { return static_cast<std::uint32_t>(machine.gregs[nIndex]); };
    context.nDi = reg(REG_EDI);
    context.nSi = reg(REG_ESI);
    context.nAx = reg(REG_EAX);
    context.nBx = reg(REG_EBX);
    context.nCx = reg(REG_ECX);
    context.nDx = reg(REG_EDX);
    context.nIp = reg(REG_EIP);
    context.nBp = reg(REG_EBP);
    context.nSegCs = reg(REG_CS) & 0xFFFF;
    context.nFlags = reg(REG_EFL);
    context.nSp = reg(REG_UESP);
    context.nSegSs = reg(REG_SS) & 0xFFFF;
#elif defined(__aarch64__)
    context.nDi = machine.regs[0];
    context.nSi = machine.regs[1];
    context.nAx = machine.regs[2];
    context.nBx = machine.regs[3];
    context.nCx = machine.regs[4];
    context.nDx = machine.regs[5];
    context.nIp = machine.pc;
    context.nBp = machine.regs[29];
    context.nFlags = machine.pstate;
    context.nSp = machine.sp;
#else
    (void)machine;
#endif
}

std::size_t SafeCopy(void* pDestination, std::uintptr_t nAddress, std::size_t nBytes)
{
    if (nBytes == 0)
        return 0;
    const int nSavedErrno = errno;
    iovec local{pDestination, nBytes};
    iovec remote{reinterpret_cast<void*>(nAddress), nBytes};
    const ssize_t nRead = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    std::size_t nCopied = 0;
    if (nRead >= 0)
        nCopied = static_cast<std::size_t>(nRead);
    else if (errno != EFAULT) // not allowed here (a sandbox): fall back to a pipe
        nCopied = CopyThroughPipe(static_cast<unsigned char*>(pDestination), nAddress, nBytes);
    errno = nSavedErrno;
    return nCopied;
}

void CaptureStack(SStackSnapshot& stack, std::uintptr_t nStackPointer, const SStackBounds& bounds)
{
    stack.nAddress = nStackPointer;
    stack.nBytes = 0;
    stack.bFaulted = false;
    const std::uintptr_t nReachLow =
        bounds.nLow > kOverflowReach ? bounds.nLow - kOverflowReach : 0;
    std::size_t nWanted = SStackSnapshot::kMaxBytes;
    if (bounds.nBase != 0 && nStackPointer >= nReachLow && nStackPointer <= bounds.nBase)
        nWanted = std::min<std::uintptr_t>(nWanted, bounds.nBase - nStackPointer);
    if (nStackPointer > UINTPTR_MAX - nWanted)
        nWanted = UINTPTR_MAX - nStackPointer;
    nWanted &= ~std::size_t{3}; // whole words only
    const std::size_t nCopied = SafeCopy(stack.bytes, nStackPointer, nWanted);
    stack.nBytes = nCopied & ~std::size_t{3};
    stack.bFaulted = nCopied < nWanted;
}

bool PrepareFaultCapture()
{
    static std::once_flag s_once;
    std::call_once(s_once,
                   []
                   {
                       // The unwinder of the C++ run-time, loaded by every C++ program already;
                       // resolving it here keeps loading (not safe in a signal handler) out of the
                       // fault path.
                       static std::unique_ptr<dynamic_library> s_pUnwinder;
                       try
                       {
                           s_pUnwinder = std::make_unique<dynamic_library>("libgcc_s.so.1");
                           const auto pfnBacktrace =
                               s_pUnwinder->function<BacktraceFn>("_Unwind_Backtrace");
                           const auto pfnGetIpInfo =
                               s_pUnwinder->function<GetIpInfoFn>("_Unwind_GetIPInfo");
                           g_pfnGetIpInfo.store(pfnGetIpInfo, std::memory_order_release);
                           g_pfnBacktrace.store(pfnBacktrace, std::memory_order_release);
                           // A first walk touches the unwinder's lazily built tables here rather
                           // than in a handler.
                           SFrameTrace warmUp;
                           Walk(warmUp, 0);
                       }
                       catch (const stack_error& error)
                       {
                           ReportError("Crash reports will list no call frames: %s", error.what());
                       }
                   });
    return g_pfnBacktrace.load(std::memory_order_acquire) != nullptr;
}

void CaptureFrames(SFrameTrace& frames, std::uintptr_t nFaultAddress)
{
    Walk(frames, nFaultAddress);
    if (frames.nCount == 0 && g_pfnBacktrace.load(std::memory_order_acquire))
    {
        // The walk never reached the interrupted frame: keep the fault address alone.
        frames.nAddresses[0] = nFaultAddress;
        frames.nCount = 1;
    }
    else if (frames.nCount > 0)
        frames.nAddresses[0] = nFaultAddress;
}

__attribute__((noinline)) void CaptureCurrentThread(SExceptionInfo& info, std::uint32_t nCode,
                                                    const SStackBounds& bounds)
{
    info.nCode = nCode;
    ucontext_t current;
    std::memset(&current, 0, sizeof current);
    getcontext(&current);
    FillContext(info.context, &current);
#if defined(__x86_64__)
    // getcontext leaves the segment registers and the flags out.
    std::uint16_t nCs = 0;
    std::uint16_t nSs = 0;
    asm volatile("mov %%cs, %0\n\tmov %%ss, %1" : "=r"(nCs), "=r"(nSs));
    info.context.nSegCs = nCs;
    info.context.nSegSs = nSs;
    info.context.nFlags = __builtin_ia32_readeflags_u64();
#endif
    // The first frame of this walk is this function: the report skips it, as it skips the
    // faulting frame of a signal.
    Walk(info.frames, 0);
    CaptureStack(info.stack, static_cast<std::uintptr_t>(info.context.nSp), bounds);
}

} // namespace dbg
