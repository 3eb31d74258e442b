/*
 * Drives one opened virtual device over its link. A reader thread, started by the constructor,
 * does all receiving: EVB_RECEIVED payloads go into the receive ring, and any other message
 * becomes the single pending answer. Request, run from the user thread, clears that answer, sends
 * a request and waits on a condition variable for the matching reply kind. Line settings, EEPROM
 * access and port cycling all go through it, while writes are sent with no reply. When the
 * connection ends, the reader marks the device gone, wakes any waiting request and tells the ring.
 */
#include "cradle/VirtualCradleDevice.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

CVirtualCradleDevice::CVirtualCradleDevice(std::unique_ptr<CVirtualBusLink> pLink)
    : m_pLink(std::move(pLink))
{
    // Throwing means no device without a reader is handed out. The link, already a constructed
    // member, is then closed by its own destructor.
    if (!m_reader.Start("kite-reader", CKiteThread::kReaderThreadStack, [this] { ReaderMain(); }))
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "no thread for the cradle reader");
}

CVirtualCradleDevice::~CVirtualCradleDevice()
{
    // Shutdown comes first so the reader's blocking recv returns; otherwise Join could wait
    // forever.
    m_pLink->Shutdown();
    m_reader.Join();
}

void CVirtualCradleDevice::ReaderMain()
{
    // Messages that came with the answer to the open are already buffered: handle them first.
    do
    {
        while (auto pMessage = m_pLink->TakeMessage())
        {
            if (pMessage->GetCode() == CVirtualBusLink::EVB_RECEIVED)
            {
                m_ring.Push(pMessage->GetData(), pMessage->GetLength());
                continue;
            }
            {
                std::lock_guard lock(m_lock);
                // Only the latest non-data message is kept; one not yet taken is replaced.
                m_pAnswer = std::move(pMessage);
            }
            m_changed.notify_all();
        }
    } while (m_pLink->ReceiveSome());
    {
        std::lock_guard lock(m_lock);
        m_bGone = true;
    }
    m_changed.notify_all();
    m_ring.MarkGone();
}

std::unique_ptr<CMessage> CVirtualCradleDevice::Request(std::uint8_t nKind,
                                                        const CQBBuffer* pPayload,
                                                        std::uint8_t nReplyKind)
{
    {
        std::lock_guard lock(m_lock);
        // Cleared before sending, so an answer left over from an earlier timed-out request is not
        // taken as this reply.
        m_pAnswer.reset();
        if (m_bGone)
            return nullptr;
    }
    const bool bSent = pPayload ? m_pLink->Send(nKind, *pPayload) : m_pLink->Send(nKind);
    if (!bSent)
        return nullptr;
    std::unique_lock lock(m_lock);
    m_changed.wait_for(lock, std::chrono::milliseconds(kRequestTimeoutMs),
                       [&]
                       { return m_bGone || (m_pAnswer && m_pAnswer->GetCode() == nReplyKind); });
    // A time-out or a gone device leaves no matching answer, so the result is null.
    if (!m_pAnswer || m_pAnswer->GetCode() != nReplyKind)
        return nullptr;
    return std::move(m_pAnswer);
}

FT_STATUS CVirtualCradleDevice::StatusOf(std::unique_ptr<CMessage>& pReply)
{
    if (!pReply)
        return FT_IO_ERROR;
    std::uint32_t nStatus = FT_IO_ERROR;
    pReply->GetLong(nStatus);
    return nStatus;
}

FT_STATUS CVirtualCradleDevice::SendLine()
{
    CQBBuffer line(16);
    // Data bits 8, stop bits 1 and parity 0 never change. Only the baud rate and break vary, and
    // the whole line is sent again whenever one of them changes.
    line.PutLong(m_nBaudRate).PutByte(8).PutByte(1).PutByte(0).PutByte(m_bBreak ? 1 : 0);
    auto pReply = Request(CVirtualBusLink::EVB_LINE, &line, CVirtualBusLink::EVB_LINE_REPLY);
    return StatusOf(pReply);
}

FT_STATUS CVirtualCradleDevice::SetBreakOff()
{
    m_bBreak = false;
    return SendLine();
}

FT_STATUS CVirtualCradleDevice::SetBaudRate(std::uint32_t nBaudRate)
{
    // Zero is refused before it is stored, so m_nBaudRate keeps the last accepted rate.
    if (nBaudRate == 0)
        return FT_INVALID_BAUD_RATE;
    m_nBaudRate = nBaudRate;
    return SendLine();
}

// The write time-out is not used: Write returns once the frame is sent.
FT_STATUS CVirtualCradleDevice::SetTimeouts(std::uint32_t nReadMilliseconds, std::uint32_t)
{
    m_ring.SetReadTimeout(nReadMilliseconds);
    return FT_OK;
}

FT_STATUS CVirtualCradleDevice::GetStatus(std::uint32_t& nReceived, std::uint32_t& nTransmit,
                                          std::uint32_t& nEvents)
{
    return m_ring.GetStatus(nReceived, nTransmit, nEvents);
}

FT_STATUS CVirtualCradleDevice::Read(void* pBuffer, std::uint32_t nCount, std::uint32_t& nRead)
{
    return m_ring.Read(pBuffer, nCount, nRead);
}

FT_STATUS CVirtualCradleDevice::Write(const void* pBuffer, std::uint32_t nCount,
                                      std::uint32_t& nWritten)
{
    nWritten = 0;
    // A longer write is cut to one frame and nWritten reports what went. For example, 100000 bytes
    // sends 65536.
    if (nCount > CVirtualBusLink::kMaxPayload)
        nCount = CVirtualBusLink::kMaxPayload;
    if (!m_pLink->Send(CVirtualBusLink::EVB_WRITE, pBuffer, nCount))
        return FT_IO_ERROR;
    nWritten = nCount;
    return FT_OK;
}

FT_STATUS CVirtualCradleDevice::EE_Read(CD2XXProgramData& data)
{
    auto pReply =
        Request(CVirtualBusLink::EVB_EEPROM_READ, nullptr, CVirtualBusLink::EVB_EEPROM_REPLY);
    const FT_STATUS nStatus = StatusOf(pReply);
    if (nStatus == FT_OK)
        CVirtualBusLink::GetProgramData(*pReply, data);
    return nStatus == FT_OK && pReply->HasOverrun() ? FT_EEPROM_READ_FAILED : nStatus;
}

FT_STATUS CVirtualCradleDevice::EE_Program(const CD2XXProgramData& data)
{
    CQBBuffer payload(256);
    CVirtualBusLink::PutProgramData(payload, data);
    auto pReply =
        Request(CVirtualBusLink::EVB_EEPROM_PROGRAM, &payload, CVirtualBusLink::EVB_PROGRAM_REPLY);
    return StatusOf(pReply);
}

FT_STATUS CVirtualCradleDevice::CyclePort()
{
    // If the simulator closes the connection after answering, the reader marks the device gone.
    // Later requests then return null, and StatusOf turns that into FT_IO_ERROR.
    auto pReply = Request(CVirtualBusLink::EVB_CYCLE, nullptr, CVirtualBusLink::EVB_CYCLE_REPLY);
    return StatusOf(pReply);
}

FT_STATUS CVirtualCradleDevice::SetEventNotification(std::function<void()> fnEvent)
{
    return m_ring.SetEventNotification(std::move(fnEvent));
}
