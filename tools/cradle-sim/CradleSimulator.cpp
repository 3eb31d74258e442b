/*
 * Simulates devices on a virtual bus, each in a slot whose Unix-domain listening socket is named
 * after the device inside the bus folder. The constructor builds the slots, Start creates the
 * folder and binds each socket, and Run is a single poll loop that accepts connections, passes
 * their messages to HandleMessage, reads operator command lines and runs each plugged device's
 * period on schedule. Connections share their slot's device; at most one per slot holds the serial
 * line open, and Flush pushes device output to that slot's open connections. Unplug closes the
 * socket and drops connections but keeps the slot, so "plug" can restore it.
 */
#include "tools/cradle-sim/CradleSimulator.h"

#include "cradle/VirtualBusFolder.h"
#include "cradle/VirtualBusLink.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// nListenFd is -1 while the slot is unplugged; Plug and Unplug are the only places that change it.
struct CCradleSimulator::CSlot
{
    std::unique_ptr<CSimDevice> pDevice;
    std::string strPath;
    int nListenFd = -1;
    unsigned nCradle = 0; //!< cradle number for the commands (0: not addressed by number)
};

namespace
{
// Accept converts this to whole seconds, so 1000 gives a 1 s send timeout and any remainder below
// a second is lost.
constexpr int kSendTimeoutMs = 1000;

// Pads to at least two digits: 3 gives "03", 123 gives "123"; 24 bytes hold any size_t value.
std::string TwoDigits(std::size_t n)
{
    char szDigits[24];
    std::snprintf(szDigits, sizeof szDigits, "%02zu", n);
    return szDigits;
}
} // namespace

CCradleSimulator::CCradleSimulator(CSimOptions options, std::ostream& out)
    : m_options(std::move(options)), m_out(out)
{
    // An empty bus option falls back to the folder's default path.
    m_strBus = m_options.strBus.empty() ? CVirtualBusFolder::DefaultPath() : m_options.strBus;
    // Every device gets this callback, so its messages appear on the same stream as the
    // simulator's.
    auto fnSay = [this](const std::string& strText) { m_out << strText << std::endl; };
    auto add = [&](CSimDevice::ESimDeviceKind nKind, const std::string& strKind,
                   CSimCradleSettings settings, unsigned nCradle)
    {
        auto pSlot = std::make_unique<CSlot>();
        // Name and serial come from the slot's position, so the order of the adds below decides
        // them: with two other devices first, the first cradle is "03-cradle" with serial
        // "KS100003".
        const std::string strName = TwoDigits(m_slots.size() + 1) + "-" + strKind;
        const std::string strSerial = "KS" + std::to_string(100000 + m_slots.size() + 1);
        pSlot->pDevice = std::make_unique<CSimDevice>(nKind, strName, strSerial, settings,
                                                      m_options.strSecret, fnSay);
        pSlot->strPath = m_strBus + "/" + strName;
        pSlot->nCradle = nCradle;
        m_slots.push_back(std::move(pSlot));
    };
    auto addOthers = [&]
    {
        // Other devices get cradle number 0, so commands by number reach them only as number 0.
        for (unsigned n = 0; n < m_options.nOtherDevices; ++n)
            add(CSimDevice::ESDK_OTHER, "ftdi", {}, 0);
    };
    if (m_options.bOthersFirst)
        addOthers();
    unsigned nCradle = 0;
    for (const CSimCradleSettings& settings : m_options.cradles)
        ++nCradle, add(CSimDevice::ESDK_CRADLE, "cradle", settings, nCradle);
    if (!m_options.bOthersFirst)
        addOthers();
    if (m_options.bBlankBridge)
    {
        CSimCradleSettings settings;
        settings.nIdentifier = 900001;
        // The bridge takes the next number after the cradles: with two cradles it is 3.
        ++nCradle, add(CSimDevice::ESDK_BLANK_BRIDGE, "bridge", settings, nCradle);
    }
}

CCradleSimulator::~CCradleSimulator()
{
    // Unplugging releases open lines, closes sockets and removes the socket files.
    for (auto& pSlot : m_slots)
        Unplug(*pSlot);
}

