#pragma once

#include "crash/ExceptionInfo.h"

#include <cstddef>
#include <cstdint>

// Capturing a fault on the failing thread. Everything here but PrepareFaultCapture and
// CaptureCurrentThread is async-signal-safe: it runs inside the fault signal handler, on the
// thread's alternate signal stack, and only reads registers, copies memory through system
// calls that report unreadable memory instead of faulting, and walks the stack with the
// unwinder prepared beforehand.
namespace dbg
{

// The bounds of the calling thread's stack: [nLow, nBase), the stack growing down from nBase.
struct SStackBounds
{
    std::uintptr_t nLow = 0;
    std::uintptr_t nBase = 0;
};

// Bounds of the calling thread's stack; zero bounds when the system cannot tell.
SStackBounds CurrentStackBounds();

// The exception code of a fault signal: signal number, si_code, fault address and the stack
// bounds of the faulting thread (to tell a stack overflow from other access violations).
std::uint32_t ExceptionCodeOfSignal(int nSignal, int nSignalCode, std::uintptr_t nFaultAddress,
                                    std::uintptr_t nStackPointer, const SStackBounds& bounds);

// The registers of a signal's ucontext_t.
void FillContext(SContext& context, const void* pUContext);

// Copies up to SStackSnapshot::kMaxBytes of memory from nStackPointer up to nBase (or, when
// the stack pointer lies outside [nLow, nBase), the full size), whole 4-byte words only.
// Memory that cannot be read ends the copy and marks the snapshot as faulted.
void CaptureStack(SStackSnapshot& stack, std::uintptr_t nStackPointer, const SStackBounds& bounds);

// Copies up to nBytes from nAddress without ever faulting; returns the bytes copied (the
// readable prefix).
std::size_t SafeCopy(void* pDestination, std::uintptr_t nAddress, std::size_t nBytes);

// Resolves the unwinder once (normal context; never from a signal handler). Returns false
// when it is missing: walks then yield no frames.
bool PrepareFaultCapture();

// The call chain seen from a signal handler, starting with the interrupted frame (whose
// address is nFaultAddress). Empty when the unwinder is missing.
void CaptureFrames(SFrameTrace& frames, std::uintptr_t nFaultAddress);

// Fills info for a fault that is no signal (a C++ exception that escaped a loop): the
// registers, stack and call chain of the caller.
void CaptureCurrentThread(SExceptionInfo& info, std::uint32_t nCode, const SStackBounds& bounds);

} // namespace dbg
