#pragma once

#include "cradle/KiteField.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Addresses and framing of the cradle's serial records.
enum EKiteAddress : std::uint8_t
{
    EKA_PROGRAM = 2,
    EKA_CRADLE = 4,
    EKA_TRANSPONDER = 8,
};

enum EKiteFraming : std::uint8_t
{
    EKF_STX = 0x02,
    EKF_ETX = 0x03,
};

// One cradle record. On the line it is STX, the record bytes as upper-case hex pairs, ETX.
// Record bytes: checksum (2, low byte first, over the bytes that follow), marker, destination,
// source, type, reserved, payload.
//
// Built: Begin, write the payload through GetPayload, Encode; GetFrame is then the frame to
// send. Received: SetFrame with the frame as it came (STX..ETX), Decode; GetFrame stays the
// frame as received.
class CKiteRecord
{
public:
    static constexpr std::size_t kHeaderBytes = 7;
    static constexpr std::uint8_t kRecordType = 0x80;
    // A block larger than this is given back when the record is reused (GiveBackLargeBlocks);
    // real records are well under 100 bytes, so their blocks are always kept.
    static constexpr std::size_t kKeptBlockBytes = 4096;

    CKiteRecord();
    virtual ~CKiteRecord();

    CKiteRecord(const CKiteRecord&) = delete;
    CKiteRecord& operator=(const CKiteRecord&) = delete;

    // Starts a record to send: the frame holds the seven header bytes (checksum placeholder,
    // marker 1, destination, source, type, reserved 0); the payload is written next.
    void Begin(std::uint8_t nDestination, std::uint8_t nSource, std::uint8_t nType);
    // Appends the payload, computes the checksum and turns the record bytes into the frame.
    void Encode();
    // Fills the header members and the payload from the received frame. False when the frame
    // is too short or its checksum does not match; the record is then to be dropped.
    bool Decode();

    void SetFrame(std::vector<std::uint8_t> frame) { m_frame = std::move(frame); }
    void SetFrame(const std::uint8_t* pBegin, const std::uint8_t* pEnd)
    {
        m_frame.assign(pBegin, pEnd);
    }
    const std::vector<std::uint8_t>& GetFrame() const { return m_frame; }

    CKiteField& GetPayload() { return *m_pPayload; }
    const CKiteField& GetPayload() const { return *m_pPayload; }

    std::uint16_t GetLength() const { return m_nLength; }
    std::uint16_t GetType() const { return m_nType; }
    std::uint8_t GetDestination() const { return m_nDestination; }
    std::uint8_t GetSource() const { return m_nSource; }
    std::uint8_t GetTypeByte() const { return m_nTypeByte; }
    std::uint8_t GetReserved() const { return m_nReserved; }
    std::uint8_t GetMarker() const { return m_nMarker; }

    // The bytes the record's blocks hold (frame, record bytes, payload), used or not.
    std::size_t GetHeldBytes() const;
    // Frees each block larger than kKeptBlockBytes, so that a record kept for reuse does not
    // hold on to the memory of the largest frame it ever carried. The record's content is
    // undefined afterwards, until the next Begin or SetFrame.
    void GiveBackLargeBlocks();

private:
    std::uint16_t m_nLength = 0; //!< record bytes minus the checksum, after decoding
    std::uint16_t m_nType = 0;
    std::uint8_t m_nDestination = 0;
    std::uint8_t m_nSource = 0;
    std::uint8_t m_nTypeByte = 0;
    std::uint8_t m_nReserved = 0;
    std::uint8_t m_nMarker = 0;
    std::vector<std::uint8_t> m_frame;
    std::vector<std::uint8_t> m_bytes; //!< the last frame's record bytes first; only grows
    std::unique_ptr<CKiteField> m_pPayload;
};
