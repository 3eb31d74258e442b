#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A growable block of bytes with one cursor. Values are written and read back in the same
// order, all multi-byte values little-endian on any host.
//
// Growth: while growth is enabled, a write that does not fit makes the growth step 32768 (or
// doubles it once it is that large) and reallocates to ((end / step) + 1) * step bytes.
// `SetSize` fixes the logical size and switches growth off.
//
// Out-of-range access never touches memory outside the block: a read past the length yields
// zero (an empty string or vector), moves the cursor to the length and sets the overrun flag;
// a write that does not fit a buffer whose growth is off is dropped and sets the flag too.
class CQBBuffer
{
public:
    explicit CQBBuffer(std::uint32_t nInitialCapacity);
    virtual ~CQBBuffer();

    CQBBuffer(const CQBBuffer&) = delete;
    CQBBuffer& operator=(const CQBBuffer&) = delete;

    // Moves the cursor to an offset from the start (clamped to the capacity) and returns the
    // previous offset.
    std::uint32_t Seek(std::uint32_t nOffset);
    std::uint32_t Rewind() { return Seek(0); }

    std::uint32_t GetPosition() const { return m_nPosition; }
    std::uint32_t GetLength() const { return m_nLength; }
    std::uint32_t GetCapacity() const { return m_nCapacity; }
    std::uint8_t* GetData() { return m_pStorage.get(); }
    const std::uint8_t* GetData() const { return m_pStorage.get(); }

    // Makes the buffer hold exactly n logical bytes (kept up to the old length, the rest
    // zero) and switches growth off; a block that already holds n bytes is kept. Used to
    // receive a block of known size through GetData.
    void SetSize(std::uint32_t n);

    // True once a read ran past the length or a write did not fit.
    bool HasOverrun() const { return m_bOverrun; }

    CQBBuffer& PutByte(std::uint8_t nValue);
    CQBBuffer& PutWord(std::uint16_t nValue);
    CQBBuffer& PutLong(std::uint32_t nValue);
    CQBBuffer& PutLong(std::int32_t nValue) { return PutLong(static_cast<std::uint32_t>(nValue)); }
    CQBBuffer& PutInt64(std::uint64_t nValue);
    CQBBuffer& PutInt64(std::int64_t nValue)
    {
        return PutInt64(static_cast<std::uint64_t>(nValue));
    }
    // A 32-bit byte count, then the bytes; no terminating zero.
    CQBBuffer& PutString(std::string_view strText);
    CQBBuffer& PutString(const char* pszText)
    {
        return PutString(std::string_view(pszText ? pszText : ""));
    }
    CQBBuffer& PutBytes(const void* pData, std::uint32_t nCount);
    CQBBuffer& PutBytes(const std::vector<std::uint8_t>& data);

    CQBBuffer& GetByte(std::uint8_t& nValue);
    CQBBuffer& GetWord(std::uint16_t& nValue);
    CQBBuffer& GetLong(std::uint32_t& nValue);
    CQBBuffer& GetLong(std::int32_t& nValue);
    CQBBuffer& GetInt64(std::uint64_t& nValue);
    CQBBuffer& GetInt64(std::int64_t& nValue);
    CQBBuffer& GetString(std::string& strText);
    CQBBuffer& GetBytes(std::vector<std::uint8_t>& data);

private:
    // Frees a block the way it was allocated: blocks of a message's first size go back to the
    // block pool for the next message.
    struct CFree
    {
        bool bPooled = false;
        void operator()(std::uint8_t* p) const noexcept;
    };
    using Block = std::unique_ptr<std::uint8_t, CFree>;

    // A zeroed block of at least one byte.
    static Block Allocate(std::uint64_t nBytes);

    // Makes room for n bytes at the cursor; false when they cannot fit (growth off).
    bool Reserve(std::uint32_t n);
    void Write(const void* pData, std::uint32_t n);
    // Copies n bytes from the cursor; false (and the overrun handling) when fewer remain.
    bool Read(void* pData, std::uint32_t n);
    std::uint32_t Remaining() const;
    void PutLittleEndian(std::uint64_t nValue, unsigned nBytes);
    std::uint64_t ReadLittleEndian(unsigned nBytes);

    Block m_pStorage;
    std::uint32_t m_nPosition = 0;
    std::uint32_t m_nCapacity = 0;
    std::uint32_t m_nGrowthStep = 0;
    std::uint32_t m_nLength = 0;
    bool m_bGrowthEnabled = true;
    bool m_bOverrun = false;
};
