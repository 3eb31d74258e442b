/*
 * Drives one D2XX bridge as the cradle link. On the centre's thread, CountDevices picks the
 * devices, then Open, Reopen or ProgramDevice opens one and starts the worker. The worker's
 * PollLoop alternates ReadStep, which feeds received bytes to the protocol, with WriteStep, which
 * sends queued frames at a paced rate. QueueBytes, called directly or through Dispatch, appends to
 * m_outgoing under the queue lock and wakes the worker; m_outgoing is the only state both threads
 * touch. MicrosecondsUntilWork sets how long the worker sleeps between passes, and every outcome
 * is reported as a log message posted to the centre.
 */
#include "cradle/D2XXCom.h"

#include "cradle/CradleLog.h"
#include "crash/CrashGuard.h"
#include "crash/FaultTrigger.h"
#include "messaging/MessageCodes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <mutex>

namespace
{
// The longest sleep when nothing at all is due; any work wakes the worker earlier.
constexpr long long kIdleWaitMicroseconds = 60LL * 1000 * 1000;

// snprintf truncates anything past 255 characters and always terminates the buffer, so a long
// description yields a cut line, never an overrun.
std::string Format(const char* pszFormat, auto... args)
{
    char szText[256];
    std::snprintf(szText, sizeof szText, pszFormat, args...);
    return szText;
}

// A failure line with the back end's own words on the cause after it, when it has any.
std::string WithReason(std::string strLine, const std::string& strReason)
{
    if (!strReason.empty())
        strLine += ": " + strReason;
    return strLine;
}
} // namespace

// Milliseconds are truncated to 32 bits, so the count wraps after about 49.7 days; callers only
// subtract ticks as unsigned values, which stays correct across the wrap.
std::uint32_t CD2XXCom::MonotonicTicks()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// m_fnTicks is declared before m_nLastWrite, so it is already set when called here; reordering
// those fields would call an empty function. Starting m_nLastWrite at now makes the first write
// wait a full interval.
CD2XXCom::CD2XXCom(CZEBMessageQueue& centre, CD2XXLibrary& library, TickSource fnTicks)
    : CZEBMessageThread("kite-cradle"), m_centre(centre), m_library(library),
      m_fnTicks(std::move(fnTicks)),
      m_pProtocol(std::make_unique<CKiteProtocol>(centre, CKiteProtocol::kFixedByte)),
      m_nLastWrite(m_fnTicks()), m_readBuffer(kReadBufferBytes)
{
}

CD2XXCom::~CD2XXCom()
{
    // Stopping first ensures the worker has left Run before the device it may be using is
    // destroyed.
    Stop();
    CloseDevice();
}

void CD2XXCom::Log(const std::string& strText)
{
    CCradleLog::Post(m_centre, strText);
}

std::uint32_t CD2XXCom::CountDevices(bool bAllDevices)
{
    // Cleared up front so a failed list leaves nothing for Reopen or ProgramDevice to open.
    m_counted.clear();
    std::uint32_t nDevices = 0;
    if (m_library.CreateDeviceInfoList(nDevices) != FT_OK)
        return 0;
    for (std::uint32_t nIndex = 0; nIndex < nDevices; ++nIndex)
    {
        CD2XXDeviceInfo info;
        const FT_STATUS nStatus = m_library.GetDeviceInfoDetail(nIndex, info);
        Log(Format("Found device: %s (%d)", info.strDescription.c_str(), static_cast<int>(nIndex)));
        // With bAllDevices even a device whose detail query failed is counted; otherwise only a
        // successful query with the cradle description counts.
        if (bAllDevices || (nStatus == FT_OK && info.strDescription == kCradleDescription))
            m_counted.push_back({nIndex, info.strDescription});
    }
    return static_cast<std::uint32_t>(m_counted.size());
}

void CD2XXCom::ConfigureDevice()
{
    // The results are not examined: a device that fails here fails its reads and writes too,
    // and the centre notices the missing status records.
    m_pDevice->SetBreakOff();
    m_pDevice->SetBaudRate(kBaudRate);
    m_pDevice->SetTimeouts(kTimeoutMs, kTimeoutMs);
    // The device's event callback wakes the sleeping worker as soon as bytes arrive, instead of
    // waiting out the idle sleep.
    m_pDevice->SetEventNotification([this] { Wake(); });
}

void CD2XXCom::CloseDevice()
{
    m_pDevice.reset(); // joins the device's reader: no event callback runs after this
    m_bOpened.store(false);
}

bool CD2XXCom::Open(std::uint32_t nIndex)
{
    const int nShown = static_cast<int>(nIndex);
    Log(Format("Opening device: %d", nShown));
    const FT_STATUS nStatus = m_library.Open(nIndex, m_pDevice);
    std::string strText;
    // Both checks are needed: a success status with no device object would otherwise be configured
    // through a null pointer.
    if (nStatus == FT_OK && m_pDevice)
    {
        ConfigureDevice();
        strText = Format("Opened device: %d", nShown);
        m_bOpened.store(true);
    }
    else
    {
        strText = WithReason(
            Format("Failed to open device: %d, status %u", nShown, static_cast<unsigned>(nStatus)),
            m_library.GetErrorText());
        // Clears any half-created device and the opened flag, so a failed open leaves the link
        // fully closed.
        CloseDevice();
    }
    Log(strText);
    return m_bOpened.load();
}

