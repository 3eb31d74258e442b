#pragma once

// Test builds only (KITE_TEST_HOOKS): faults provoked on purpose, and the hidden trigger that
// makes a chosen message thread fault so that its crash report can be checked. In other builds
// the trigger points compile to nothing.
//
// Wiring: each guarded loop calls FaultPoint with its own target once per turn (the cradle
// I/O thread in its polling loop, the centre and the main window's message thread per
// message). A test build's program arms a target with ArmFaultFromEnvironment at start-up
// (KITE_TEST_FAULT=cradle, =center or =window, optionally ":exception", ":divide",
// ":overflow" or ":heap"), and the next turn of that loop faults.
namespace dbg
{

enum EFaultTarget : int
{
    EFAULT_CENTER = 0, // the communication centre's thread
    EFAULT_CRADLE = 1, // the cradle I/O thread
    EFAULT_WINDOW = 2, // the main window's message thread
};

enum EFaultKind : int
{
    EFAULTKIND_ACCESS_VIOLATION = 0, // a read of an unmapped address (SIGSEGV)
    EFAULTKIND_INT_DIVIDE,           // an integer division by zero (SIGFPE)
    EFAULTKIND_ILLEGAL_INSTRUCTION,  // an undefined instruction (SIGILL)
    EFAULTKIND_BREAKPOINT,           // a breakpoint instruction (SIGTRAP)
    EFAULTKIND_IN_PAGE_ERROR,        // a read of a file mapping past its end (SIGBUS)
    EFAULTKIND_STACK_OVERFLOW,       // unbounded recursion (SIGSEGV on the guard page)
    EFAULTKIND_CPP_EXCEPTION,        // a C++ exception nobody catches
    EFAULTKIND_HEAP_CORRUPTION,      // free() of a block whose size was overwritten: the
                                     // allocator faults inside itself, holding its lock
};

#if defined(KITE_TEST_HOOKS)

// Faults the calling thread in the given way now.
void ProvokeFault(EFaultKind kind);

// The next FaultPoint(target) faults in the given way (once).
void ArmFault(EFaultTarget target, EFaultKind kind = EFAULTKIND_ACCESS_VIOLATION);

// Arms the target named by KITE_TEST_FAULT; false when it names none.
bool ArmFaultFromEnvironment();

// A turn of the target's loop: faults when the target is armed.
void FaultPoint(EFaultTarget target);

#else

inline bool ArmFaultFromEnvironment()
{
    return false;
}
inline void FaultPoint(EFaultTarget)
{
}

#endif

} // namespace dbg
