/*
 * Passes both readings straight to the program's local-time and monotonic-tick functions.
 */
#include "comms/ComClock.h"

#include "cradle/D2XXCom.h"
#include "framework/Package.h"

std::int64_t CComClock::GetLocalMicroseconds()
{
    return LocalMicroseconds();
}

std::uint32_t CComClock::GetTickCount()
{
    return CD2XXCom::MonotonicTicks();
}
