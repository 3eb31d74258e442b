#pragma once

#include "messaging/Message.h"
#include "messaging/ZEBMessageQueue.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cradletest
{
// STX, the bytes as upper-case hex pairs, ETX.
inline std::vector<std::uint8_t> FrameOf(const std::vector<std::uint8_t>& bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::vector<std::uint8_t> frame{0x02};
    for (std::uint8_t b : bytes)
    {
        frame.push_back(static_cast<std::uint8_t>(kDigits[b >> 4]));
        frame.push_back(static_cast<std::uint8_t>(kDigits[b & 0x0F]));
    }
    frame.push_back(0x03);
    return frame;
}

inline std::vector<std::uint8_t> Bytes(const std::string& str)
{
    return {str.begin(), str.end()};
}

// Every message now in the queue, oldest first.
inline std::vector<std::unique_ptr<CMessage>> Drain(CZEBMessageQueue& queue)
{
    std::vector<std::unique_ptr<CMessage>> messages;
    while (auto pMessage = queue.Get(false))
        messages.push_back(std::move(pMessage));
    return messages;
}

inline std::string ReadString(CMessage& message)
{
    std::string str;
    message.GetString(str);
    return str;
}

// Hands each message that arrives to bDone until it returns true (then true), at most nTimeout
// (then false).
template <typename Done>
bool Receive(CZEBMessageQueue& queue, std::chrono::milliseconds nTimeout, Done bDone)
{
    const auto deadline = std::chrono::steady_clock::now() + nTimeout;
    for (;;)
    {
        while (auto pMessage = queue.Get(false))
            if (bDone(pMessage))
                return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        queue.WaitForWork(
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count());
    }
}

// Waits until a message with the code arrives (others are dropped), at most nTimeout.
inline std::unique_ptr<CMessage>
WaitFor(CZEBMessageQueue& queue, std::uint16_t nCode,
        std::chrono::milliseconds nTimeout = std::chrono::seconds(10))
{
    std::unique_ptr<CMessage> pFound;
    Receive(queue, nTimeout,
            [&](std::unique_ptr<CMessage>& pMessage)
            {
                if (pMessage->GetCode() != nCode)
                    return false;
                pFound = std::move(pMessage);
                return true;
            });
    return pFound;
}

// The codes of every message that arrives until the nCount-th one with nCode (included), at
// most nTimeout: a check that something did not come watches the whole stretch.
inline std::vector<std::uint16_t>
CodesUntil(CZEBMessageQueue& queue, std::uint16_t nCode, std::size_t nCount,
           std::chrono::milliseconds nTimeout = std::chrono::seconds(10))
{
    std::vector<std::uint16_t> codes;
    std::size_t nSeen = 0;
    Receive(queue, nTimeout,
            [&](std::unique_ptr<CMessage>& pMessage)
            {
                codes.push_back(pMessage->GetCode());
                return pMessage->GetCode() == nCode && ++nSeen == nCount;
            });
    return codes;
}
} // namespace cradletest