void CD2XXCom::Close()
{
    Stop();
    CloseDevice();
}

bool CD2XXCom::Reopen(std::uint32_t nCradle)
{
    Close();
    // nCradle indexes the counted list, not the device list: with an unrelated bridge at 0 and a
    // cradle at 1, Reopen(0) opens device 1.
    if (nCradle >= m_counted.size())
    {
        Log(Format("Failed to open device: cradle %u was not found at the last search", nCradle));
        return false;
    }
    if (Open(m_counted[nCradle].nIndex))
        Start();
    return m_bOpened.load();
}

bool CD2XXCom::IsProgrammed(const CD2XXProgramData& data) const
{
    return data.strDescription == kCradleDescription && data.bRIsD2XX &&
           data.nMaxPower == kMaxPower && data.strManufacturer == kManufacturer;
}

bool CD2XXCom::IsProgrammable(const std::string& strDescription)
{
    // Empty: a memory without strings, or one that does not decode. The others are what the
    // chips' makers write into new bridges.
    static constexpr const char* kFactoryDescriptions[] = {
        "",
        "FT232R USB UART",
        "FT245R USB FIFO",
        "USB <-> Serial",
        "USB Serial Converter",
        "Dual RS232",
        "Dual RS232-HS",
        "Quad RS232-HS",
        "Single RS232-HS",
        "FT230X Basic UART",
        "FT231X USB UART",
    };
    return strDescription == kCradleDescription ||
           std::find(std::begin(kFactoryDescriptions), std::end(kFactoryDescriptions),
                     strDescription) != std::end(kFactoryDescriptions);
}

bool CD2XXCom::ProgramDevice()
{
    // Stops the worker first, because the device is about to be replaced on this thread.
    Close();
    // Only a bridge that is new or already a cradle may be written, and only when it is the one
    // such bridge attached: anything else is some other device of the owner's.
    std::vector<std::uint32_t> candidates;
    for (const SCounted& device : m_counted)
        if (IsProgrammable(device.strDescription))
            candidates.push_back(device.nIndex);
    // Two factory-fresh bridges, for example, give two candidates and nothing is written.
    if (candidates.size() != 1)
    {
        Log(candidates.empty()
                ? std::string("Failed to program device: no new bridge or cradle is attached")
                : Format("Failed to program device: %u bridges could be programmed; attach only "
                         "the one to program",
                         static_cast<unsigned>(candidates.size())));
        return false;
    }
    const std::uint32_t nIndex = candidates.front();
    const int nShown = static_cast<int>(nIndex);
    Log(Format("Opening device: %d", nShown));
    bool bResult = false;
    FT_STATUS nStatus = m_library.Open(nIndex, m_pDevice);
    std::string strText;
    if (nStatus != FT_OK || !m_pDevice)
    {
        strText = WithReason(
            Format("Failed to open device: %d, status %u", nShown, static_cast<unsigned>(nStatus)),
            m_library.GetErrorText());
    }
    else
    {
        ConfigureDevice();
        strText = Format("Opened device: %d", nShown);
        CD2XXProgramData data;
        // The memory's own description is checked again below, since it decides what gets written,
        // not the description from the list.
        nStatus = m_pDevice->EE_Read(data);
        if (nStatus != FT_OK)
        {
            strText = WithReason(Format("Failed to program device: reading the memory, status %u",
                                        static_cast<unsigned>(nStatus)),
                                 m_pDevice->GetErrorText());
        }
        else if (IsProgrammed(data))
        {
            bResult = true;
        }
        else if (!IsProgrammable(data.strDescription))
        {
            strText = Format("Failed to program device: its memory describes it as \"%s\"",
                             data.strDescription.c_str());
        }
        else
        {
            data.strDescription = kCradleDescription;
            data.bRIsD2XX = true;
            data.strManufacturer = kManufacturer;
            data.nMaxPower = kMaxPower;
            nStatus = m_pDevice->EE_Program(data);
            // Even on success bResult stays false, so the freshly programmed bridge is closed
            // below.
            if (nStatus == FT_OK)
                nStatus = m_pDevice->CyclePort();
            strText = nStatus == FT_OK ? Format("Programmed device: %d", nShown)
                                       : WithReason(Format("Failed to program device: status %u",
                                                           static_cast<unsigned>(nStatus)),
                                                    m_pDevice->GetErrorText());
        }
    }
    Log(strText);
    m_bOpened.store(bResult);
    if (bResult)
        Start();
    else
        Close();
    return bResult;
}

