#pragma once

#include "cradle/KiteRecord.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Cuts the cradle's byte stream into frames (STX .. ETX) and queues every frame that decodes
// as a record; a subclass handles the queued records in OnRecordsReady.
//
// The receive buffer holds only the start of a frame whose ETX has not come yet; complete frames
// are cut straight out of the bytes Feed is given. It is bounded: when it would grow past
// kMaxReceiveBytes (an STX whose ETX never comes, or a flood of bytes), the bytes before the last
// STX are dropped, and when even that is too long, the whole buffer. The stream resynchronises at
// the next STX.
//
// Records are reused: a handled record given back with RecycleRecord carries the next frame, so a
// steady stream costs no allocation per frame; a block a huge frame made large is given back.
//
// Not thread-safe: one thread (the cradle I/O thread) feeds it.
class CKiteParser
{
public:
    static constexpr std::size_t kMaxReceiveBytes = 64 * 1024;
    // Handled records kept for reuse; more are destroyed when given back.
    static constexpr std::size_t kMaxSpareRecords = 8;

    CKiteParser();
    virtual ~CKiteParser();

    CKiteParser(const CKiteParser&) = delete;
    CKiteParser& operator=(const CKiteParser&) = delete;

    // Handles the queued records one by one, oldest first, until none is left.
    virtual void OnRecordsReady() = 0;

    // Appends received bytes and extracts every complete frame; each record that decodes is
    // queued and OnRecordsReady is called at once.
    virtual void Feed(const std::uint8_t* pData, std::size_t nCount);

    std::size_t GetBufferedBytes() const { return m_receive.size(); }

protected:
    // The oldest queued record, or null.
    std::unique_ptr<CKiteRecord> TakeRecord()
    {
        if (m_nReadyHead == m_ready.size())
            return nullptr;
        std::unique_ptr<CKiteRecord> pRecord = std::move(m_ready[m_nReadyHead++]);
        if (m_nReadyHead == m_ready.size())
        {
            m_ready.clear();
            m_nReadyHead = 0;
        }
        return pRecord;
    }
    // Gives a handled record back to carry a later frame, without the large blocks of a huge
    // frame it may have carried.
    void RecycleRecord(std::unique_ptr<CKiteRecord> pRecord)
    {
        if (!pRecord || m_spare.size() >= kMaxSpareRecords)
            return;
        pRecord->GiveBackLargeBlocks();
        m_spare.push_back(std::move(pRecord));
    }

    // A record to send: BeginRecord returns it ready for its payload (null while another one is
    // in progress); EndRecord encodes it, returns its frame and destroys it.
    CKiteRecord* BeginRecord(std::uint8_t nDestination, std::uint8_t nSource, std::uint8_t nType);
    std::vector<std::uint8_t> EndRecord();

private:
    // Handles every complete frame in [pData, pData + nCount) and returns the offset of what is
    // left: an STX whose ETX has not come, or nCount.
    std::size_t ExtractFrames(const std::uint8_t* pData, std::size_t nCount);
    void HandleFrame(const std::uint8_t* pBegin, const std::uint8_t* pEnd);
    void BoundReceiveBuffer();

    std::vector<std::uint8_t> m_receive; //!< an STX and what followed it, no ETX among them
    std::vector<std::unique_ptr<CKiteRecord>> m_ready; //!< from m_nReadyHead on: waiting
    std::size_t m_nReadyHead = 0;
    std::vector<std::unique_ptr<CKiteRecord>> m_spare;
    std::unique_ptr<CKiteRecord> m_pInProgress;
};
