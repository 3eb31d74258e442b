/*
 * Splits a received byte stream into STX..ETX frames and turns each frame into a queued record.
 * Feed first finishes a frame left pending in m_receive. ExtractFrames then cuts complete frames
 * straight from the caller's bytes and returns where an unfinished frame begins. HandleFrame
 * decodes each frame into a record taken from m_spare, queues it in m_ready and calls
 * OnRecordsReady. Outgoing frames use a separate record, m_pInProgress, through BeginRecord and
 * EndRecord.
 */
#include "cradle/KiteParser.h"

#include <algorithm>
#include <cstring>

namespace
{
const std::uint8_t* Find(const std::uint8_t* pData, std::size_t nCount, std::uint8_t nByte)
{
    return static_cast<const std::uint8_t*>(std::memchr(pData, nByte, nCount));
}
} // namespace

CKiteParser::CKiteParser() = default;

CKiteParser::~CKiteParser() = default;

void CKiteParser::Feed(const std::uint8_t* pData, std::size_t nCount)
{
    if (nCount == 0)
        return;
    if (!m_receive.empty())
    {
        // A frame is waiting for its ETX: complete it with the bytes through the first one.
        const std::uint8_t* pEtx = Find(pData, nCount, EKF_ETX);
        // nTaken counts the ETX itself; when there is no ETX, every byte joins the pending frame
        // and the size bound is checked.
        const std::size_t nTaken = pEtx ? static_cast<std::size_t>(pEtx - pData) + 1 : nCount;
        m_receive.insert(m_receive.end(), pData, pData + nTaken);
        if (!pEtx)
        {
            BoundReceiveBuffer();
            return;
        }
        // The pending frame completes before the rest of the bytes are scanned, so records keep
        // stream order.
        HandleFrame(m_receive.data(), m_receive.data() + m_receive.size());
        m_receive.clear();
        pData += nTaken;
        nCount -= nTaken;
    }
    const std::size_t nLeft = ExtractFrames(pData, nCount);
    if (nLeft < nCount)
    {
        // Only the unfinished frame, from its STX on, is kept; bytes between frames that
        // ExtractFrames skipped are dropped.
        m_receive.assign(pData + nLeft, pData + nCount);
        BoundReceiveBuffer();
    }
}

std::size_t CKiteParser::ExtractFrames(const std::uint8_t* pData, std::size_t nCount)
{
    std::size_t nOffset = 0;
    while (nOffset < nCount)
    {
        const std::uint8_t* pBegin = pData + nOffset;
        const std::uint8_t* pStx =
            *pBegin == EKF_STX ? pBegin : Find(pBegin, nCount - nOffset, EKF_STX);
        if (!pStx)
            return nCount; // no frame starts here: all of it is discarded
        const std::size_t nStx = static_cast<std::size_t>(pStx - pData);
        // The ETX search starts after the STX and covers only what remains: for an STX at offset 5
        // of 20 bytes, it scans offsets 6 to 19.
        const std::uint8_t* pEtx = Find(pStx + 1, nCount - nStx - 1, EKF_ETX);
        if (!pEtx)
            return nStx;
        HandleFrame(pStx, pEtx + 1);
        nOffset = static_cast<std::size_t>(pEtx - pData) + 1;
    }
    return nCount;
}

void CKiteParser::HandleFrame(const std::uint8_t* pBegin, const std::uint8_t* pEnd)
{
    std::unique_ptr<CKiteRecord> pRecord;
    if (m_spare.empty())
    {
        pRecord = std::make_unique<CKiteRecord>();
    }
    else
    {
        pRecord = std::move(m_spare.back());
        m_spare.pop_back();
    }
    pRecord->SetFrame(pBegin, pEnd);
    // A frame that is too short or has a bad checksum is dropped without a report; its record goes
    // back to the spare pool instead of being freed.
    if (!pRecord->Decode())
    {
        RecycleRecord(std::move(pRecord));
        return;
    }
    m_ready.push_back(std::move(pRecord));
    OnRecordsReady();
}

void CKiteParser::BoundReceiveBuffer()
{
    if (m_receive.size() <= kMaxReceiveBytes)
        return;
    // Here the buffer starts with an STX whose ETX has not come within the bound.
    const auto itLastStx = std::find(m_receive.rbegin(), m_receive.rend(), EKF_STX);
    const std::size_t nLastStx = static_cast<std::size_t>(m_receive.rend() - itLastStx) - 1;
    // rend minus the reverse iterator is the forward index plus one. With 70000 bytes and the last
    // STX at index 65000, it keeps the 5000 bytes from there. Index 0 means the only STX is the
    // one that overran, so everything is cleared.
    if (nLastStx == 0 || m_receive.size() - nLastStx > kMaxReceiveBytes)
        m_receive.clear();
    else
        m_receive.erase(m_receive.begin(),
                        m_receive.begin() + static_cast<std::ptrdiff_t>(nLastStx));
}

CKiteRecord* CKiteParser::BeginRecord(std::uint8_t nDestination, std::uint8_t nSource,
                                      std::uint8_t nType)
{
    if (m_pInProgress)
        return nullptr;
    m_pInProgress = std::make_unique<CKiteRecord>();
    m_pInProgress->Begin(nDestination, nSource, nType);
    return m_pInProgress.get();
}

std::vector<std::uint8_t> CKiteParser::EndRecord()
{
    if (!m_pInProgress)
        return {};
    m_pInProgress->Encode();
    std::vector<std::uint8_t> frame = m_pInProgress->GetFrame();
    m_pInProgress.reset();
    return frame;
}
