// The program's side of the virtual cradle bus fed whatever a peer may send. The first byte
// picks the size of the pieces the peer writes, so messages get split at every place.
//
// The link must give exactly the messages a plain reading of the framing gives (kind, length,
// payload), stop at the first payload over the limit, and never read past a message; each
// answer reads within its payload and within the program data's limits. An open device fed the
// same bytes must pass on exactly the serial bytes of the messages before the framing broke.
#include "cradle/VirtualBusLink.h"
#include "cradle/VirtualCradleDevice.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
void Check(bool bHolds)
{
    if (!bHolds)
        std::abort();
}

struct SFrame
{
    std::uint8_t nKind = 0;
    std::vector<std::uint8_t> payload;
};

// The framing as the bus describes it: kind byte, 32-bit little-endian length, payload.
std::vector<SFrame> Frames(const std::uint8_t* pData, std::size_t nSize)
{
    std::vector<SFrame> frames;
    std::size_t n = 0;
    while (nSize - n >= 5)
    {
        const std::uint32_t nLength = pData[n + 1] | pData[n + 2] << 8 | pData[n + 3] << 16 |
                                      static_cast<std::uint32_t>(pData[n + 4]) << 24;
        if (nLength > CVirtualBusLink::kMaxPayload || nSize - n - 5 < nLength)
            break;
        frames.push_back({pData[n], {pData + n + 5, pData + n + 5 + nLength}});
        n += 5 + nLength;
    }
    return frames;
}

// Reads one answer as the program reads it.
void ReadAsTheProgramDoes(CMessage& message)
{
    std::uint32_t nStatus = 0;
    switch (message.GetCode())
    {
    case CVirtualBusLink::EVB_INFO_REPLY:
    {
        CD2XXDeviceInfo info;
        message.GetLong(nStatus);
        CVirtualBusLink::GetDeviceInfo(message, info);
        Check(info.strSerialNumber.size() <= 15 && info.strDescription.size() <= 63);
        break;
    }
    case CVirtualBusLink::EVB_EEPROM_REPLY:
    {
        CD2XXProgramData data;
        message.GetLong(nStatus);
        CVirtualBusLink::GetProgramData(message, data);
        Check(data.strManufacturer.size() <= CD2XXProgramData::kManufacturerMax &&
              data.strManufacturerId.size() <= CD2XXProgramData::kManufacturerIdMax &&
              data.strDescription.size() <= CD2XXProgramData::kDescriptionMax &&
              data.strSerialNumber.size() <= CD2XXProgramData::kSerialNumberMax);
        break;
    }
    default:
        message.GetLong(nStatus);
        break;
    }
    Check(message.GetPosition() <= message.GetLength());
}

class CSocketPair
{
public:
    CSocketPair()
    {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds) != 0)
            std::abort();
        // Room for the largest input whole, so the writer never waits for the reader.
        const int nBuffer = 1 << 20;
        setsockopt(m_fds[1], SOL_SOCKET, SO_SNDBUF, &nBuffer, sizeof nBuffer);
        setsockopt(m_fds[0], SOL_SOCKET, SO_RCVBUF, &nBuffer, sizeof nBuffer);
    }
    ~CSocketPair()
    {
        if (m_fds[0] >= 0)
            close(m_fds[0]);
        close(m_fds[1]);
    }
    // The program's end, handed to the link that closes it.
    int TakeProgramEnd() { return std::exchange(m_fds[0], -1); }
    void Write(const std::uint8_t* pData, std::size_t nCount)
    {
        while (nCount)
        {
            const ssize_t n = write(m_fds[1], pData, nCount);
            if (n <= 0)
                std::abort();
            pData += n;
            nCount -= static_cast<std::size_t>(n);
        }
    }
    void EndWriting() { shutdown(m_fds[1], SHUT_WR); }

private:
    int m_fds[2];
};

void CheckLink(const std::uint8_t* pData, std::size_t nSize, std::size_t nPiece,
               const std::vector<SFrame>& expected)
{
    CSocketPair sockets;
    CVirtualBusLink link(sockets.TakeProgramEnd());
    std::vector<SFrame> taken;
    auto takeAll = [&]
    {
        while (auto pMessage = link.TakeMessage())
        {
            Check(pMessage->GetPosition() == 0);
            const std::uint8_t* pPayload = pMessage->GetData();
            taken.push_back({static_cast<std::uint8_t>(pMessage->GetCode()),
                             {pPayload, pPayload + pMessage->GetLength()}});
            ReadAsTheProgramDoes(*pMessage);
        }
    };
    for (std::size_t n = 0; n < nSize; n += nPiece)
    {
        sockets.Write(pData + n, std::min(nPiece, nSize - n));
        // The piece is in the socket: this read does not wait.
        if (!link.ReceiveSome())
            break;
        takeAll();
    }
    sockets.EndWriting();
    while (link.ReceiveSome())
        takeAll();
    takeAll();
    Check(taken.size() == expected.size());
    for (std::size_t i = 0; i < taken.size(); ++i)
        Check(taken[i].nKind == expected[i].nKind && taken[i].payload == expected[i].payload);
}

// The device's reader thread runs until the peer has gone; then every serial byte is waiting.
void CheckDevice(const std::uint8_t* pData, std::size_t nSize, const std::vector<SFrame>& frames)
{
    std::vector<std::uint8_t> serial;
    for (const SFrame& frame : frames)
        if (frame.nKind == CVirtualBusLink::EVB_RECEIVED)
            serial.insert(serial.end(), frame.payload.begin(), frame.payload.end());

    CSocketPair sockets;
    sockets.Write(pData, nSize);
    sockets.EndWriting();
    CVirtualCradleDevice device(std::make_unique<CVirtualBusLink>(sockets.TakeProgramEnd()));
    std::vector<std::uint8_t> received;
    std::uint8_t buffer[4096];
    device.SetTimeouts(5000, 0);
    for (;;)
    {
        std::uint32_t nRead = 0;
        const FT_STATUS nStatus = device.Read(buffer, sizeof buffer, nRead);
        received.insert(received.end(), buffer, buffer + nRead);
        if (nStatus != FT_OK || nRead == 0)
            break;
    }
    Check(received == serial);
    // The line has gone: requests fail at once rather than wait for an answer.
    CD2XXProgramData data;
    Check(device.EE_Read(data) != FT_OK || data.strSerialNumber.size() <= 15);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    if (nSize < 1 || nSize > 256 * 1024)
        return 0;
    const std::size_t nPiece = pData[0] % 32 + 1;
    ++pData;
    --nSize;
    const std::vector<SFrame> frames = Frames(pData, nSize);
    CheckLink(pData, nSize, nPiece, frames);
    CheckDevice(pData, nSize, frames);
    return 0;
}
