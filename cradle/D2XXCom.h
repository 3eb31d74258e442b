#pragma once

#include "cradle/D2XXLibrary.h"
#include "cradle/KiteProtocol.h"
#include "messaging/ZEBMessageThread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The connection to the cradle: finds the attached cradles, opens one, feeds the bytes it sends
// to the record protocol (whose reports go to the centre), writes queued command frames at a
// paced rate (one frame, at most 256 bytes, every 2 s) and, in programmer mode, writes the
// cradle identity into the bridge's configuration memory.
//
// Thread contract:
// - The centre's thread calls CountDevices, Open, Close, Reopen, ProgramDevice and IsOpened,
//   always while the worker is stopped (Close and ProgramDevice stop it first), so the device
//   is never used by two threads at once. The centre also calls QueueBytes for web frames.
// - The worker runs Run (its polling loop inside a crash guard: a fault on the worker posts a
//   crash report to the centre and ends the worker as after a stop), Dispatch, ReadStep and
//   WriteStep. It sleeps until there is work: a
//   message, bytes from the device (the device's event callback calls Wake), new outgoing
//   bytes (QueueBytes calls Wake) or the next write slot while bytes wait.
// - The queue's lock (LockQueue) guards m_outgoing against QueueBytes from the centre's thread.
// - Stop (in Close and the destructor) returns after the worker has left Run; bytes still
//   queued stay and are written after the next open.
class CD2XXCom : public CZEBMessageThread
{
public:
    // Milliseconds from an arbitrary origin, wrapping at 2^32 (differences are unsigned).
    using TickSource = std::function<std::uint32_t()>;

    static constexpr const char* kCradleDescription = "TORVEN CRADLE";
    static constexpr const char* kManufacturer = "Torven";
    static constexpr std::uint16_t kMaxPower = 500;
    static constexpr std::uint32_t kBaudRate = 4800;
    static constexpr std::uint32_t kTimeoutMs = 200;
    static constexpr std::uint32_t kReadBufferBytes = 8192;
    static constexpr std::size_t kWriteChunkBytes = 256;
    static constexpr std::uint32_t kWriteIntervalMs = 2000;
    // Bound of the bytes waiting to be written. A real exchange queues a few frames of well
    // under 100 bytes at a time; 16 KiB is more than two minutes of writes at one chunk every
    // 2 s, so only a service or a fault flooding the cradle with frames reaches it.
    static constexpr std::size_t kMaxOutgoingBytes = 16 * 1024;

    static std::uint32_t MonotonicTicks();

    CD2XXCom(CZEBMessageQueue& centre, CD2XXLibrary& library, TickSource fnTicks = MonotonicTicks);
    ~CD2XXCom() override;

    // Lists the devices, logging "Found device: <description> (<index>)" for each, and counts
    // the cradles among them (every device with bAllDevices, for programmer mode). Keeps the
    // device indices of those counted, for Reopen.
    std::uint32_t CountDevices(bool bAllDevices);
    // Opens and configures device nIndex (its index in the whole device list); does not start
    // the worker.
    bool Open(std::uint32_t nIndex);
    void Close();
    // Close, Open the nCradle-th device the last CountDevices counted (other bridges listed
    // around the cradles are never opened), and Start the worker when the open succeeded.
    bool Reopen(std::uint32_t nCradle);
    // Programmer mode: among the devices the last CountDevices counted, takes the one bridge
    // that is new (a factory description, or none) or already a cradle, opens it and writes the
    // cradle identity into its configuration memory unless it carries it already. Programs
    // nothing, and logs why, when no such bridge or more than one is attached. True (worker
    // started) when the bridge was already programmed; a freshly programmed bridge is closed
    // and found again at the next search.
    bool ProgramDevice();
    bool IsOpened() const { return m_bOpened.load(); }

    // Appends bytes to send; discarded while no device is open, and dropped whole (logged) when
    // they would take the queue past kMaxOutgoingBytes.
    void QueueBytes(const std::vector<std::uint8_t>& bytes);
    std::size_t GetPendingBytes() const;

    // One read step and one write step, as the worker runs them each time it wakes. Tests call
    // them directly while the worker is stopped.
    void ReadStep();
    void WriteStep();

protected:
    void Run() override;
    void Dispatch(std::unique_ptr<CMessage> pMessage) override;

private:
    void PollLoop();
    void Log(const std::string& strText);
    void ConfigureDevice();
    void CloseDevice();
    bool IsProgrammed(const CD2XXProgramData& data) const;
    // A description programmer mode may overwrite: the cradle's, or a new bridge's.
    static bool IsProgrammable(const std::string& strDescription);
    // How long the worker may sleep before it has something to do.
    long long MicrosecondsUntilWork();

    CZEBMessageQueue& m_centre;
    CD2XXLibrary& m_library;
    TickSource m_fnTicks;
    std::unique_ptr<CD2XXDevice>
        m_pDevice; //!< the centre's while stopped, the worker's while running
    std::atomic<bool> m_bOpened{false};
    struct SCounted
    {
        std::uint32_t nIndex; //!< in the whole device list
        std::string strDescription;
    };
    std::vector<SCounted> m_counted; //!< centre only: the devices the last CountDevices counted
    std::unique_ptr<CKiteProtocol> m_pProtocol; //!< worker only
    std::vector<std::uint8_t> m_outgoing;       //!< guarded by LockQueue()
    std::uint32_t m_nLastWrite;                 //!< worker only (tick of the last write)
    std::vector<std::uint8_t> m_readBuffer;     //!< worker only
};
