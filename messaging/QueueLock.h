#pragma once

#include <mutex>

// A message queue's lock, held for a scope and counted per thread. A thread that faults while it
// holds one must not wait for a queue's lock on its way out: the crash guard asks
// IsHeldByThisThread from its signal handler and then ends the process with a report instead of
// posting it (crash/CrashGuard.h).
//
// Thread contract: one object is used by the thread that made it; the count is per thread.
class CQueueLock
{
public:
    explicit CQueueLock(std::mutex& mutex) : m_lock(mutex) { ++t_nHeld; }
    ~CQueueLock()
    {
        if (m_lock.owns_lock())
            --t_nHeld;
    }

    CQueueLock(const CQueueLock&) = delete;
    CQueueLock& operator=(const CQueueLock&) = delete;

    // Releases the lock before the end of the scope.
    void Unlock()
    {
        --t_nHeld;
        m_lock.unlock();
    }

    // For condition variable waits, which give the lock back while they sleep.
    std::unique_lock<std::mutex>& Native() { return m_lock; }

    // Whether the calling thread holds any queue's lock now. Async-signal-safe (a load of an
    // initial-exec thread-local variable).
    static bool IsHeldByThisThread() noexcept { return t_nHeld > 0; }

private:
    static thread_local int t_nHeld __attribute__((tls_model("initial-exec")));

    std::unique_lock<std::mutex> m_lock;
};
