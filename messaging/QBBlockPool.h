#pragma once

#include <cstddef>
#include <cstdint>

// Recycles the 1 KiB blocks that every message starts with. A message is made on one thread and
// destroyed on another, so its block would otherwise cross threads through the C heap on every
// message; here the receiver hands it back to a small shared pool and the next sender takes it.
//
// Thread contract: Take and Give may be called from any thread and never wait for each other:
// the pool is a lock-free ring. At most kMaxBlocks blocks wait in it (256 KiB); more are freed.
// Blocks still in the pool at exit stay reachable from it.
class CQBBlockPool
{
public:
    static constexpr std::uint32_t kBlockBytes = 1024;
    static constexpr std::size_t kMaxBlocks = 256;

    // A block of kBlockBytes, all zero; from the pool when it has one, else from the C heap.
    // Throws std::bad_alloc when the heap has none.
    static std::uint8_t* Take();
    // Takes back a block of kBlockBytes obtained from Take or the C heap (malloc family).
    static void Give(std::uint8_t* pBlock) noexcept;

    // Blocks waiting in the pool now.
    static std::size_t GetCount() noexcept;
};