CSimDevice* CCradleSimulator::GetCradle(unsigned nNumber)
{
    // Number 0 matches the first other device, if any.
    for (auto& pSlot : m_slots)
        if (pSlot->nCradle == nNumber)
            return pSlot->pDevice.get();
    return nullptr;
}

bool CCradleSimulator::Start(std::string& strError)
{
    // Stops at the first failing Plug; slots already plugged stay so until Unplug or the
    // destructor.
    if (!CVirtualBusFolder::Create(m_strBus, strError))
        return false;
    for (auto& pSlot : m_slots)
        if (!Plug(*pSlot, strError))
            return false;
    // Setting the period to now makes the first pass of Run call OnPeriod at once.
    m_nextPeriod = std::chrono::steady_clock::now();
    m_out << "serving " << m_slots.size() << " devices in " << m_strBus << std::endl;
    return true;
}

bool CCradleSimulator::Plug(CSlot& slot, std::string& strError)
{
    // Already plugged counts as success, so a repeated "plug" does nothing.
    if (slot.nListenFd >= 0)
        return true;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating NUL, so a path exactly as long as sun_path is
    // rejected.
    if (slot.strPath.size() >= sizeof address.sun_path)
    {
        strError = slot.strPath + ": path too long for a socket";
        return false;
    }
    std::memcpy(address.sun_path, slot.strPath.c_str(), slot.strPath.size() + 1);
    // A socket left by a simulator that died is replaced; a live one is not taken over.
    if (CVirtualBusFolder::IsOwnSocket(slot.strPath))
    {
        // A successful connect means a live simulator answers at this path.
        if (CVirtualBusLink::Connect(slot.strPath))
        {
            strError = slot.strPath + " is served by another simulator";
            return false;
        }
        // Removing the stale socket lets bind below succeed; a file at the path that IsOwnSocket
        // rejects is left and bind fails on it.
        unlink(slot.strPath.c_str());
    }
    // Non-blocking, so accept4 in Accept returns instead of waiting if a pending connection is
    // gone by then.
    const int nFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (nFd < 0 || bind(nFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(nFd, 8) != 0)
    {
        // errno is read before close can change it.
        strError = slot.strPath + ": " + std::strerror(errno);
        if (nFd >= 0)
            close(nFd);
        return false;
    }
    slot.nListenFd = nFd;
    return true;
}

void CCradleSimulator::Unplug(CSlot& slot)
{
    // Runs even when unplugged, where it finds no connections.
    DropConnections(slot);
    if (slot.nListenFd < 0)
        return;
    close(slot.nListenFd);
    unlink(slot.strPath.c_str());
    slot.nListenFd = -1;
}

void CCradleSimulator::DropConnections(const CSlot& slot)
{
    std::erase_if(m_connections,
                  [&](const std::unique_ptr<CConnection>& pConnection)
                  {
                      if (pConnection->pSlot != &slot)
                          return false;
                      // Only the connection holding the line releases it, so the device sees one
                      // CloseLine.
                      if (pConnection->bOpen)
                          slot.pDevice->CloseLine();
                      return true;
                  });
}

void CCradleSimulator::Accept(CSlot& slot)
{
    // The accepted socket stays blocking, which is why a send timeout is set; a failed accept is
    // ignored and poll reports the listener again.
    const int nFd = accept4(slot.nListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (nFd < 0)
        return;
    // A program that stops reading must not stall the whole simulator.
    timeval timeout{kSendTimeoutMs / 1000, 0};
    setsockopt(nFd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    auto pConnection = std::make_unique<CConnection>();
    pConnection->pLink = std::make_unique<CVirtualBusLink>(nFd);
    pConnection->pSlot = &slot;
    m_connections.push_back(std::move(pConnection));
}

bool CCradleSimulator::Serve(CConnection& connection)
{
    // A failed receive drops the connection; otherwise every complete buffered message is handled,
    // stopping at the first one that fails.
    if (!connection.pLink->ReceiveSome())
        return false;
    while (auto pMessage = connection.pLink->TakeMessage())
        if (!HandleMessage(connection, *pMessage))
            return false;
    return true;
}

bool CCradleSimulator::HandleMessage(CConnection& connection, CMessage& message)
{
    CSimDevice& device = *connection.pSlot->pDevice;
    // Each reply begins with a status long written by status().
    CQBBuffer reply(256);
    const bool bOpen = connection.bOpen;
    auto status = [&](std::uint32_t nStatus) -> CQBBuffer& { return reply.PutLong(nStatus); };
    switch (message.GetCode())
    {
    // Device information is answered whether or not the line is open.
    case CVirtualBusLink::EVB_INFO:
        status(FT_OK);
        CVirtualBusLink::PutDeviceInfo(reply, device.GetInfo());
        return connection.pLink->Send(CVirtualBusLink::EVB_INFO_REPLY, reply);
    case CVirtualBusLink::EVB_OPEN:
    {
        // Any open connection of the same slot, this one included, makes the open fail.
        const bool bTaken = std::any_of(
            m_connections.begin(), m_connections.end(),
            [&](const auto& pOther) { return pOther->pSlot == connection.pSlot && pOther->bOpen; });
        if (!bTaken)
        {
            connection.bOpen = true;
            device.OpenLine();
        }
        status(bTaken ? FT_DEVICE_NOT_OPENED : FT_OK);
        return connection.pLink->Send(CVirtualBusLink::EVB_OPEN_REPLY, reply);
    }
    case CVirtualBusLink::EVB_LINE:
    {
        std::uint32_t nBaud = 0;
        std::uint8_t nBits = 0, nStop = 0, nParity = 0, nBreak = 0;
        // The payload is read even when the line is closed, so the reply is the same length either
        // way.
        message.GetLong(nBaud).GetByte(nBits).GetByte(nStop).GetByte(nParity).GetByte(nBreak);
        if (bOpen)
            device.SetLine(nBaud, nBreak != 0 || nBits != 8 || nStop != 1 || nParity != 0);
        status(bOpen ? FT_OK : FT_DEVICE_NOT_OPENED);
        return connection.pLink->Send(CVirtualBusLink::EVB_LINE_REPLY, reply);
    }
    // Writes get no reply; the device's answer reaches the open connection through Flush.
    case CVirtualBusLink::EVB_WRITE:
        if (bOpen)
        {
            device.OnSerialInput(message.GetData(), message.GetLength());
            Flush(*connection.pSlot);
        }
        return true;
    case CVirtualBusLink::EVB_EEPROM_READ:
        status(bOpen ? FT_OK : FT_DEVICE_NOT_OPENED);
        if (bOpen)
            CVirtualBusLink::PutProgramData(reply, device.GetEeprom());
        return connection.pLink->Send(CVirtualBusLink::EVB_EEPROM_REPLY, reply);
    case CVirtualBusLink::EVB_EEPROM_PROGRAM:
        if (bOpen)
        {
            CD2XXProgramData data;
            CVirtualBusLink::GetProgramData(message, data);
            // A short payload leaves the EEPROM unchanged and answers FT_INVALID_PARAMETER.
            if (message.HasOverrun())
                status(FT_INVALID_PARAMETER);
            else
            {
                device.ProgramEeprom(data);
                status(FT_OK);
            }
        }
        else
            status(FT_DEVICE_NOT_OPENED);
        return connection.pLink->Send(CVirtualBusLink::EVB_PROGRAM_REPLY, reply);
    case CVirtualBusLink::EVB_CYCLE:
        status(bOpen ? FT_OK : FT_DEVICE_NOT_OPENED);
        // The reply goes out first because this connection is dropped next; its send result is
        // ignored.
        connection.pLink->Send(CVirtualBusLink::EVB_CYCLE_REPLY, reply);
        if (!bOpen)
            return true;
        // The bridge resets: every connection ends (this one when the caller drops it) and
        // the device is found again.
        m_out << device.GetName() << ": port cycled" << std::endl;
        // Other connections of the slot are erased without CloseLine; this one is removed by Run,
        // which releases the line it holds.
        std::erase_if(m_connections, [&](const std::unique_ptr<CConnection>& pOther)
                      { return pOther.get() != &connection && pOther->pSlot == connection.pSlot; });
        return false;
    default:
        return false; // a peer that speaks something else is dropped
    }
}

void CCradleSimulator::Flush(CSlot& slot)
{
    // TakeOutput drains the device, so output with no open connection is discarded.
    const std::vector<std::uint8_t> output = slot.pDevice->TakeOutput();
    if (output.empty())
        return;
    for (auto& pConnection : m_connections)
        if (pConnection->pSlot == &slot && pConnection->bOpen)
            pConnection->pLink->Send(CVirtualBusLink::EVB_RECEIVED, output.data(), output.size());
}

void CCradleSimulator::OnPeriod()
{
    // Seconds since the epoch, truncated to 32 bits.
    const auto nNow = static_cast<std::uint32_t>(std::time(nullptr));
    for (auto& pSlot : m_slots)
    {
        // Unplugged devices don't advance their period.
        if (pSlot->nListenFd < 0)
            continue;
        pSlot->pDevice->OnPeriod(nNow);
        Flush(*pSlot);
    }
}

bool CCradleSimulator::HandleCommand(const std::string& strLine)
{
    std::istringstream stream(strLine);
    std::string strCommand;
    // Without a number the command goes to cradle 1: "dock" means "dock 1".
    unsigned nNumber = 1;
    stream >> strCommand;
    if (strCommand.empty())
        return true;
    if (strCommand == "quit")
        return false;
    if (!(stream >> nNumber))
        nNumber = 1;
    CSlot* pSlot = nullptr;
    // Cradle numbers are unique above 0; number 0 selects the last of the other devices.
    for (auto& pCandidate : m_slots)
        if (pCandidate->nCradle == nNumber)
            pSlot = pCandidate.get();
    if (!pSlot)
    {
        m_out << "no cradle " << nNumber << std::endl;
        return true;
    }
    std::string strError;
    if (strCommand == "dock")
        pSlot->pDevice->Dock();
    else if (strCommand == "undock")
        pSlot->pDevice->Undock();
    else if (strCommand == "unplug")
        Unplug(*pSlot);
    else if (strCommand == "battery")
    {
        // The status goes out at once; the time it was written (CLOCK_MONOTONIC) is told, so
        // that a bench can measure how soon the window shows it.
        unsigned nMinutes = 0;
        // A failed number read leaves the stream failed, so "battery x 5" targets cradle 1 and
        // then fails here.
        if (!(stream >> nMinutes) || nMinutes > 0xFFFF)
        {
            m_out << "battery needs minutes, 0 to 65535: battery N MINUTES" << std::endl;
            return true;
        }
        if (!pSlot->pDevice->SetBattery(static_cast<std::uint16_t>(nMinutes)))
        {
            m_out << "battery " << nNumber << ": no transponder docked" << std::endl;
            return true;
        }
        // Flushing before reading the clock makes the printed time no earlier than the send.
        Flush(*pSlot);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        char szTime[48];
        std::snprintf(szTime, sizeof szTime, "%lld.%06ld", static_cast<long long>(now.tv_sec),
                      now.tv_nsec / 1000);
        m_out << "battery " << nNumber << ": status written at " << szTime << std::endl;
        return true;
    }
    else if (strCommand == "swap")
    {
        std::string strPairs;
        // Starting from the current transponder means only the listed keys change.
        CSimTransponderSettings transponder = pSlot->pDevice->GetTransponder();
        if (!pSlot->pDevice->IsCradle() || !(stream >> strPairs) ||
            !CSimOptions::ParseTransponder(strPairs, transponder, strError))
        {
            m_out << "swap needs a cradle and settings: swap N key=value,... " << strError
                  << std::endl;
            return true;
        }
        pSlot->pDevice->Swap(transponder);
    }
    else if (strCommand == "show")
    {
        const CSimTransponderSettings& transponder = pSlot->pDevice->GetTransponder();
        m_out << "show " << nNumber << ": docked=" << (pSlot->pDevice->IsDocked() ? 1 : 0)
              << " number=" << transponder.nNumber << " model=" << unsigned{transponder.nModel}
              << " enabled=" << (transponder.bEnabled ? 1 : 0) << " end=" << transponder.nEndTime
              << " battery=" << transponder.nBattery << std::endl;
        return true;
    }
    else if (strCommand == "plug")
    {
        if (!Plug(*pSlot, strError))
        {
            m_out << "plug failed: " << strError << std::endl;
            return true;
        }
    }
    else
    {
        m_out << "unknown command: " << strCommand
              << " (dock, undock, swap, show, battery, unplug, plug, quit)"
              << std::endl;
        return true;
    }
    // Commands that reach here are dock, undock, unplug, swap and plug.
    m_out << strCommand << " " << nNumber << ": done" << std::endl;
    return true;
}

void CCradleSimulator::ReadCommands(int nCommandFd, bool& bOpen)
{
    char buffer[512];
    // A read may hold part of a line, or several lines; the remainder waits in m_strCommandLine
    // for its newline.
    const ssize_t n = read(nCommandFd, buffer, sizeof buffer);
    if (n <= 0)
    {
        // End of input or a hard error stops watching the descriptor, while EINTR and EAGAIN keep
        // it; a last line without a newline never runs.
        if (n == 0 || (errno != EINTR && errno != EAGAIN))
            bOpen = false; // end of input: keep serving
        return;
    }
    m_strCommandLine.append(buffer, static_cast<std::size_t>(n));
    std::size_t nEnd;
    while ((nEnd = m_strCommandLine.find('\n')) != std::string::npos)
    {
        const std::string strLine = m_strCommandLine.substr(0, nEnd);
        m_strCommandLine.erase(0, nEnd + 1);
        if (!HandleCommand(strLine))
        {
            // Lines after "quit" in the same read are left unhandled.
            m_bStop.store(true);
            return;
        }
    }
}

void CCradleSimulator::Run(int nCommandFd)
{
    bool bCommands = nCommandFd >= 0;
    const auto period = std::chrono::milliseconds(m_options.nPeriodMs);
    while (!m_bStop.load())
    {
        // Rebuilt every pass, because commands, accepts and drops change the slots and connections
        // being watched.
        std::vector<pollfd> descriptors;
        std::vector<CSlot*> listening;
        if (bCommands)
            descriptors.push_back({nCommandFd, POLLIN, 0});
        for (auto& pSlot : m_slots)
            if (pSlot->nListenFd >= 0)
            {
                descriptors.push_back({pSlot->nListenFd, POLLIN, 0});
                listening.push_back(pSlot.get());
            }
        const std::size_t nFirstConnection = descriptors.size();
        std::vector<CConnection*> connections;
        for (auto& pConnection : m_connections)
        {
            descriptors.push_back({pConnection->pLink->GetFd(), POLLIN, 0});
            connections.push_back(pConnection.get());
        }

        const auto now = std::chrono::steady_clock::now();
        if (now >= m_nextPeriod)
        {
            OnPeriod();
            // Falling behind gives one extra period right away instead of one per missed period:
            // with a 1000 ms period, next at 10.0 s and now 12.5 s, next becomes 12.5 s, the
            // following pass runs OnPeriod again and sets 13.5 s.
            m_nextPeriod = std::max(m_nextPeriod + period, now);
        }
        const auto nWait =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_nextPeriod - now).count();
        // Wake at least every 200 ms so Stop from another thread is noticed.
        const int nReady = poll(descriptors.data(), descriptors.size(),
                                static_cast<int>(std::min<long long>(nWait + 1, 200)));
        // A timeout or an interrupted poll simply starts the next pass.
        if (nReady <= 0)
            continue;

        std::size_t nIndex = 0;
        // Any event, hang-up included, goes to ReadCommands, which clears bCommands at end of
        // input.
        if (bCommands && descriptors[nIndex++].revents)
            ReadCommands(nCommandFd, bCommands);
        for (CSlot* pSlot : listening)
            if (descriptors[nIndex++].revents & POLLIN)
                if (pSlot->nListenFd >= 0)
                    Accept(*pSlot);
        // Connections may have been dropped by a command or a port cycle meanwhile.
        for (std::size_t i = 0; i < connections.size(); ++i)
        {
            if (!descriptors[nFirstConnection + i].revents)
                continue;
            CConnection* pConnection = connections[i];
            // The pointer is looked up in m_connections before use, since a command or a port
            // cycle may have erased it.
            const bool bLive = std::any_of(m_connections.begin(), m_connections.end(),
                                           [&](const auto& p) { return p.get() == pConnection; });
            if (!bLive || Serve(*pConnection))
                continue;
            // A connection that fails while holding the line releases it before it is erased.
            if (pConnection->bOpen)
                pConnection->pSlot->pDevice->CloseLine();
            std::erase_if(m_connections, [&](const auto& p) { return p.get() == pConnection; });
        }
    }
}