void CD2XXCom::QueueBytes(const std::vector<std::uint8_t>& bytes)
{
    if (!m_bOpened.load() || bytes.empty())
        return;
    bool bQueued = false;
    {
        const CQueueLock lock = LockQueue();
        // Computes the free room instead of adding sizes, so the comparison cannot overflow; with
        // 16000 bytes waiting the room is 384, and a 400-byte frame is dropped.
        if (bytes.size() <= kMaxOutgoingBytes - std::min(m_outgoing.size(), kMaxOutgoingBytes))
        {
            m_outgoing.insert(m_outgoing.end(), bytes.begin(), bytes.end());
            bQueued = true;
        }
    }
    if (!bQueued)
    {
        // Whole, so that the cradle never gets part of a frame.
        Log(Format("Cradle output queue full: frames of %zu bytes dropped", bytes.size()));
        return;
    }
    // Called after the lock is released, so the woken worker does not immediately block on it.
    Wake();
}

std::size_t CD2XXCom::GetPendingBytes() const
{
    const CQueueLock lock = LockQueue();
    return m_outgoing.size();
}

void CD2XXCom::Dispatch(std::unique_ptr<CMessage> pMessage)
{
    std::vector<std::uint8_t> frame;
    // A message the protocol cannot turn into a command frame is dropped silently.
    if (pMessage && m_pProtocol->BuildCommand(*pMessage, frame))
        QueueBytes(frame);
}

void CD2XXCom::ReadStep()
{
    if (!m_pDevice)
        return;
    std::uint32_t nReceived = 0, nTransmit = 0, nEvents = 0;
    if (m_pDevice->GetStatus(nReceived, nTransmit, nEvents) != FT_OK || nReceived == 0)
        return;
    std::uint32_t nRead = 0;
    // At most one buffer is read per pass; any remainder is still reported by GetStatus, which
    // makes MicrosecondsUntilWork return 0 and the loop read again at once.
    m_pDevice->Read(m_readBuffer.data(), std::min(nReceived, kReadBufferBytes), nRead);
    if (nRead)
        m_pProtocol->Feed(m_readBuffer.data(), nRead);
}

void CD2XXCom::WriteStep()
{
    const std::uint32_t nNow = m_fnTicks();
    // The unsigned difference survives wrap: last 0xFFFFFF00 and now 0x000006D0 give 2000 ms.
    if (static_cast<std::uint32_t>(nNow - m_nLastWrite) < kWriteIntervalMs)
        return;
    std::vector<std::uint8_t> chunk;
    {
        const CQueueLock lock = LockQueue();
        // A chunk ends just after the first ETX within the first 256 bytes, so one frame goes per
        // write: a 40-byte frame followed by another sends only those 40 bytes. With no ETX in
        // range, 256 bytes go; an empty queue yields an empty chunk.
        const auto itLimit =
            m_outgoing.begin() +
            static_cast<std::ptrdiff_t>(std::min(m_outgoing.size(), kWriteChunkBytes));
        auto itEnd = std::find(m_outgoing.begin(), itLimit, EKF_ETX);
        itEnd = itEnd == itLimit ? itLimit : itEnd + 1;
        chunk.assign(m_outgoing.begin(), itEnd);
        m_outgoing.erase(m_outgoing.begin(), itEnd);
    }
    if (chunk.empty())
        return;
    // Only updated when something was taken, so an idle spell never delays the next frame.
    m_nLastWrite = nNow;
    std::uint32_t nWritten = 0;
    if (m_pDevice)
        m_pDevice->Write(chunk.data(), static_cast<std::uint32_t>(chunk.size()), nWritten);
}

long long CD2XXCom::MicrosecondsUntilWork()
{
    std::uint32_t nReceived = 0, nTransmit = 0, nEvents = 0;
    // Bytes waiting on the device mean an immediate pass.
    if (m_pDevice && m_pDevice->GetStatus(nReceived, nTransmit, nEvents) == FT_OK && nReceived != 0)
        return 0;
    if (GetPendingBytes() == 0)
        return kIdleWaitMicroseconds;
    const std::uint32_t nElapsed = m_fnTicks() - m_nLastWrite;
    if (nElapsed >= kWriteIntervalMs)
        return 0;
    // For example, 500 ms after the last write the worker sleeps 1500 ms, returned as 1,500,000
    // microseconds.
    return static_cast<long long>(kWriteIntervalMs - nElapsed) * 1000;
}

void CD2XXCom::Run()
{
    dbg::CCrashGuard guard(&m_centre);
    // A fault inside the loop makes Run return false instead of unwinding further.
    if (!guard.Run([this] { PollLoop(); }))
        Stop(); // the loop died: posts to this thread are destroyed from now on
}

void CD2XXCom::PollLoop()
{
    while (IsRunning())
    {
        dbg::FaultPoint(dbg::EFAULT_CRADLE);
        // A message taken after a stop request is discarded rather than turned into queued bytes.
        if (std::unique_ptr<CMessage> pMessage = Get(false); pMessage && IsRunning())
            Dispatch(std::move(pMessage));
        // Rechecked so a stop requested during dispatch ends the loop before the device is touched
        // again.
        if (!IsRunning())
            break;
        ReadStep();
        WriteStep();
        WaitForWork(MicrosecondsUntilWork());
    }
}
