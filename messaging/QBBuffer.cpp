/*
 * Implements the message buffer over a zeroed block whose deleter records whether it came from the
 * block pool or from calloc. Every write goes through Reserve. Reserve grows the block in steps
 * while growth is on; otherwise it flags an overrun and drops the write. Every read is checked
 * against the logical length, and a short read yields zero and sets the flag. Typed Put and Get
 * calls pair up as fixed-width little-endian values, and strings and byte arrays travel as a
 * 32-bit count followed by the bytes.
 */
#include "messaging/QBBuffer.h"

#include "messaging/QBBlockPool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
constexpr std::uint32_t kFirstLargeStep = 32768;
} // namespace

void CQBBuffer::CFree::operator()(std::uint8_t* p) const noexcept
{
    if (bPooled)
        CQBBlockPool::Give(p);
    else
        std::free(p);
}

CQBBuffer::Block CQBBuffer::Allocate(std::uint64_t nBytes)
{
    // Only a block of exactly kBlockBytes goes to the pool, so a message's first block is
    // recycled. Blocks grown by Reserve never are, because their size is at least 32768.
    if (nBytes == CQBBlockPool::kBlockBytes)
        return Block(CQBBlockPool::Take(), CFree{true});
    // calloc(0) may return null; always ask for at least one byte.
    auto* p = static_cast<std::uint8_t*>(std::calloc(std::max<std::uint64_t>(nBytes, 1), 1));
    if (!p)
        throw std::bad_alloc();
    return Block(p, CFree{false});
}

// The growth step starts at the initial capacity. SetSize grows by it, and Reserve replaces it
// with kFirstLargeStep the first time it grows.
CQBBuffer::CQBBuffer(std::uint32_t nInitialCapacity)
    : m_pStorage(Allocate(nInitialCapacity)), m_nCapacity(nInitialCapacity),
      m_nGrowthStep(nInitialCapacity)
{
}

CQBBuffer::~CQBBuffer() = default;

std::uint32_t CQBBuffer::Seek(std::uint32_t nOffset)
{
    const std::uint32_t nPrevious = m_nPosition;
    m_nPosition = std::min(nOffset, m_nCapacity);
    return nPrevious;
}

void CQBBuffer::SetSize(std::uint32_t n)
{
    const std::uint32_t nKept = std::min(m_nLength, n);
    if (n <= m_nCapacity)
    {
        // The block is large enough: keep it and clear what the old length did not cover.
        std::memset(m_pStorage.get() + nKept, 0, n - nKept);
    }
    else
    {
        // Guards against an initial capacity of 0, which would divide by zero.
        const std::uint32_t nStep = std::max<std::uint32_t>(m_nGrowthStep, 1);
        // The result is always larger than n. For example, with a step of 1024 and n of 3000, this
        // gives (2 + 1) * 1024 = 3072.
        const std::uint64_t nCapacity = (static_cast<std::uint64_t>(n) / nStep + 1) * nStep;
        Block pBlock = Allocate(nCapacity);
        std::memcpy(pBlock.get(), m_pStorage.get(), nKept);
        m_pStorage = std::move(pBlock);
        // The allocation can pass the 32-bit range by up to one step; the recorded capacity is
        // capped at UINT32_MAX.
        m_nCapacity = static_cast<std::uint32_t>(std::min<std::uint64_t>(nCapacity, UINT32_MAX));
    }
    m_nLength = n;
    m_nPosition = std::min(m_nPosition, m_nCapacity);
    // From now on, any write that does not fit the current capacity is dropped with an overrun
    // instead of growing the block.
    m_bGrowthEnabled = false;
}

bool CQBBuffer::Reserve(std::uint32_t n)
{
    // Computed in 64 bits so that position plus n cannot wrap.
    const std::uint64_t nEnd = static_cast<std::uint64_t>(m_nPosition) + n;
    if (nEnd > m_nCapacity)
    {
        // A write ending past half the 32-bit range is refused, just like a write to a buffer with
        // growth off.
        if (!m_bGrowthEnabled || nEnd > UINT32_MAX / 2)
        {
            m_bOverrun = true;
            return false;
        }
        // For example, a 1024-byte buffer that first needs 1100 bytes gets a step of 32768 and a
        // capacity of 32768. The next growth, to 40000 bytes, doubles the step to 65536 and gives
        // a capacity of 65536.
        m_nGrowthStep = m_nGrowthStep < kFirstLargeStep ? kFirstLargeStep : m_nGrowthStep * 2;
        const std::uint64_t nCapacity = (nEnd / m_nGrowthStep + 1) * m_nGrowthStep;
        Block pBlock = Allocate(nCapacity);
        // Copies the whole old block, not just the length, so bytes past a backward Seek survive.
        std::memcpy(pBlock.get(), m_pStorage.get(), m_nCapacity);
        m_pStorage = std::move(pBlock);
        m_nCapacity = static_cast<std::uint32_t>(nCapacity);
    }
    // The length only ever grows, so overwriting earlier bytes after a Seek does not shorten the
    // data.
    m_nLength = std::max(m_nLength, static_cast<std::uint32_t>(nEnd));
    return true;
}

