#pragma once

#include "cradle/D2XXDevice.h"
#include "cradle/ReceiveRing.h"
#include "cradle/VirtualBusLink.h"
#include "messaging/KiteThread.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// An open device of the virtual cradle bus. A reader thread takes every message from the
// socket: received serial bytes go into a ring that GetStatus and Read serve (and wake the
// event callback); answers to requests go to the waiting caller.
//
// Thread contract: the D2XX operations are called by one thread at a time (see CD2XXDevice).
// The reader thread owns the receiving side of the link and fills the ring. m_lock guards the
// pending answer and m_bGone. The destructor shuts the socket down and joins the reader.
class CVirtualCradleDevice : public CD2XXDevice
{
public:
    static constexpr int kRequestTimeoutMs = 2000;

    // Takes a link on which EVB_OPEN has already been answered with FT_OK.
    explicit CVirtualCradleDevice(std::unique_ptr<CVirtualBusLink> pLink);
    ~CVirtualCradleDevice() override;

    FT_STATUS SetBreakOff() override;
    FT_STATUS SetBaudRate(std::uint32_t nBaudRate) override;
    FT_STATUS SetTimeouts(std::uint32_t nReadMilliseconds,
                          std::uint32_t nWriteMilliseconds) override;
    FT_STATUS GetStatus(std::uint32_t& nReceived, std::uint32_t& nTransmit,
                        std::uint32_t& nEvents) override;
    FT_STATUS Read(void* pBuffer, std::uint32_t nCount, std::uint32_t& nRead) override;
    FT_STATUS Write(const void* pBuffer, std::uint32_t nCount, std::uint32_t& nWritten) override;
    FT_STATUS EE_Read(CD2XXProgramData& data) override;
    FT_STATUS EE_Program(const CD2XXProgramData& data) override;
    FT_STATUS CyclePort() override;
    FT_STATUS SetEventNotification(std::function<void()> fnEvent) override;

private:
    void ReaderMain();
    FT_STATUS SendLine();
    // Sends a request and waits for the answer of the given kind; null when none came.
    std::unique_ptr<CMessage> Request(std::uint8_t nKind, const CQBBuffer* pPayload,
                                      std::uint8_t nReplyKind);
    static FT_STATUS StatusOf(std::unique_ptr<CMessage>& pReply);

    std::unique_ptr<CVirtualBusLink> m_pLink;
    std::uint32_t m_nBaudRate = 9600;
    bool m_bBreak = true; //!< the line state until SetBreakOff is called
    CReceiveRing m_ring;

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::unique_ptr<CMessage> m_pAnswer; //!< guarded by m_lock
    bool m_bGone = false;                //!< guarded by m_lock: the simulator closed the line
    CKiteThread m_reader;
};
