/*
 * Exercises CZEBMessageThread and CZEBMessageQueue: what becomes of a message posted before start,
 * after stop or left at destruction, ordering under several producers, and a worker that stops
 * itself. CCountedMessage bumps the shared g_nDestroyed in its destructor, so the tests that check
 * ownership reset it first. CRecordingThread's Dispatch records each message's code and value
 * under m_mutex and notifies m_changed, which WaitFor blocks on. m_bBlockFirst and m_bRelease let
 * a test hold the worker inside its first dispatch.
 */
#include "messaging/ZEBMessageThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

// Counts destroyed messages, so tests can see that nothing leaks or is lost.
std::atomic<int> g_nDestroyed{0};

class CCountedMessage : public CMessage
{
public:
    explicit CCountedMessage(std::uint16_t nCode) : CMessage(nCode) {}
    ~CCountedMessage() override { ++g_nDestroyed; }
};

// The value is written as a four-byte long; Dispatch reads it back with GetLong, which works
// because the queue hands messages out rewound to offset 0.
std::unique_ptr<CMessage> MakeMessage(std::uint16_t nCode, std::uint32_t nValue)
{
    auto pMessage = std::make_unique<CCountedMessage>(nCode);
    pMessage->PutLong(nValue);
    return pMessage;
}

// Records what it dispatches; the test waits for a number of messages.
class CRecordingThread : public CZEBMessageThread
{
public:
    // Stop runs before the derived members are destroyed, so the worker cannot dispatch into a
    // destroyed mutex, condition variable or vector.
    ~CRecordingThread() override { Stop(); }

    struct SReceived
    {
        std::uint16_t nCode;
        std::uint32_t nValue;
    };

    // Has no timeout: a lost message makes the test hang rather than fail.
    std::vector<SReceived> WaitFor(std::size_t nCount)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_received.size() >= nCount; });
        return m_received;
    }

    std::vector<SReceived> Received()
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

    std::atomic<bool> m_bExited{false};
    std::atomic<bool> m_bBlockFirst{false};
    std::atomic<bool> m_bRelease{false};

protected:
    void OnThreadExit() override { m_bExited = true; }

    void Dispatch(std::unique_ptr<CMessage> pMessage) override
    {
        if (pMessage->GetCode() == 0)
            return; // wake-up left over from a stop
        std::uint32_t nValue = 0;
        pMessage->GetLong(nValue);
        {
            std::lock_guard lock(m_mutex);
            m_received.push_back({pMessage->GetCode(), nValue});
        }
        m_changed.notify_all();
        // exchange clears the flag, so only the first dispatched message is held; the worker spins
        // with yield until m_bRelease is set.
        if (m_bBlockFirst.exchange(false))
            while (!m_bRelease)
                std::this_thread::yield();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SReceived> m_received; //!< guarded by m_mutex
};

TEST(MessageThread, PostToAThreadNeverStartedDestroysTheMessage)
{
    g_nDestroyed = 0;
    CRecordingThread thread;
    thread.Post(MakeMessage(5, 1));
    // Without a running worker, Post destroys the message at once.
    EXPECT_EQ(g_nDestroyed, 1);
    ASSERT_TRUE(thread.Start());
    thread.Post(MakeMessage(5, 2));
    auto received = thread.WaitFor(1);
    thread.Stop();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].nValue, 2u); // the first message was never delivered
}

TEST(MessageThread, DeliversInPostingOrderFromSeveralProducers)
{
    constexpr int kProducers = 4;
    constexpr std::uint32_t kEach = 2000;
    CRecordingThread thread;
    ASSERT_TRUE(thread.Start());
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back(
            [&thread, p]
            {
                for (std::uint32_t i = 0; i < kEach; ++i)
                    thread.Post(MakeMessage(static_cast<std::uint16_t>(p + 1), i));
            });
    for (auto& producer : producers)
        producer.join();
    auto received = thread.WaitFor(kProducers * kEach);
    thread.Stop();

    ASSERT_EQ(received.size(), kProducers * kEach);
    // Codes run from 1 to kProducers, so index 0 is unused; next[c] is the value expected next
    // from producer c.
    std::vector<std::uint32_t> next(kProducers + 1, 0);
    for (const auto& message : received)
    {
        // Each producer's messages arrive in the order it posted them, read from offset 0.
        ASSERT_EQ(message.nValue, next[message.nCode]) << "producer " << message.nCode;
        ++next[message.nCode];
    }
}

TEST(MessageThread, StopIsSynchronousAndIdempotent)
{
    CRecordingThread thread;
    thread.Stop(); // never started: returns at once
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(thread.IsRunning());
    // Stop returns only after the worker has ended, so OnThreadExit has already run.
    thread.Stop();
    EXPECT_TRUE(thread.m_bExited);
    EXPECT_FALSE(thread.IsRunning());
    thread.Stop();
}

