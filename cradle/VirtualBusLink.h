#pragma once

#include "cradle/D2XXDevice.h"
#include "messaging/Message.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One connection of the virtual cradle bus: a stream socket that carries messages, each a
// kind byte, a 32-bit little-endian payload length and the payload (written with the CQBBuffer
// writers). The kinds and their payloads are listed in EVirtualBusKind; cradle/README.md
// describes the whole exchange.
//
// Thread contract: Send may be called from any thread (a lock keeps messages whole); one
// thread at a time receives (ReceiveSome, TakeMessage, Await). Shutdown wakes a blocked
// receiver from any thread.
class CVirtualBusLink
{
public:
    static constexpr std::uint32_t kMaxPayload = 64 * 1024;

    // Requests from the program (upper case) and the simulator's answers (lower case).
    enum EVirtualBusKind : std::uint8_t
    {
        EVB_INFO = 'I',           // -
        EVB_INFO_REPLY = 'i',     // Long status, Long flags, Long type, Long id, Long location,
                                  // String serial number, String description
        EVB_OPEN = 'O',           // -  (the connection becomes the device's serial line)
        EVB_OPEN_REPLY = 'o',     // Long status (FT_DEVICE_NOT_OPENED while another has it)
        EVB_LINE = 'L',           // Long baud rate, Byte data bits, Byte stop bits, Byte parity,
                                  // Byte break on
        EVB_LINE_REPLY = 'l',     // Long status
        EVB_WRITE = 'W',          // the bytes for the device's serial input (no reply)
        EVB_RECEIVED = 'R',       // from the simulator: bytes of the device's serial output
        EVB_EEPROM_READ = 'E',    // -
        EVB_EEPROM_REPLY = 'e',   // Long status, then the program data (PutProgramData)
        EVB_EEPROM_PROGRAM = 'P', // the program data
        EVB_PROGRAM_REPLY = 'p',  // Long status
        EVB_CYCLE = 'C',          // -  (the simulator answers, then closes the connection)
        EVB_CYCLE_REPLY = 'c',    // Long status
    };

    explicit CVirtualBusLink(int nFd);
    ~CVirtualBusLink();

    CVirtualBusLink(const CVirtualBusLink&) = delete;
    CVirtualBusLink& operator=(const CVirtualBusLink&) = delete;

    // Connects to the socket at the path without waiting long; null when nothing listens there
    // or the listener does not take the connection within a quarter of a second.
    static std::unique_ptr<CVirtualBusLink> Connect(const std::string& strPath);

    int GetFd() const { return m_nFd; }

    bool Send(std::uint8_t nKind, const void* pPayload = nullptr, std::size_t nCount = 0);
    bool Send(std::uint8_t nKind, const CQBBuffer& payload);

    // One read from the socket into the receive buffer. False when the peer has gone or broke
    // the framing (a payload larger than kMaxPayload).
    bool ReceiveSome();
    // The next complete message (its code is the kind, its payload rewound), or null.
    std::unique_ptr<CMessage> TakeMessage();
    // Receives until a message of the kind arrives, at most nTimeoutMs; messages of other
    // kinds are dropped. For request and answer before a reader thread runs.
    std::unique_ptr<CMessage> Await(std::uint8_t nKind, int nTimeoutMs);

    void Shutdown();

    static void PutProgramData(CQBBuffer& buffer, const CD2XXProgramData& data);
    static void GetProgramData(CQBBuffer& buffer, CD2XXProgramData& data);
    static void PutDeviceInfo(CQBBuffer& buffer, const CD2XXDeviceInfo& info);
    static void GetDeviceInfo(CQBBuffer& buffer, CD2XXDeviceInfo& info);

private:
    int m_nFd;
    std::mutex m_sendLock; //!< keeps each message whole on the socket
    std::vector<std::uint8_t> m_received;
    bool m_bBroken = false;
};
