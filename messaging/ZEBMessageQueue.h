#pragma once

#include "messaging/Message.h"
#include "messaging/QueueLock.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

// A thread-safe first-in-first-out queue of messages.
//
// Thread contract: `Post` may be called from any thread and holds the lock only while the
// queue changes, never while a message is handled. Exactly one thread (the owner's worker)
// calls `Get`. Messages still queued when the queue is destroyed are destroyed with it.
//
// Lock: m_mutex protects m_messages. Subclasses may take it through `LockQueue` to guard a
// little state of their own that other threads fill (the cradle thread's outgoing bytes); no
// code holds it while taking another lock. It is always held through a CQueueLock, so that a
// thread faulting while it holds it is known (messaging/QueueLock.h).
class CZEBMessageQueue
{
public:
    CZEBMessageQueue() = default;
    virtual ~CZEBMessageQueue();

    CZEBMessageQueue(const CZEBMessageQueue&) = delete;
    CZEBMessageQueue& operator=(const CZEBMessageQueue&) = delete;

    // Appends the message; the queue owns it from now on. A null message is ignored.
    virtual void Post(std::unique_ptr<CMessage> pMessage);

    // Removes the oldest message, rewound to offset 0. With bWait, blocks until there is one;
    // without, returns null at once when the queue is empty.
    std::unique_ptr<CMessage> Get(bool bWait);

    // Waits up to nMicroseconds until a message is queued or `Wake` is called, without taking
    // anything. True when a message is queued. Lets a worker that also serves a device sleep
    // until there is work instead of polling.
    bool WaitForWork(long long nMicroseconds);

    // Ends the current (or the next) `WaitForWork` early. Callable from any thread, e.g. a
    // device's reader when bytes arrive.
    void Wake();

    std::size_t GetCount() const;

protected:
    CQueueLock LockQueue() const { return CQueueLock(m_mutex); }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_available;
    std::deque<std::unique_ptr<CMessage>> m_messages; //!< guarded by m_mutex
    bool m_bWoken = false;                            //!< guarded by m_mutex
};
