#pragma once

#include <cstddef>
#include <cstdint>

namespace dbg
{

// Exception codes of the crash report (the numbers its readers know).
enum EExceptionCode : std::uint32_t
{
    EXC_CONTROL_C = 0x40010005,
    EXC_CONTROL_BREAK = 0x40010008,
    EXC_DATATYPE_MISALIGNMENT = 0x80000002,
    EXC_BREAKPOINT = 0x80000003,
    EXC_ACCESS_VIOLATION = 0xC0000005,
    EXC_IN_PAGE_ERROR = 0xC0000006,
    EXC_NO_MEMORY = 0xC0000017,
    EXC_ILLEGAL_INSTRUCTION = 0xC000001D,
    EXC_NONCONTINUABLE = 0xC0000025,
    EXC_INVALID_DISPOSITION = 0xC0000026,
    EXC_ARRAY_BOUNDS_EXCEEDED = 0xC000008C,
    EXC_FLT_DENORMAL_OPERAND = 0xC000008D,
    EXC_FLT_DIVIDE_BY_ZERO = 0xC000008E,
    EXC_FLT_INEXACT_RESULT = 0xC000008F,
    EXC_FLT_INVALID_OPERATION = 0xC0000090,
    EXC_FLT_OVERFLOW = 0xC0000091,
    EXC_FLT_STACK_CHECK = 0xC0000092,
    EXC_FLT_UNDERFLOW = 0xC0000093,
    EXC_INT_DIVIDE_BY_ZERO = 0xC0000094,
    EXC_INT_OVERFLOW = 0xC0000095,
    EXC_PRIVILEGED_INSTRUCTION = 0xC0000096,
    EXC_STACK_OVERFLOW = 0xC00000FD,
    EXC_DLL_INIT_FAILED = 0xC0000142,
    EXC_CPP_EXCEPTION = 0xE06D7363,
};

// The registers of the faulting thread that the report shows, at full width. On x86-64 the
// fields hold RDI, RSI, ...; on other processors the closest equivalents (program counter,
// stack pointer, frame pointer, first argument registers).
struct SContext
{
    std::uint64_t nDi = 0;
    std::uint64_t nSi = 0;
    std::uint64_t nAx = 0;
    std::uint64_t nBx = 0;
    std::uint64_t nCx = 0;
    std::uint64_t nDx = 0;
    std::uint64_t nIp = 0;
    std::uint64_t nBp = 0;
    std::uint64_t nSegCs = 0;
    std::uint64_t nFlags = 0;
    std::uint64_t nSp = 0;
    std::uint64_t nSegSs = 0;
};

// A copy of the failing thread's stack from its stack pointer upwards, taken before the stack
// is reused. Words are dumped from this copy, so the dump shows the stack as it was at the
// fault even though the report is written after the guard has taken over.
struct SStackSnapshot
{
    static constexpr std::size_t kMaxBytes = 12288;

    std::uintptr_t nAddress = 0; // address of the first byte copied (the stack pointer)
    std::size_t nBytes = 0;      // bytes copied
    bool bFaulted = false;       // reading stopped at memory that could not be read
    unsigned char bytes[kMaxBytes] = {};
};

// Code addresses of the failing thread's call chain, innermost first: the first entry is the
// faulting frame itself.
struct SFrameTrace
{
    static constexpr std::size_t kMaxFrames = 64;

    std::uintptr_t nAddresses[kMaxFrames] = {};
    std::size_t nCount = 0;
};

// Everything the report needs about one fault, captured on the failing thread.
struct SExceptionInfo
{
    std::uint32_t nCode = 0;
    SContext context;
    SStackSnapshot stack;
    SFrameTrace frames;
    // A C++ exception's type (demangled) and what(); empty for signals and unknown types.
    char szType[256] = {};
    char szWhat[1024] = {};
};

} // namespace dbg
