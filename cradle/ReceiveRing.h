#pragma once

#include "cradle/D2XXDevice.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// The receive side of an open device: a back end's reader thread pushes the bytes the device
// sent; GetStatus and Read of the D2XX calls take them. The event callback runs after every
// push and when the device goes away.
//
// Thread contract: Push and MarkGone from the reader thread; the other calls from the thread
// that uses the device. m_lock guards everything; the callback runs outside the lock.
class CReceiveRing
{
public:
    static constexpr std::size_t kCapacity = 1024 * 1024;

    // Appends bytes (beyond the capacity they are lost, as in a full chip buffer).
    void Push(const std::uint8_t* pData, std::size_t nCount);
    // The device has gone: readers stop waiting, and the callback runs once more.
    void MarkGone();

    FT_STATUS GetStatus(std::uint32_t& nReceived, std::uint32_t& nTransmit, std::uint32_t& nEvents);
    // Waits up to the read time-out for nCount bytes, then takes what is there.
    FT_STATUS Read(void* pBuffer, std::uint32_t nCount, std::uint32_t& nRead);
    void SetReadTimeout(std::uint32_t nMilliseconds);
    FT_STATUS SetEventNotification(std::function<void()> fnEvent);

private:
    void Notify();

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::uint8_t> m_bytes;  //!< guarded by m_lock
    bool m_bGone = false;               //!< guarded by m_lock
    std::uint32_t m_nReadTimeoutMs = 0; //!< guarded by m_lock
    std::function<void()> m_fnEvent;    //!< guarded by m_lock
};
