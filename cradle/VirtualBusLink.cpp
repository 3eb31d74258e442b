/*
 * Carries framed messages over a Unix stream socket. Connect opens the socket non-blocking so a
 * stalled listener cannot hold it, then makes it blocking. Send builds a whole frame and writes it
 * under a lock. Receiving goes through three steps: ReceiveSome appends raw bytes to m_received,
 * TakeMessage cuts complete frames off its front, and Await repeats both with poll until a wanted
 * kind arrives or time runs out. A length above kMaxPayload marks the link broken for good. The
 * Put and Get helpers fix the field order of device info and program data inside payloads.
 */
#include "cradle/VirtualBusLink.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// One kind byte plus four length bytes.
constexpr std::size_t kHeaderBytes = 5;
// How long a connect may wait for a simulator whose queue of connections is full: a live one
// accepts within milliseconds; one that stopped accepting must not hold up the listing.
constexpr int kConnectTimeoutMs = 250;
// The pause between tries while the queue stays full.
constexpr int kConnectRetryMs = 10;

// Connects the non-blocking socket; a full queue (EAGAIN) is tried again until the time-out.
bool ConnectBounded(int nFd, const sockaddr_un& address)
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    for (;;)
    {
        if (connect(nFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN || std::chrono::steady_clock::now() >= deadline)
            return false;
        // poll with no descriptors serves as a short sleep. If a signal cuts it short, the loop
        // simply tries again.
        poll(nullptr, 0, kConnectRetryMs);
    }
}
} // namespace

CVirtualBusLink::CVirtualBusLink(int nFd) : m_nFd(nFd)
{
}

CVirtualBusLink::~CVirtualBusLink()
{
    if (m_nFd >= 0)
        close(m_nFd);
}

std::unique_ptr<CVirtualBusLink> CVirtualBusLink::Connect(const std::string& strPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating zero, so a path exactly as long as the array is
    // refused rather than cut.
    if (strPath.size() >= sizeof address.sun_path)
        return nullptr;
    // Copies the terminating zero as well.
    std::memcpy(address.sun_path, strPath.c_str(), strPath.size() + 1);
    const int nFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (nFd < 0)
        return nullptr;
    // Connected, the link blocks again as before: its reads and waits have bounds of their own.
    if (!ConnectBounded(nFd, address) ||
        fcntl(nFd, F_SETFL, fcntl(nFd, F_GETFL) & ~O_NONBLOCK) != 0)
    {
        close(nFd);
        return nullptr;
    }
    return std::make_unique<CVirtualBusLink>(nFd);
}

bool CVirtualBusLink::Send(std::uint8_t nKind, const void* pPayload, std::size_t nCount)
{
    if (nCount > kMaxPayload)
        return false;
    // For example, nCount 300 (0x12C) gives the header bytes kind, 0x2C, 0x01, 0x00, 0x00 and a
    // frame of 305 bytes.
    std::vector<std::uint8_t> message(kHeaderBytes + nCount);
    message[0] = nKind;
    for (int i = 0; i < 4; ++i)
        message[1 + i] = static_cast<std::uint8_t>(nCount >> (8 * i));
    if (nCount)
        std::memcpy(message.data() + kHeaderBytes, pPayload, nCount);

    // The whole frame goes out in one locked loop, so a partial send by one thread cannot
    // interleave with another thread's frame.
    std::lock_guard lock(m_sendLock);
    std::size_t nSent = 0;
    while (nSent < message.size())
    {
        // MSG_NOSIGNAL makes a closed peer fail with EPIPE instead of raising SIGPIPE. A result of
        // 0 also counts as failure, so the loop cannot spin.
        const ssize_t n = send(m_nFd, message.data() + nSent, message.size() - nSent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        nSent += static_cast<std::size_t>(n);
    }
    return true;
}

bool CVirtualBusLink::Send(std::uint8_t nKind, const CQBBuffer& payload)
{
    return Send(nKind, payload.GetData(), payload.GetLength());
}

bool CVirtualBusLink::ReceiveSome()
{
    if (m_bBroken)
        return false;
    std::uint8_t buffer[16384];
    ssize_t n;
    do
        n = recv(m_nFd, buffer, sizeof buffer, 0);
    while (n < 0 && errno == EINTR);
    // End of stream (0) and real errors give false. A would-block result counts as a live link
    // with nothing new.
    if (n <= 0)
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    m_received.insert(m_received.end(), buffer, buffer + n);
    return true;
}

std::unique_ptr<CMessage> CVirtualBusLink::TakeMessage()
{
    if (m_bBroken || m_received.size() < kHeaderBytes)
        return nullptr;
    std::uint32_t nCount = 0;
    for (int i = 0; i < 4; ++i)
        nCount |= static_cast<std::uint32_t>(m_received[1 + i]) << (8 * i);
    // A length beyond kMaxPayload leaves no frame boundary to resync on. m_bBroken therefore stops
    // TakeMessage, ReceiveSome and Await for the rest of the link's life.
    if (nCount > kMaxPayload)
    {
        m_bBroken = true;
        return nullptr;
    }
    // An incomplete frame stays buffered, and its header is decoded again once more bytes arrive.
    if (m_received.size() < kHeaderBytes + nCount)
        return nullptr;
    auto pMessage = std::make_unique<CMessage>(m_received[0]);
    pMessage->SetSize(nCount);
    if (nCount)
        std::memcpy(pMessage->GetData(), m_received.data() + kHeaderBytes, nCount);
    // Rewound so the caller reads the payload from its first field.
    pMessage->Rewind();
    m_received.erase(m_received.begin(), m_received.begin() + kHeaderBytes + nCount);
    return pMessage;
}

std::unique_ptr<CMessage> CVirtualBusLink::Await(std::uint8_t nKind, int nTimeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    for (;;)
    {
        // Frames of other kinds are taken and thrown away, not kept for later.
        while (auto pMessage = TakeMessage())
            if (pMessage->GetCode() == nKind)
                return pMessage;
        // The time left is rounded down to whole milliseconds. With a 500 ms limit and 480 ms
        // gone, poll waits at most 20 ms.
        const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
                               deadline - std::chrono::steady_clock::now())
                               .count();
        if (nLeft <= 0 || m_bBroken)
            return nullptr;
        pollfd descriptor{m_nFd, POLLIN, 0};
        const int nReady = poll(&descriptor, 1, static_cast<int>(nLeft));
        if (nReady < 0 && errno == EINTR)
            continue;
        // A poll time-out (0), a poll error or a gone peer ends the wait with null. EINTR loops
        // back and recomputes the time left.
        if (nReady <= 0 || !ReceiveSome())
            return nullptr;
    }
}

