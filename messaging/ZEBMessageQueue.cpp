/*
 * Implements the queue as a deque of owned messages guarded by m_mutex, with one condition
 * variable that both Post and Wake signal. Get waits only for a message, while WaitForWork also
 * ends on m_bWoken, so Wake does not end a blocking Get. Each lock goes through CQueueLock so that
 * the per-thread held count stays accurate.
 */
#include "messaging/ZEBMessageQueue.h"

#include <chrono>

// Each thread's count starts at zero.
thread_local int CQueueLock::t_nHeld = 0;

CZEBMessageQueue::~CZEBMessageQueue()
{
    CQueueLock lock(m_mutex);
    m_messages.clear();
}

void CZEBMessageQueue::Post(std::unique_ptr<CMessage> pMessage)
{
    if (!pMessage)
        return;
    {
        CQueueLock lock(m_mutex);
        m_messages.push_back(std::move(pMessage));
    }
    // Notifies after the lock is released, so the woken waiter does not block at once on the
    // mutex.
    m_available.notify_all();
}

std::unique_ptr<CMessage> CZEBMessageQueue::Get(bool bWait)
{
    CQueueLock lock(m_mutex);
    if (bWait)
        m_available.wait(lock.Native(), [this] { return !m_messages.empty(); });
    if (m_messages.empty())
        return nullptr;
    std::unique_ptr<CMessage> pMessage = std::move(m_messages.front());
    m_messages.pop_front();
    // Released before Rewind, so the lock covers only the change to the queue.
    lock.Unlock();
    pMessage->Rewind();
    return pMessage;
}

bool CZEBMessageQueue::WaitForWork(long long nMicroseconds)
{
    CQueueLock lock(m_mutex);
    m_available.wait_for(lock.Native(), std::chrono::microseconds(nMicroseconds),
                         [this] { return m_bWoken || !m_messages.empty(); });
    // Clearing the flag means each Wake ends only one wait; a Wake that comes before the wait is
    // used up by that wait.
    m_bWoken = false;
    return !m_messages.empty();
}

void CZEBMessageQueue::Wake()
{
    {
        CQueueLock lock(m_mutex);
        m_bWoken = true;
    }
    m_available.notify_all();
}

std::size_t CZEBMessageQueue::GetCount() const
{
    CQueueLock lock(m_mutex);
    return m_messages.size();
}
