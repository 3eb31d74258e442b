#include "cradle/KiteParser.h"

#include <algorithm>
#include <cstring>

CKiteParser::CKiteParser() = default;

CKiteParser::~CKiteParser() = default;

void CKiteParser::Feed(const std::uint8_t* pData, std::size_t nCount)
{
    if (nCount != 0)
        m_receive.insert(m_receive.end(), pData, pData + nCount);
    ExtractFrames();
    BoundReceiveBuffer();
}

void CKiteParser::ExtractFrames()
{
    while (m_nConsumed < m_receive.size())
    {
        std::uint8_t* pBegin = m_receive.data() + m_nConsumed;
        const std::size_t nLeft = m_receive.size() - m_nConsumed;
        if (*pBegin != EKF_STX)
        {
            auto* pStx = static_cast<std::uint8_t*>(std::memchr(pBegin, EKF_STX, nLeft));
            if (!pStx)
            {
                m_nConsumed = m_receive.size();
                break;
            }
            m_nConsumed += static_cast<std::size_t>(pStx - pBegin);
            m_nEtxSearchFrom = 0;
            continue;
        }
        const std::size_t nFrom = std::max<std::size_t>(m_nEtxSearchFrom, 1);
        auto* pEtx =
            nFrom < nLeft
                ? static_cast<std::uint8_t*>(std::memchr(pBegin + nFrom, EKF_ETX, nLeft - nFrom))
                : nullptr;
        if (!pEtx)
        {
            m_nEtxSearchFrom = nLeft; // wait for more bytes; search only the new ones then
            break;
        }
        const std::size_t nFrame = static_cast<std::size_t>(pEtx - pBegin) + 1;
        auto pRecord = std::make_unique<CKiteRecord>();
        pRecord->SetFrame(pBegin, pBegin + nFrame);
        m_nConsumed += nFrame;
        m_nEtxSearchFrom = 0;
        if (pRecord->Decode())
        {
            m_ready.push_back(std::move(pRecord));
            OnRecordsReady();
        }
    }
    if (m_nConsumed == m_receive.size())
    {
        m_receive.clear();
        m_nConsumed = 0;
    }
}

void CKiteParser::BoundReceiveBuffer()
{
    if (m_nConsumed != 0 && m_receive.size() > kMaxReceiveBytes)
    {
        m_receive.erase(m_receive.begin(),
                        m_receive.begin() + static_cast<std::ptrdiff_t>(m_nConsumed));
        m_nConsumed = 0;
    }
    if (m_receive.size() <= kMaxReceiveBytes)
    {
        // Keep the used-up prefix from growing without limit either.
        if (m_nConsumed > kMaxReceiveBytes / 2)
        {
            m_receive.erase(m_receive.begin(),
                            m_receive.begin() + static_cast<std::ptrdiff_t>(m_nConsumed));
            m_nConsumed = 0;
        }
        return;
    }
    // Here the buffer starts with an STX whose ETX has not come within the bound.
    const auto itLastStx = std::find(m_receive.rbegin(), m_receive.rend(), EKF_STX);
    const std::size_t nLastStx = static_cast<std::size_t>(m_receive.rend() - itLastStx) - 1;
    if (nLastStx == 0 || m_receive.size() - nLastStx > kMaxReceiveBytes)
        m_receive.clear();
    else
        m_receive.erase(m_receive.begin(),
                        m_receive.begin() + static_cast<std::ptrdiff_t>(nLastStx));
    m_nEtxSearchFrom = m_receive.size();
}

std::unique_ptr<CKiteRecord> CKiteParser::TakeRecord()
{
    if (m_ready.empty())
        return nullptr;
    std::unique_ptr<CKiteRecord> pRecord = std::move(m_ready.front());
    m_ready.pop_front();
    return pRecord;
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