void CVirtualBusLink::Shutdown()
{
    // Only shuts the socket down: the descriptor stays valid while a blocked recv returns 0. The
    // destructor closes it later.
    shutdown(m_nFd, SHUT_RDWR);
}

void CVirtualBusLink::PutProgramData(CQBBuffer& buffer, const CD2XXProgramData& data)
{
    // This field order must match GetProgramData and the simulator byte for byte.
    buffer.PutWord(data.nVendorId).PutWord(data.nProductId);
    buffer.PutString(data.strManufacturer).PutString(data.strManufacturerId);
    buffer.PutString(data.strDescription).PutString(data.strSerialNumber);
    buffer.PutWord(data.nMaxPower).PutByte(data.bRIsD2XX ? 1 : 0);
}

void CVirtualBusLink::GetProgramData(CQBBuffer& buffer, CD2XXProgramData& data)
{
    std::uint8_t nRIsD2XX = 0;
    buffer.GetWord(data.nVendorId).GetWord(data.nProductId);
    buffer.GetString(data.strManufacturer).GetString(data.strManufacturerId);
    buffer.GetString(data.strDescription).GetString(data.strSerialNumber);
    buffer.GetWord(data.nMaxPower).GetByte(nRIsD2XX);
    data.bRIsD2XX = nRIsD2XX != 0;
    // Strings from the peer are cut to the CD2XXProgramData limits, so oversize fields never reach
    // the caller.
    data.strManufacturer.resize(
        std::min(data.strManufacturer.size(), CD2XXProgramData::kManufacturerMax));
    data.strManufacturerId.resize(
        std::min(data.strManufacturerId.size(), CD2XXProgramData::kManufacturerIdMax));
    data.strDescription.resize(
        std::min(data.strDescription.size(), CD2XXProgramData::kDescriptionMax));
    data.strSerialNumber.resize(
        std::min(data.strSerialNumber.size(), CD2XXProgramData::kSerialNumberMax));
}

void CVirtualBusLink::PutDeviceInfo(CQBBuffer& buffer, const CD2XXDeviceInfo& info)
{
    buffer.PutLong(info.nFlags).PutLong(info.nType).PutLong(info.nId).PutLong(info.nLocation);
    buffer.PutString(info.strSerialNumber).PutString(info.strDescription);
}

void CVirtualBusLink::GetDeviceInfo(CQBBuffer& buffer, CD2XXDeviceInfo& info)
{
    buffer.GetLong(info.nFlags).GetLong(info.nType).GetLong(info.nId).GetLong(info.nLocation);
    buffer.GetString(info.strSerialNumber).GetString(info.strDescription);
    // The serial number is cut to 15 characters and the description to 63.
    info.strSerialNumber.resize(std::min<std::size_t>(info.strSerialNumber.size(), 15));
    info.strDescription.resize(std::min<std::size_t>(info.strDescription.size(), 63));
}
