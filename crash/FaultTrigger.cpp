#include "crash/FaultTrigger.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace dbg
{
namespace
{
constexpr int kTargets = 3;
constexpr int kDisarmed = -1;

// Per target: the armed fault kind, or kDisarmed. Test builds only.
std::atomic<int> g_nArmed[kTargets] = {kDisarmed, kDisarmed, kDisarmed};

// An address no mapping covers, hidden from the optimiser.
volatile std::uintptr_t g_nBadAddress = 1;

__attribute__((noinline)) void ReadBadAddress()
{
    const char c = *reinterpret_cast<volatile const char*>(g_nBadAddress);
    (void)c;
}

// The sanitizers' own division check would report first; the fault is the point here.
__attribute__((noinline, no_sanitize("undefined"))) void DivideByZero()
{
    volatile int nNumerator = 1;
    volatile int nDenominator = 0;
    volatile int nQuotient = nNumerator / nDenominator;
    (void)nQuotient;
}

__attribute__((noinline)) void Breakpoint()
{
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("int3");
#elif defined(__aarch64__)
    asm volatile("brk #0");
#else
    raise(SIGTRAP);
#endif
}

__attribute__((noinline)) void ReadPastEndOfFile()
{
    // One page mapped over an empty file: reading it is a bus error.
    const int fd = memfd_create("kite-fault", MFD_CLOEXEC);
    if (fd < 0)
        return;
    void* pPage = mmap(nullptr, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), PROT_READ,
                       MAP_PRIVATE, fd, 0);
    close(fd);
    if (pPage == MAP_FAILED)
        return;
    const char c = *static_cast<volatile const char*>(pPage);
    (void)c;
}

// Far deeper than any thread's stack allows; hidden from the optimiser like the address above.
volatile int g_nRecursionLimit = 1 << 30;

__attribute__((noinline)) int Recurse(int nDepth)
{
    if (nDepth >= g_nRecursionLimit)
        return 0;
    volatile char bytes[1024];
    bytes[0] = static_cast<char>(nDepth);
    // Using the result after the call keeps the recursion from becoming a loop.
    return Recurse(nDepth + 1) + bytes[0];
}
// Overwrites the size of a heap block, as a stray write before it would, and frees it: the
// allocator takes its arena lock and then reads the "next" block far outside any mapping. The
// fault lies in the C library with the lock held, not in the program's own code.
__attribute__((noinline, no_sanitize("address"))) void FreeCorruptedBlock()
{
    constexpr std::size_t kBlock = 4096; // above the per-thread caches, below mmap's threshold
    void* pBlock = std::malloc(kBlock);
    if (!pBlock)
        return;
    // The size word in front of the block belongs to the allocator, not to the block.
    auto* pSize = reinterpret_cast<volatile std::size_t*>(reinterpret_cast<std::uintptr_t>(pBlock) -
                                                          sizeof(std::size_t));
    constexpr std::size_t kFlags = 0x7;
    *pSize = (std::size_t{1} << 44) | (*pSize & kFlags);
    std::free(pBlock);
}
} // namespace

void ProvokeFault(EFaultKind kind)
{
    switch (kind)
    {
    case EFAULTKIND_ACCESS_VIOLATION:
        ReadBadAddress();
        break;
    case EFAULTKIND_INT_DIVIDE:
        DivideByZero();
        break;
    case EFAULTKIND_ILLEGAL_INSTRUCTION:
        __builtin_trap();
    case EFAULTKIND_BREAKPOINT:
        Breakpoint();
        break;
    case EFAULTKIND_IN_PAGE_ERROR:
        ReadPastEndOfFile();
        break;
    case EFAULTKIND_STACK_OVERFLOW:
        Recurse(0);
        break;
    case EFAULTKIND_CPP_EXCEPTION:
        throw std::runtime_error("fault provoked for a test");
    case EFAULTKIND_HEAP_CORRUPTION:
        FreeCorruptedBlock();
        break;
    }
}

void ArmFault(EFaultTarget target, EFaultKind kind)
{
    if (target >= 0 && target < kTargets)
        g_nArmed[target].store(kind);
}

bool ArmFaultFromEnvironment()
{
    const char* pszValue = std::getenv("KITE_TEST_FAULT");
    if (!pszValue)
        return false;
    const std::string_view strValue(pszValue);
    const std::string_view strTarget = strValue.substr(0, strValue.find(':'));
    const std::string_view strKind =
        strValue.find(':') == std::string_view::npos ? "" : strValue.substr(strValue.find(':') + 1);
    EFaultTarget target;
    if (strTarget == "center")
        target = EFAULT_CENTER;
    else if (strTarget == "cradle")
        target = EFAULT_CRADLE;
    else if (strTarget == "window")
        target = EFAULT_WINDOW;
    else
        return false;
    EFaultKind kind = EFAULTKIND_ACCESS_VIOLATION;
    if (strKind == "exception")
        kind = EFAULTKIND_CPP_EXCEPTION;
    else if (strKind == "divide")
        kind = EFAULTKIND_INT_DIVIDE;
    else if (strKind == "overflow")
        kind = EFAULTKIND_STACK_OVERFLOW;
    else if (strKind == "heap")
        kind = EFAULTKIND_HEAP_CORRUPTION;
    ArmFault(target, kind);
    return true;
}

void FaultPoint(EFaultTarget target)
{
    // Checked on every turn of a polling loop: a plain load while nothing is armed.
    if (target < 0 || target >= kTargets ||
        g_nArmed[target].load(std::memory_order_relaxed) == kDisarmed)
        return;
    const int nKind = g_nArmed[target].exchange(kDisarmed);
    if (nKind != kDisarmed)
        ProvokeFault(static_cast<EFaultKind>(nKind));
}

} // namespace dbg
