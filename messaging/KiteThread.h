#pragma once

#include <cstddef>
#include <functional>
#include <pthread.h>

// A joinable thread with a stack of the size it needs and a name (shown by top -H, gdb and the
// crash report's tools). The project's threads wait for messages or bytes and call shallowly:
// they need a small part of the default reservation (the stack limit, usually 8 MiB), and
// reserving less keeps the process's address space and page tables small.
//
// Thread contract: Start, Join and destruction by the controlling thread only.
class CKiteThread
{
public:
    // Stack sizes with a wide margin: the deepest use seen in a debug build through the
    // end-to-end runs, crash reports included, was 24 KiB (the centre; the cradle thread 16 KiB,
    // the window's and the readers 12 KiB). Sanitizer builds get four times as much.
    static constexpr std::size_t kMessageThreadStack = 256 * 1024;
    static constexpr std::size_t kReaderThreadStack = 128 * 1024;

    CKiteThread() = default;
    // Joins a thread still there.
    ~CKiteThread();
    CKiteThread(const CKiteThread&) = delete;
    CKiteThread& operator=(const CKiteThread&) = delete;

    // Runs fnMain on a new thread with a stack of nStackBytes (at least the system's minimum);
    // pszName (at most 15 characters) names it. False when no thread could be made, or one is
    // already there.
    bool Start(const char* pszName, std::size_t nStackBytes, std::function<void()> fnMain);
    // Waits for the thread to end; returns at once without one.
    void Join();
    bool IsJoinable() const { return m_bJoinable; }

    // The stack size a thread started with nStackBytes gets in this build.
    static std::size_t StackBytesFor(std::size_t nStackBytes);

private:
    pthread_t m_thread{};
    bool m_bJoinable = false;
};
