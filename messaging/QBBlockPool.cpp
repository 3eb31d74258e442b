#include "messaging/QBBlockPool.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace
{
// A bounded lock-free ring of blocks shared by any number of threads (each cell carries a
// sequence number that says whose turn it is; a thread claims a cell by advancing the head or
// the tail, its ticket, with one compare-and-swap). Neither side ever waits for the other: a full
// ring refuses a block, an empty one has none.
class CBlockRing
{
public:
    static constexpr std::size_t kCells = CQBBlockPool::kMaxBlocks;
    static_assert((kCells & (kCells - 1)) == 0, "the ring's size is a power of two");

    constexpr CBlockRing() = default;

    bool Push(std::uint8_t* pBlock) noexcept
    {
        std::size_t nTail = m_nTail.load(std::memory_order_relaxed);
        for (;;)
        {
            const std::size_t nIndex = nTail & (kCells - 1);
            SCell& cell = m_cells[nIndex];
            const std::size_t nSequence = cell.nTurn.load(std::memory_order_acquire) + nIndex;
            const auto nDiff = static_cast<std::ptrdiff_t>(nSequence - nTail);
            if (nDiff == 0)
            {
                if (m_nTail.compare_exchange_weak(nTail, nTail + 1, std::memory_order_relaxed))
                {
                    cell.pBlock = pBlock;
                    cell.nTurn.store(nTail + 1 - nIndex, std::memory_order_release);
                    return true;
                }
            }
            else if (nDiff < 0)
            {
                return false; // full
            }
            else
            {
                nTail = m_nTail.load(std::memory_order_relaxed);
            }
        }
    }

    std::uint8_t* Pop() noexcept
    {
        std::size_t nHead = m_nHead.load(std::memory_order_relaxed);
        for (;;)
        {
            const std::size_t nIndex = nHead & (kCells - 1);
            SCell& cell = m_cells[nIndex];
            const std::size_t nSequence = cell.nTurn.load(std::memory_order_acquire) + nIndex;
            const auto nDiff = static_cast<std::ptrdiff_t>(nSequence - (nHead + 1));
            if (nDiff == 0)
            {
                if (m_nHead.compare_exchange_weak(nHead, nHead + 1, std::memory_order_relaxed))
                {
                    std::uint8_t* pBlock = cell.pBlock;
                    cell.nTurn.store(nHead + kCells - nIndex, std::memory_order_release);
                    return pBlock;
                }
            }
            else if (nDiff < 0)
            {
                return nullptr; // empty
            }
            else
            {
                nHead = m_nHead.load(std::memory_order_relaxed);
            }
        }
    }

    std::size_t GetCount() const noexcept
    {
        const std::size_t nTail = m_nTail.load(std::memory_order_acquire);
        const std::size_t nHead = m_nHead.load(std::memory_order_acquire);
        return nTail > nHead ? nTail - nHead : 0;
    }

private:
    // A cell's sequence number is its index plus nTurn, so that every cell starts at 0 and the
    // ring needs no code to be set up: the cell at index i is free for the giver whose ticket is
    // i, then for the taker whose ticket is i + 1 after it, and so on round the ring.
    struct SCell
    {
        std::atomic<std::size_t> nTurn{0};
        std::uint8_t* pBlock = nullptr;
    };

    // Head and tail on lines of their own: the taking and the giving thread each write one.
    alignas(64) std::atomic<std::size_t> m_nHead{0};
    alignas(64) std::atomic<std::size_t> m_nTail{0};
    alignas(64) std::array<SCell, kCells> m_cells{};
};

// Never destroyed: messages may still be freed while other static objects are destroyed.
static_assert(std::is_trivially_destructible_v<CBlockRing>);
constinit CBlockRing g_ring;
} // namespace

std::uint8_t* CQBBlockPool::Take()
{
    if (std::uint8_t* pBlock = g_ring.Pop())
        return pBlock;
    auto* pBlock = static_cast<std::uint8_t*>(std::calloc(kBlockBytes, 1));
    if (!pBlock)
        throw std::bad_alloc();
    return pBlock;
}

void CQBBlockPool::Give(std::uint8_t* pBlock) noexcept
{
    if (!pBlock)
        return;
    // Cleared here, on the receiver's side, so that a block taken is as new as calloc's.
    std::memset(pBlock, 0, kBlockBytes);
    if (!g_ring.Push(pBlock))
        std::free(pBlock);
}

std::size_t CQBBlockPool::GetCount() noexcept
{
    return g_ring.GetCount();
}