TEST(MessageThread, StopWithPendingMessagesKeepsThemForARestart)
{
    g_nDestroyed = 0;
    CRecordingThread thread;
    thread.m_bBlockFirst = true;
    ASSERT_TRUE(thread.Start());
    thread.Post(MakeMessage(1, 0)); // the worker holds this one until released
    // Makes sure the worker holds message 0 before the other three are posted.
    thread.WaitFor(1);
    thread.Post(MakeMessage(1, 1));
    thread.Post(MakeMessage(1, 2));
    thread.Post(MakeMessage(1, 3));

    // Stop blocks until the held worker ends, so it runs on its own thread while this one releases
    // the worker once IsRunning turns false.
    std::thread stopper([&thread] { thread.Stop(); });
    while (thread.IsRunning())
        std::this_thread::yield();
    thread.m_bRelease = true;
    stopper.join();

    // The loop ended after the message in hand; the rest wait, behind them the wake-up.
    EXPECT_EQ(thread.Received().size(), 1u);
    EXPECT_EQ(g_nDestroyed, 1);
    // Three waiting messages plus one wake-up make 4.
    EXPECT_EQ(thread.GetCount(), 4u);

    ASSERT_TRUE(thread.Start());
    auto received = thread.WaitFor(4);
    thread.Stop();
    ASSERT_EQ(received.size(), 4u);
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(received[i].nValue, i);
    // g_nDestroyed counts only CCountedMessage objects: message 0 from the first run and messages
    // 1 to 3 from the second.
    EXPECT_EQ(g_nDestroyed, 4); // the leftover wake-up too
}

TEST(MessageThread, DestroyingTheQueueDestroysWaitingMessages)
{
    g_nDestroyed = 0;
    {
        CZEBMessageQueue queue;
        queue.Post(MakeMessage(1, 1));
        queue.Post(MakeMessage(1, 2));
        // A null post is ignored, so the count stays at two.
        queue.Post(nullptr);
        EXPECT_EQ(queue.GetCount(), 2u);
    }
    EXPECT_EQ(g_nDestroyed, 2);
}

// A worker whose loop dies on its very first turn stops itself, as the crash path does, while
// Start may still be storing its thread object.
class CSelfStoppingThread : public CZEBMessageThread
{
public:
    ~CSelfStoppingThread() override { Stop(); }

    void WaitUntilEnded()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_bEnded; });
        // Cleared so that the next iteration waits for the next run's end.
        m_bEnded = false;
    }

protected:
    // Stop is called from the worker thread itself, so it must end without joining its own thread.
    void Run() override { Stop(); }
    void OnThreadExit() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_bEnded = true;
        }
        m_changed.notify_all();
    }
    void Dispatch(std::unique_ptr<CMessage>) override {}

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bEnded = false; //!< guarded by m_mutex
};

TEST(MessageThread, WorkerStoppingItselfAtOnceEndsWithoutJoiningItself)
{
    CSelfStoppingThread thread;
    // Two hundred starts give the race between Start storing its thread object and the self-stop
    // many chances to show.
    for (int n = 0; n < 200; ++n)
    {
        ASSERT_TRUE(thread.Start());
        thread.WaitUntilEnded();
        EXPECT_FALSE(thread.IsRunning());
    }
    thread.Stop();
}

TEST(MessageQueue, GetRewindsAndNeverBlocksWithoutWait)
{
    CZEBMessageQueue queue;
    EXPECT_EQ(queue.Get(false), nullptr);
    queue.Post(MakeMessage(3, 42));
    auto pMessage = queue.Get(false);
    ASSERT_NE(pMessage, nullptr);
    // Get returns the message rewound, so reading starts at the value just written.
    EXPECT_EQ(pMessage->GetPosition(), 0u);
    std::uint32_t nValue = 0;
    pMessage->GetLong(nValue);
    EXPECT_EQ(nValue, 42u);
}

TEST(MessageQueue, WaitForWorkEndsOnWakeOrMessage)
{
    CZEBMessageQueue queue;
    // A zero wait returns false at once on an empty queue.
    EXPECT_FALSE(queue.WaitForWork(0));
    std::thread waker([&queue] { queue.Wake(); });
    EXPECT_FALSE(queue.WaitForWork(60'000'000)); // returns on the wake, long before a minute
    waker.join();
    std::thread poster([&queue] { queue.Post(MakeMessage(1, 1)); });
    EXPECT_TRUE(queue.WaitForWork(60'000'000));
    poster.join();
    EXPECT_EQ(queue.GetCount(), 1u);
}

} // namespace