void CQBBuffer::Write(const void* pData, std::uint32_t n)
{
    // A zero-byte write changes neither the length nor the overrun flag.
    if (n == 0 || !Reserve(n))
        return;
    std::memcpy(m_pStorage.get() + m_nPosition, pData, n);
    m_nPosition += n;
}

std::uint32_t CQBBuffer::Remaining() const
{
    // The cursor can sit past the length, because Seek clamps only to the capacity; nothing then
    // remains to read.
    return m_nPosition < m_nLength ? m_nLength - m_nPosition : 0;
}

bool CQBBuffer::Read(void* pData, std::uint32_t n)
{
    if (Remaining() < n)
    {
        m_bOverrun = true;
        // Moves the cursor up to the length but never backwards, so later reads also fail.
        m_nPosition = std::max(m_nPosition, m_nLength);
        return false;
    }
    if (n != 0)
        std::memcpy(pData, m_pStorage.get() + m_nPosition, n);
    m_nPosition += n;
    return true;
}

void CQBBuffer::PutLittleEndian(std::uint64_t nValue, unsigned nBytes)
{
    std::uint8_t bytes[8];
    for (unsigned i = 0; i < nBytes; ++i)
        bytes[i] = static_cast<std::uint8_t>(nValue >> (8 * i));
    Write(bytes, nBytes);
}

std::uint64_t CQBBuffer::ReadLittleEndian(unsigned nBytes)
{
    std::uint8_t bytes[8] = {};
    // A failed read returns 0, which is why every Get yields zero after an overrun.
    if (!Read(bytes, nBytes))
        return 0;
    std::uint64_t nValue = 0;
    for (unsigned i = 0; i < nBytes; ++i)
        nValue |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return nValue;
}

CQBBuffer& CQBBuffer::PutByte(std::uint8_t nValue)
{
    PutLittleEndian(nValue, 1);
    return *this;
}

CQBBuffer& CQBBuffer::PutWord(std::uint16_t nValue)
{
    PutLittleEndian(nValue, 2);
    return *this;
}

CQBBuffer& CQBBuffer::PutLong(std::uint32_t nValue)
{
    PutLittleEndian(nValue, 4);
    return *this;
}

CQBBuffer& CQBBuffer::PutInt64(std::uint64_t nValue)
{
    PutLittleEndian(nValue, 8);
    return *this;
}

CQBBuffer& CQBBuffer::PutString(std::string_view strText)
{
    return PutBytes(strText.data(), static_cast<std::uint32_t>(strText.size()));
}

CQBBuffer& CQBBuffer::PutBytes(const void* pData, std::uint32_t nCount)
{
    PutLong(nCount);
    Write(pData, nCount);
    return *this;
}

CQBBuffer& CQBBuffer::PutBytes(const std::vector<std::uint8_t>& data)
{
    return PutBytes(data.data(), static_cast<std::uint32_t>(data.size()));
}

CQBBuffer& CQBBuffer::GetByte(std::uint8_t& nValue)
{
    nValue = static_cast<std::uint8_t>(ReadLittleEndian(1));
    return *this;
}

CQBBuffer& CQBBuffer::GetWord(std::uint16_t& nValue)
{
    nValue = static_cast<std::uint16_t>(ReadLittleEndian(2));
    return *this;
}

CQBBuffer& CQBBuffer::GetLong(std::uint32_t& nValue)
{
    nValue = static_cast<std::uint32_t>(ReadLittleEndian(4));
    return *this;
}

CQBBuffer& CQBBuffer::GetLong(std::int32_t& nValue)
{
    // The same four bytes, reinterpreted as a signed value: 0xFFFFFFFF reads as -1.
    nValue = static_cast<std::int32_t>(ReadLittleEndian(4));
    return *this;
}

CQBBuffer& CQBBuffer::GetInt64(std::uint64_t& nValue)
{
    nValue = ReadLittleEndian(8);
    return *this;
}

CQBBuffer& CQBBuffer::GetInt64(std::int64_t& nValue)
{
    nValue = static_cast<std::int64_t>(ReadLittleEndian(8));
    return *this;
}

CQBBuffer& CQBBuffer::GetString(std::string& strText)
{
    std::uint32_t nCount = 0;
    GetLong(nCount);
    strText.clear();
    // The count is checked before anything is allocated, so a corrupt count cannot make a huge
    // string. The Read below fails before it ever touches its null destination.
    if (Remaining() < nCount)
    {
        Read(nullptr, nCount); // marks the overrun
        return *this;
    }
    // Copies straight from storage into the string, with no intermediate buffer.
    strText.assign(reinterpret_cast<const char*>(m_pStorage.get() + m_nPosition), nCount);
    m_nPosition += nCount;
    return *this;
}

CQBBuffer& CQBBuffer::GetBytes(std::vector<std::uint8_t>& data)
{
    std::uint32_t nCount = 0;
    GetLong(nCount);
    data.clear();
    if (Remaining() < nCount)
    {
        Read(nullptr, nCount);
        return *this;
    }
    // Same checked path as GetString, with Read again failing before it touches the null
    // destination.
    data.assign(m_pStorage.get() + m_nPosition, m_pStorage.get() + m_nPosition + nCount);
    m_nPosition += nCount;
    return *this;
}
