#pragma once

#include <cstdint>

// The communication centre's sense of time: local wall-clock microseconds (LocalMicroseconds)
// and a millisecond tick count that wraps at 2^32 (the monotonic clock). Tests substitute a
// clock they step by hand, so that seconds pass without waiting.
//
// Thread contract: called only on the centre's thread (and by the thread that constructs it).
class CComClock
{
public:
    virtual ~CComClock() = default;

    virtual std::int64_t GetLocalMicroseconds();
    virtual std::uint32_t GetTickCount();
};
