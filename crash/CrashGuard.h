#pragma once

#include "crash/ExceptionInfo.h"
#include "crash/FaultCapture.h"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

class CZEBMessageQueue;

namespace dbg
{

// The guard around a message thread's loop. A processor fault on the guarded thread (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP raised by the thread's own instruction, stack overflow
// included) or a C++ exception escaping the loop ends the loop: the guard writes a crash report
// (crash/CrashReport.h), posts it to the communication centre line by line as log texts (code
// 1, ECM_LOG), writes it to standard error (which keeps it when the centre's own loop is the
// one that died) and returns false, so the thread finishes as after a normal stop while the
// rest of the program keeps running. A fault whose instruction lies outside the program's own
// code (the C library, the USB libraries, the toolkit) may hold a lock of that code, the
// allocator's included: its report is written from the signal handler with fixed buffers and
// write(2) only, to standard error and the open daily log (crash/RawReport.h), and then the
// signal takes its previous course (by default the process ends with a core dump). So does a
// fault on a thread that holds a message queue's lock (messaging/QueueLock.h): posting the
// report, or any later post to that queue, would wait for that lock for ever. The same
// signals on threads that are not inside a guard, and such
// signals sent by another process or thread, keep the behaviour they had before (by default
// the process ends with a core dump).
//
// Use, in the Run override of a message thread:
//
//     void CD2XXCom::Run()
//     {
//         CCrashGuard guard(m_pCenter); // the centre's queue; the centre passes itself
//         if (!guard.Run([this] { PollLoop(); }))
//             Stop(); // the loop died: posts to this thread are destroyed from now on
//     }
//
// For the default loop the callable is [this] { CZEBMessageThread::Run(); }. Calling Stop() from
// the worker after a crash only clears the running flag (the controller still joins the thread
// at its next Start, Stop or destruction); without it, messages posted to the dead loop would
// pile up in its queue.
//
// What the loop must know: a fault abandons the loop's frames without running their
// destructors (heap objects they own leak, and a lock they hold stays locked: a fault while a
// queue's lock is held ends the process, see above; hold no other lock around work that may
// fault). A C++ exception unwinds them normally.
//
// Thread contract: a guard is constructed, run and destroyed on the thread whose loop it
// guards; it is not shared. The constructor gives the thread an alternate signal stack (so that
// a stack overflow can be reported) and installs the process-wide fault handlers (once, and
// again if someone replaced them since). While Run executes, a thread-local pointer names the
// guard; the signal handler reads only that pointer and the guard's preallocated capture
// buffers. The report is built and posted on the same thread after the jump back into Run.
// Guards nest: an inner guard takes over while its loop runs.
class CCrashGuard
{
public:
    // pCenter receives the report (may be null: standard error only). It must outlive Run.
    explicit CCrashGuard(CZEBMessageQueue* pCenter);
    ~CCrashGuard();

    CCrashGuard(const CCrashGuard&) = delete;
    CCrashGuard& operator=(const CCrashGuard&) = delete;

    // Runs loop() inside the guard. True when it returned by itself; false when a fault or an
    // escaping exception ended it and the report was posted.
    template <typename TLoop>
    bool Run(TLoop&& loop)
    {
        using TCallable = std::remove_reference_t<TLoop>;
        return RunLoop([](void* pLoop) { (*static_cast<TCallable*>(pLoop))(); },
                       const_cast<void*>(static_cast<const void*>(std::addressof(loop))));
    }

    // Counts the code of the loaded module that holds pAddress as the program's own, as if it
    // were linked in: a fault there is reported and ends only the loop. For the program's own
    // modules (loaded with dlopen), while they stay loaded.
    static void AddOwnCode(const void* pAddress);

    // The exception code of the last fault this guard reported; 0 when none.
    std::uint32_t GetLastCode() const { return m_nLastCode; }

    // The signal handler's entry into the guard of the faulting thread. Does not return.
    [[noreturn]] void OnFault(int nSignal, const siginfo_t& info, const void* pUContext);
    // The handler's entry for a fault outside the program's own code: writes the report from
    // the handler (crash/RawReport.h) and returns; the caller then ends the process.
    void OnForeignFault(int nSignal, const siginfo_t& info, const void* pUContext);
    // True once a foreign fault is being reported: any further fault ends the process.
    bool IsEndingProcess() const { return m_nPhase.load() == EPHASE_ENDING; }

private:
    // Phases of the guard as seen by the signal handler.
    enum EPhase : int
    {
        EPHASE_ARMED = 0,     // running the loop
        EPHASE_CAPTURING = 1, // the handler is copying the fault: a second fault jumps at once
        EPHASE_ENDING = 2,    // a foreign fault is being reported: the process ends after it
    };

    // Copies the fault's code, registers, stack and call chain into m_pInfo, in the handler.
    void CaptureFault(int nSignal, const siginfo_t& info, const void* pUContext);

    struct CAltStack;

    bool RunLoop(void (*pfnLoop)(void*), void* pLoop);

    CZEBMessageQueue* m_pCenter;
    std::unique_ptr<SExceptionInfo> m_pInfo; // filled by the handler, read after the jump
    std::unique_ptr<CAltStack> m_pAltStack;  // this thread's signal stack while the guard lives
    SStackBounds m_bounds;                   // the guarded thread's stack
    sigjmp_buf m_jump;                       // the way back from the handler into RunLoop
    std::atomic<int> m_nPhase{EPHASE_ARMED};
    std::uint32_t m_nLastCode = 0;
};

} // namespace dbg
