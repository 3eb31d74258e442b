// Record parser throughput against memchr over the same bytes, and the table CRC against the
// bitwise reference. Figures are bytes per second of input.
#include "cradle/KiteCrc.h"
#include "cradle/KiteProtocol.h"
#include "messaging/ZEBMessageQueue.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
constexpr std::size_t kReadSize = 8192; // what the cradle thread reads at most per step

std::vector<std::uint8_t> Frame(std::uint8_t nDestination, const std::vector<std::uint8_t>& payload)
{
    CKiteRecord record;
    record.Begin(nDestination, EKA_CRADLE, 0x80);
    for (std::uint8_t b : payload)
        record.GetPayload().PutByte(b);
    record.Encode();
    return record.GetFrame();
}

// About 1 MB of the frames a cradle sends: transponder status, cradle status, a web record.
const std::vector<std::uint8_t>& Stream()
{
    static const std::vector<std::uint8_t> stream = []
    {
        const std::vector<std::uint8_t> frames[] = {
            Frame(EKA_PROGRAM, {0x24, 0,    0, 0, 0, 7, 0x87, 0xD6, 0x12, 0,    0,   0xD2,
                                0x49, 0x6B, 0, 0, 0, 0, 0x0D, 0x58, 2,    0xEF, 0xBE}),
            Frame(EKA_PROGRAM, {0x25, 3, 0x39, 0x30, 0, 0, 0xD2, 0x49, 0x6B, 0}),
            Frame(0x10, std::vector<std::uint8_t>(30, 0x5A)),
        };
        std::vector<std::uint8_t> all;
        for (std::size_t i = 0; all.size() < (1u << 20); ++i)
            all.insert(all.end(), frames[i % 3].begin(), frames[i % 3].end());
        return all;
    }();
    return stream;
}

// The parser alone: every record is taken and destroyed.
class CCountingParser : public CKiteParser
{
public:
    void OnRecordsReady() override
    {
        while (auto pRecord = TakeRecord())
        {
            ++m_nRecords;
            RecycleRecord(std::move(pRecord));
        }
    }
    std::size_t m_nRecords = 0;
};

void BM_ParserFeed(benchmark::State& state)
{
    const auto& stream = Stream();
    CCountingParser parser;
    for (auto _ : state)
        for (std::size_t n = 0; n < stream.size(); n += kReadSize)
            parser.Feed(stream.data() + n, std::min(kReadSize, stream.size() - n));
    benchmark::DoNotOptimize(parser.m_nRecords);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_ParserFeed);

// The whole receive path: records become messages in the centre's queue, drained per read.
void BM_ProtocolFeed(benchmark::State& state)
{
    const auto& stream = Stream();
    CZEBMessageQueue centre;
    CKiteProtocol protocol(centre);
    for (auto _ : state)
        for (std::size_t n = 0; n < stream.size(); n += kReadSize)
        {
            protocol.Feed(stream.data() + n, std::min(kReadSize, stream.size() - n));
            while (auto pMessage = centre.Get(false))
                benchmark::DoNotOptimize(pMessage.get());
        }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_ProtocolFeed);

// The limit: memchr finding every STX and ETX of the same stream, nothing else.
void BM_MemchrFrames(benchmark::State& state)
{
    const auto& stream = Stream();
    for (auto _ : state)
    {
        std::size_t nFrames = 0;
        const std::uint8_t* p = stream.data();
        const std::uint8_t* pEnd = p + stream.size();
        while (p < pEnd)
        {
            auto* pStx = static_cast<const std::uint8_t*>(std::memchr(p, 0x02, pEnd - p));
            if (!pStx)
                break;
            auto* pEtx = static_cast<const std::uint8_t*>(std::memchr(pStx, 0x03, pEnd - pStx));
            if (!pEtx)
                break;
            ++nFrames;
            p = pEtx + 1;
        }
        benchmark::DoNotOptimize(nFrames);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_MemchrFrames);

std::vector<std::uint8_t> RandomBytes(std::size_t n)
{
    std::mt19937 random(1);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

void BM_CrcTable(benchmark::State& state)
{
    const auto bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(CKiteCrc::Compute(bytes.data(), bytes.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_CrcTable)->Arg(32)->Arg(4096);

void BM_CrcBitwise(benchmark::State& state)
{
    const auto bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(CKiteCrc::ComputeBitwise(bytes.data(), bytes.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_CrcBitwise)->Arg(32)->Arg(4096);
} // namespace

BENCHMARK_MAIN();
