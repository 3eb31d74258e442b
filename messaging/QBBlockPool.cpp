#include "messaging/QBBlockPool.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>

namespace
{
struct SPool
{
    std::mutex mutex;
    std::array<std::uint8_t*, CQBBlockPool::kMaxBlocks> blocks{}; //!< guarded by mutex
    std::size_t nCount = 0;                                       //!< guarded by mutex
};

// Never destroyed: messages may still be freed while other static objects are destroyed.
static_assert(std::is_trivially_destructible_v<SPool>);
constinit SPool g_pool;
} // namespace

std::uint8_t* CQBBlockPool::Take()
{
    {
        std::lock_guard lock(g_pool.mutex);
        if (g_pool.nCount != 0)
            return g_pool.blocks[--g_pool.nCount];
    }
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
    {
        std::lock_guard lock(g_pool.mutex);
        if (g_pool.nCount < g_pool.blocks.size())
        {
            g_pool.blocks[g_pool.nCount++] = pBlock;
            return;
        }
    }
    std::free(pBlock);
}

std::size_t CQBBlockPool::GetCount() noexcept
{
    std::lock_guard lock(g_pool.mutex);
    return g_pool.nCount;
}
