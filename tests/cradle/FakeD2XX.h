/*
 * Stands in for the D2XX library in tests. CFakeLibrary lists the descriptions of a CDeviceScript
 * and opens CFakeDevice objects, which answer each call with the script's statuses. Every device
 * opened from one library shares that library's CDeviceRecord. Writes, baud rate, break state,
 * programmed memory contents and port cycles are stored there under the record's mutex. Each write
 * is stamped with a tick from the supplied function and wakes WaitForWrites, so a test can block
 * until a worker thread has written enough. The record lives inside the library, so the library
 * must outlive every device it opened.
 */
#pragma once

// A D2XX library with one scripted device, for the cradle thread's tests without a simulator.
#include "cradle/D2XXLibrary.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cradletest
{
// Describes the fake: one listed device per description, plus the status that each kind of call
// returns.
struct CDeviceScript
{
    // The default gives a script that lists exactly one device.
    std::vector<std::string> descriptions = {"TORVEN CRADLE"};
    FT_STATUS nOpen = FT_OK;
    FT_STATUS nEeRead = FT_OK;
    FT_STATUS nEeProgram = FT_OK;
    FT_STATUS nCycle = FT_OK;
    // What EE_Read copies out, whatever status nEeRead makes it return.
    CD2XXProgramData eeprom;
};

// What the device saw; shared with the test, which may read it while the worker writes.
struct CDeviceRecord
{
    std::mutex lock;
    std::condition_variable changed;
    // One entry per Write call, so a frame the caller writes in several calls shows up as several
    // entries.
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> writes; //!< tick, bytes
    std::vector<CD2XXProgramData> programmed;
    std::uint32_t nBaudRate = 0;
    bool bBreakOff = false;
    int nCycles = 0;

    // Blocks until at least nCount writes are recorded, for up to 10 seconds, and returns false on
    // timeout so a test fails instead of hanging. The predicate is checked before any waiting, so
    // writes made earlier already count.
    bool WaitForWrites(std::size_t nCount)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10),
                                [&] { return writes.size() >= nCount; });
    }
};

class CFakeDevice : public CD2XXDevice
{
public:
    CFakeDevice(const CDeviceScript& script, CDeviceRecord& record,
                std::function<std::uint32_t()> fnTicks)
        : m_script(script), m_record(record), m_fnTicks(std::move(fnTicks))
    {
    }
    FT_STATUS SetBreakOff() override
    {
        std::lock_guard guard(m_record.lock);
        m_record.bBreakOff = true;
        return FT_OK;
    }
    FT_STATUS SetBaudRate(std::uint32_t nBaudRate) override
    {
        std::lock_guard guard(m_record.lock);
        m_record.nBaudRate = nBaudRate;
        return FT_OK;
    }
    FT_STATUS SetTimeouts(std::uint32_t, std::uint32_t) override { return FT_OK; }
    // Nothing is ever waiting in either direction, so a caller polling the status never finds
    // input.
    FT_STATUS GetStatus(std::uint32_t& nReceived, std::uint32_t& nTransmit,
                        std::uint32_t& nEvents) override
    {
        nReceived = nTransmit = nEvents = 0;
        return FT_OK;
    }
    // Always reads zero bytes with success; the fake device produces no input.
    FT_STATUS Read(void*, std::uint32_t, std::uint32_t& nRead) override
    {
        nRead = 0;
        return FT_OK;
    }
    FT_STATUS Write(const void* pBuffer, std::uint32_t nCount, std::uint32_t& nWritten) override
    {
        const auto* p = static_cast<const std::uint8_t*>(pBuffer);
        {
            std::lock_guard guard(m_record.lock);
            // The tick function is called under the lock, so entries are stamped and appended in
            // the same order.
            m_record.writes.emplace_back(m_fnTicks(), std::vector<std::uint8_t>(p, p + nCount));
        }
        // Notifies after the lock is released, so a woken WaitForWrites can take the lock at once.
        m_record.changed.notify_all();
        nWritten = nCount;
        return FT_OK;
    }
    FT_STATUS EE_Read(CD2XXProgramData& data) override
    {
        data = m_script.eeprom;
        return m_script.nEeRead;
    }
    // The data is recorded even when the scripted status is a failure, so a test can see that
    // programming was attempted.
    FT_STATUS EE_Program(const CD2XXProgramData& data) override
    {
        std::lock_guard guard(m_record.lock);
        m_record.programmed.push_back(data);
        return m_script.nEeProgram;
    }
    FT_STATUS CyclePort() override
    {
        std::lock_guard guard(m_record.lock);
        ++m_record.nCycles;
        return m_script.nCycle;
    }
    FT_STATUS SetEventNotification(std::function<void()>) override { return FT_OK; }

private:
    CDeviceScript m_script;
    // Refers into the library's record, so this device must not outlive the library that opened
    // it.
    CDeviceRecord& m_record;
    std::function<std::uint32_t()> m_fnTicks;
};

class CFakeLibrary : public CD2XXLibrary
{
public:
    // By default every write is stamped 0 unless a test supplies a clock.
    CFakeLibrary(
        CDeviceScript script, std::function<std::uint32_t()> fnTicks = [] { return 0u; })
        : m_script(std::move(script)), m_fnTicks(std::move(fnTicks))
    {
    }
    FT_STATUS CreateDeviceInfoList(std::uint32_t& nCount) override
    {
        nCount = static_cast<std::uint32_t>(m_script.descriptions.size());
        return FT_OK;
    }
    FT_STATUS GetDeviceInfoDetail(std::uint32_t nIndex, CD2XXDeviceInfo& info) override
    {
        if (nIndex >= m_script.descriptions.size())
            return FT_DEVICE_NOT_FOUND;
        info.strDescription = m_script.descriptions[nIndex];
        return FT_OK;
    }
    FT_STATUS Open(std::uint32_t nIndex, std::unique_ptr<CD2XXDevice>& pDevice) override
    {
        // The scripted open status comes first: when it is not FT_OK, it is returned for any
        // index, even one past the list. Otherwise, an index past the list gives
        // FT_DEVICE_NOT_FOUND.
        if (m_script.nOpen != FT_OK || nIndex >= m_script.descriptions.size())
            return m_script.nOpen != FT_OK ? m_script.nOpen : FT_DEVICE_NOT_FOUND;
        // Each device gets its own copy of the script, but all of them write into this one record.
        pDevice = std::make_unique<CFakeDevice>(m_script, m_record, m_fnTicks);
        return FT_OK;
    }

    // Public so that tests can read it and wait on it while devices opened from this library
    // record into it.
    CDeviceRecord m_record;

private:
    CDeviceScript m_script;
    std::function<std::uint32_t()> m_fnTicks;
};
} // namespace cradletest
