// Post-to-receive latency and throughput of the message thread, side by side with a bare
// mutex + condition variable deque (the peer) moving the same messages between two threads.
#include "messaging/ZEBMessageThread.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// What the receiving side does with each message, shared by both queues.
struct SSink
{
    std::vector<std::int64_t> latencies;
    std::atomic<std::uint64_t> nReceived{0};
    bool bRecordLatency = false;

    void Receive(CMessage& message)
    {
        if (bRecordLatency)
        {
            std::int64_t nSent = 0;
            message.GetInt64(nSent);
            latencies.push_back(NowNs() - nSent);
        }
        nReceived.fetch_add(1, std::memory_order_release);
    }
};

class CSinkThread : public CZEBMessageThread
{
public:
    explicit CSinkThread(SSink& sink) : m_sink(sink) {}
    ~CSinkThread() override { Stop(); }

protected:
    void Dispatch(std::unique_ptr<CMessage> pMessage) override
    {
        if (pMessage->GetCode() != 0)
            m_sink.Receive(*pMessage);
    }

private:
    SSink& m_sink;
};

// The peer: the plainest two-thread queue.
class CBareQueue
{
public:
    explicit CBareQueue(SSink& sink) : m_sink(sink), m_worker([this] { Loop(); }) {}
    ~CBareQueue()
    {
        {
            std::lock_guard lock(m_mutex);
            m_bStop = true;
        }
        m_ready.notify_one();
        m_worker.join();
    }

    void Post(std::unique_ptr<CMessage> pMessage)
    {
        {
            std::lock_guard lock(m_mutex);
            m_messages.push_back(std::move(pMessage));
        }
        m_ready.notify_one();
    }

private:
    void Loop()
    {
        for (;;)
        {
            std::unique_ptr<CMessage> pMessage;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return m_bStop || !m_messages.empty(); });
                if (m_messages.empty())
                    return;
                pMessage = std::move(m_messages.front());
                m_messages.pop_front();
            }
            pMessage->Rewind();
            m_sink.Receive(*pMessage);
        }
    }

    SSink& m_sink;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::unique_ptr<CMessage>> m_messages;
    bool m_bStop = false;
    std::thread m_worker;
};

template <typename Queue>
void Post(Queue& queue, bool bStamp)
{
    auto pMessage = std::make_unique<CMessage>(1);
    pMessage->PutInt64(bStamp ? NowNs() : 0);
    queue.Post(std::move(pMessage));
}

std::unique_ptr<CSinkThread> MakeQueue(SSink& sink, CSinkThread*)
{
    auto pThread = std::make_unique<CSinkThread>(sink);
    pThread->Start();
    return pThread;
}

std::unique_ptr<CBareQueue> MakeQueue(SSink& sink, CBareQueue*)
{
    return std::make_unique<CBareQueue>(sink);
}

// One message in flight at a time: the time from Post to the receiver reading it.
template <typename Queue>
void BM_Latency(benchmark::State& state)
{
    constexpr int kMessages = 20000;
    std::vector<std::int64_t> all;
    for (auto _ : state)
    {
        SSink sink;
        sink.bRecordLatency = true;
        sink.latencies.reserve(kMessages);
        auto pQueue = MakeQueue(sink, static_cast<Queue*>(nullptr));
        for (int i = 0; i < kMessages; ++i)
        {
            Post(*pQueue, true);
            while (sink.nReceived.load(std::memory_order_acquire) != std::uint64_t(i + 1))
                ;
        }
        pQueue.reset();
        all.insert(all.end(), sink.latencies.begin(), sink.latencies.end());
    }
    std::sort(all.begin(), all.end());
    state.counters["median_ns"] = double(all[all.size() / 2]);
    state.counters["p99_ns"] = double(all[all.size() * 99 / 100]);
    state.SetItemsProcessed(std::int64_t(all.size()));
}

// As many messages as the producer can post; the time until the receiver has read them all.
template <typename Queue>
void BM_Throughput(benchmark::State& state)
{
    constexpr int kMessages = 200000;
    for (auto _ : state)
    {
        SSink sink;
        auto pQueue = MakeQueue(sink, static_cast<Queue*>(nullptr));
        for (int i = 0; i < kMessages; ++i)
            Post(*pQueue, false);
        while (sink.nReceived.load(std::memory_order_acquire) != kMessages)
            std::this_thread::yield();
        pQueue.reset();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

BENCHMARK(BM_Latency<CSinkThread>)->Name("Latency/CZEBMessageThread")->Iterations(3)->UseRealTime();
BENCHMARK(BM_Latency<CBareQueue>)->Name("Latency/BareMutexDeque")->Iterations(3)->UseRealTime();
BENCHMARK(BM_Throughput<CSinkThread>)->Name("Throughput/CZEBMessageThread")->Iterations(5)->UseRealTime();
BENCHMARK(BM_Throughput<CBareQueue>)->Name("Throughput/BareMutexDeque")->Iterations(5)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
