// Post-to-receive latency and throughput of the message thread, side by side with the plainest
// two-thread queue (a mutex, a condition variable and a deque) moving messages between the same
// two threads. Rows:
//   .../CZEBMessageThread   real CMessage objects, each with its 1 KiB first block
//   .../BareMutexDeque1KiB  the peer: each message a 1 KiB zeroed heap block (std::vector), the
//                           same payload a CMessage carries
//   .../BareMutexDeque56B   the plainest peer: 56-byte messages held in the deque by value
#include "messaging/ZEBMessageThread.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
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

// What the receiving side does with each message's send time, shared by every queue.
struct SSink
{
    std::vector<std::int64_t> latencies;
    std::atomic<std::uint64_t> nReceived{0};
    bool bRecordLatency = false;

    void Receive(std::int64_t nSent)
    {
        if (bRecordLatency)
            latencies.push_back(NowNs() - nSent);
        nReceived.fetch_add(1, std::memory_order_release);
    }
};

class CSinkThread : public CZEBMessageThread
{
public:
    explicit CSinkThread(SSink& sink) : m_sink(sink) { Start(); }
    ~CSinkThread() override { Stop(); }

    void Send(std::int64_t nStamp)
    {
        auto pMessage = std::make_unique<CMessage>(1);
        pMessage->PutInt64(nStamp);
        Post(std::move(pMessage));
    }

protected:
    void Dispatch(std::unique_ptr<CMessage> pMessage) override
    {
        if (pMessage->GetCode() == 0)
            return;
        std::int64_t nSent = 0;
        pMessage->GetInt64(nSent);
        m_sink.Receive(nSent);
    }

private:
    SSink& m_sink;
};

// The peers' messages: the send time in the first eight bytes of the payload.
using C1KiBMessage = std::vector<std::uint8_t>;
struct S56Message
{
    std::array<std::uint8_t, 56> bytes;
};

C1KiBMessage MakeMessage(std::int64_t nStamp, C1KiBMessage*)
{
    C1KiBMessage message(1024);
    std::memcpy(message.data(), &nStamp, sizeof nStamp);
    return message;
}

S56Message MakeMessage(std::int64_t nStamp, S56Message*)
{
    S56Message message{};
    std::memcpy(message.bytes.data(), &nStamp, sizeof nStamp);
    return message;
}

std::int64_t StampOf(const C1KiBMessage& message)
{
    std::int64_t nStamp = 0;
    std::memcpy(&nStamp, message.data(), sizeof nStamp);
    return nStamp;
}

std::int64_t StampOf(const S56Message& message)
{
    std::int64_t nStamp = 0;
    std::memcpy(&nStamp, message.bytes.data(), sizeof nStamp);
    return nStamp;
}

// The peer: the plainest two-thread queue.
template <typename TMessage>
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

    void Send(std::int64_t nStamp)
    {
        TMessage message = MakeMessage(nStamp, static_cast<TMessage*>(nullptr));
        {
            std::lock_guard lock(m_mutex);
            m_messages.push_back(std::move(message));
        }
        m_ready.notify_one();
    }

private:
    void Loop()
    {
        for (;;)
        {
            TMessage message;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return m_bStop || !m_messages.empty(); });
                if (m_messages.empty())
                    return;
                message = std::move(m_messages.front());
                m_messages.pop_front();
            }
            m_sink.Receive(StampOf(message));
        }
    }

    SSink& m_sink;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<TMessage> m_messages;
    bool m_bStop = false;
    std::thread m_worker;
};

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
        auto pQueue = std::make_unique<Queue>(sink);
        for (int i = 0; i < kMessages; ++i)
        {
            pQueue->Send(NowNs());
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
        auto pQueue = std::make_unique<Queue>(sink);
        for (int i = 0; i < kMessages; ++i)
            pQueue->Send(0);
        while (sink.nReceived.load(std::memory_order_acquire) != kMessages)
            std::this_thread::yield();
        pQueue.reset();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

using CBare1KiB = CBareQueue<C1KiBMessage>;
using CBare56B = CBareQueue<S56Message>;

BENCHMARK(BM_Latency<CSinkThread>)->Name("Latency/CZEBMessageThread")->Iterations(3)->UseRealTime();
BENCHMARK(BM_Latency<CBare1KiB>)->Name("Latency/BareMutexDeque1KiB")->Iterations(3)->UseRealTime();
BENCHMARK(BM_Latency<CBare56B>)->Name("Latency/BareMutexDeque56B")->Iterations(3)->UseRealTime();
BENCHMARK(BM_Throughput<CSinkThread>)
    ->Name("Throughput/CZEBMessageThread")
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_Throughput<CBare1KiB>)
    ->Name("Throughput/BareMutexDeque1KiB")
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_Throughput<CBare56B>)
    ->Name("Throughput/BareMutexDeque56B")
    ->Iterations(5)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
