/*
 * Buffers the bytes a device sent, between the reader thread that pushes them or marks the end and
 * the user thread that polls and reads them. One mutex guards the byte vector, the gone flag, the
 * time-out and the callback. A condition variable wakes a waiting Read whenever bytes arrive or
 * the device goes.
 */
#include "cradle/ReceiveRing.h"

#include <algorithm>
#include <cstring>

void CReceiveRing::Push(const std::uint8_t* pData, std::size_t nCount)
{
    {
        std::lock_guard lock(m_lock);
        // The room left is clamped at zero. With the full 1 MiB already held and 100 bytes pushed,
        // nRoom is 0 and all 100 bytes are dropped.
        const std::size_t nRoom = kCapacity - std::min(kCapacity, m_bytes.size());
        m_bytes.insert(m_bytes.end(), pData, pData + std::min(nCount, nRoom));
    }
    m_changed.notify_all();
    Notify();
}

void CReceiveRing::MarkGone()
{
    {
        std::lock_guard lock(m_lock);
        m_bGone = true;
    }
    m_changed.notify_all();
    Notify();
}

void CReceiveRing::Notify()
{
    // The callback is copied under the lock and run outside it, so a callback that calls GetStatus
    // or Read does not block on m_lock.
    std::function<void()> fnEvent;
    {
        std::lock_guard lock(m_lock);
        fnEvent = m_fnEvent;
    }
    if (fnEvent)
        fnEvent();
}

FT_STATUS CReceiveRing::GetStatus(std::uint32_t& nReceived, std::uint32_t& nTransmit,
                                  std::uint32_t& nEvents)
{
    std::lock_guard lock(m_lock);
    nReceived = static_cast<std::uint32_t>(m_bytes.size());
    nTransmit = 0;
    nEvents = 0;
    return m_bGone && m_bytes.empty() ? FT_IO_ERROR : FT_OK;
}

FT_STATUS CReceiveRing::Read(void* pBuffer, std::uint32_t nCount, std::uint32_t& nRead)
{
    std::unique_lock lock(m_lock);
    // The wait ends early once nCount bytes are held or the device is gone. With a zero time-out
    // it returns at once with whatever is buffered.
    m_changed.wait_for(lock, std::chrono::milliseconds(m_nReadTimeoutMs),
                       [&] { return m_bGone || m_bytes.size() >= nCount; });
    nRead = static_cast<std::uint32_t>(std::min<std::size_t>(nCount, m_bytes.size()));
    if (nRead)
        std::memcpy(pBuffer, m_bytes.data(), nRead);
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + nRead);
    // Only an empty take after the end is an error, so bytes still buffered when the device went
    // are delivered first.
    return nRead == 0 && m_bGone ? FT_IO_ERROR : FT_OK;
}

void CReceiveRing::SetReadTimeout(std::uint32_t nMilliseconds)
{
    std::lock_guard lock(m_lock);
    m_nReadTimeoutMs = nMilliseconds;
}

FT_STATUS CReceiveRing::SetEventNotification(std::function<void()> fnEvent)
{
    std::lock_guard lock(m_lock);
    m_fnEvent = std::move(fnEvent);
    return FT_OK;
}
