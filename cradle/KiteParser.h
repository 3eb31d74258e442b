#pragma once

#include "cradle/KiteRecord.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// Cuts the cradle's byte stream into frames (STX .. ETX) and queues every frame that decodes
// as a record; a subclass handles the queued records in OnRecordsReady.
//
// The receive buffer is bounded: when it would grow past kMaxReceiveBytes (an STX whose ETX
// never comes, or a flood of bytes), the bytes before the last STX are dropped, and when even
// that is too long, the whole buffer. The stream resynchronises at the next STX.
//
// Not thread-safe: one thread (the cradle I/O thread) feeds it.
class CKiteParser
{
public:
    static constexpr std::size_t kMaxReceiveBytes = 64 * 1024;

    CKiteParser();
    virtual ~CKiteParser();

    CKiteParser(const CKiteParser&) = delete;
    CKiteParser& operator=(const CKiteParser&) = delete;

    // Handles the queued records one by one, oldest first, until none is left.
    virtual void OnRecordsReady() = 0;

    // Appends received bytes and extracts every complete frame; each record that decodes is
    // queued and OnRecordsReady is called at once.
    virtual void Feed(const std::uint8_t* pData, std::size_t nCount);

    std::size_t GetBufferedBytes() const { return m_receive.size() - m_nConsumed; }

protected:
    // The oldest queued record, or null.
    std::unique_ptr<CKiteRecord> TakeRecord();

    // A record to send: BeginRecord returns it ready for its payload (null while another one is
    // in progress); EndRecord encodes it, returns its frame and destroys it.
    CKiteRecord* BeginRecord(std::uint8_t nDestination, std::uint8_t nSource, std::uint8_t nType);
    std::vector<std::uint8_t> EndRecord();

private:
    void ExtractFrames();
    void BoundReceiveBuffer();

    std::vector<std::uint8_t> m_receive; //!< stream bytes; those before m_nConsumed are used up
    std::size_t m_nConsumed = 0;
    std::size_t m_nEtxSearchFrom = 0; //!< bytes after the STX already known to hold no ETX
    std::deque<std::unique_ptr<CKiteRecord>> m_ready;
    std::unique_ptr<CKiteRecord> m_pInProgress;
};
