#include "messaging/QBBlockPool.h"
#include "messaging/Message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
bool AllZero(const std::uint8_t* pBytes, std::size_t nCount)
{
    return std::all_of(pBytes, pBytes + nCount, [](std::uint8_t b) { return b == 0; });
}

// A message's first block comes back to the pool when the message is destroyed or outgrows it,
// and the next message gets it as new: empty, 1 KiB, every byte zero, growing as usual.
TEST(QBBlockPool, AMessagesBlockIsReusedAsNew)
{
    {
        CMessage used(1);
        for (std::uint32_t i = 0; i < CMessage::kInitialCapacity; ++i)
            used.PutByte(0xFF);
        used.Seek(3);
    }
    const std::size_t nWaiting = CQBBlockPool::GetCount();
    ASSERT_GE(nWaiting, 1u);

    CMessage message(2);
    EXPECT_EQ(CQBBlockPool::GetCount(), nWaiting - 1); // the block came from the pool
    EXPECT_EQ(message.GetCapacity(), CMessage::kInitialCapacity);
    EXPECT_EQ(message.GetLength(), 0u);
    EXPECT_EQ(message.GetPosition(), 0u);
    EXPECT_FALSE(message.HasOverrun());
    EXPECT_TRUE(AllZero(message.GetData(), message.GetCapacity()));

    // Outgrowing it hands the first block back; the larger block is an ordinary one.
    for (std::uint32_t i = 0; i <= CMessage::kInitialCapacity; ++i)
        message.PutByte(static_cast<std::uint8_t>(i));
    EXPECT_EQ(message.GetCapacity(), 32768u);
    EXPECT_EQ(CQBBlockPool::GetCount(), nWaiting);
    message.Rewind();
    std::uint8_t nByte = 0;
    message.Seek(CMessage::kInitialCapacity);
    message.GetByte(nByte);
    EXPECT_EQ(nByte, static_cast<std::uint8_t>(CMessage::kInitialCapacity));
}

// The pool keeps at most kMaxBlocks; blocks given beyond that are freed (the leak checker of the
// sanitizer builds watches them).
TEST(QBBlockPool, HoldsAtMostItsLimit)
{
    std::vector<std::uint8_t*> blocks;
    for (std::size_t i = 0; i < CQBBlockPool::kMaxBlocks + 20; ++i)
        blocks.push_back(CQBBlockPool::Take());
    for (std::uint8_t* pBlock : blocks)
        CQBBlockPool::Give(pBlock);
    EXPECT_EQ(CQBBlockPool::GetCount(), CQBBlockPool::kMaxBlocks);
}

// Threads that take and give at the same time never get the same block twice: each writes its
// own mark over a whole block it holds and finds it intact before giving the block back.
TEST(QBBlockPool, ThreadsNeverShareABlock)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 1000;
    constexpr std::size_t kHeld = 3;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [t, &failures]
            {
                const auto nMark = static_cast<std::uint8_t>(0x10 + t);
                for (int n = 0; n < kRounds; ++n)
                {
                    std::uint8_t* held[kHeld];
                    for (auto& pBlock : held)
                    {
                        pBlock = CQBBlockPool::Take();
                        if (!AllZero(pBlock, CQBBlockPool::kBlockBytes))
                            ++failures[t];
                        std::memset(pBlock, nMark, CQBBlockPool::kBlockBytes);
                    }
                    for (auto* pBlock : held)
                    {
                        if (std::any_of(pBlock, pBlock + CQBBlockPool::kBlockBytes,
                                        [nMark](std::uint8_t b) { return b != nMark; }))
                            ++failures[t];
                        CQBBlockPool::Give(pBlock);
                    }
                }
            });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}
} // namespace
