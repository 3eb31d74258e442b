#pragma once

#include "messaging/QBBuffer.h"

#include <cstdint>

// The only thing that crosses threads: a buffer with a 16-bit code. The sender writes the
// payload and posts the message; from then on it belongs to the receiver, which reads the
// payload in the order the sender wrote it (the queue rewinds it on delivery).
class CMessage : public CQBBuffer
{
public:
    static constexpr std::uint32_t kInitialCapacity = 1024;

    explicit CMessage(std::uint16_t nCode) : CQBBuffer(kInitialCapacity), m_nCode(nCode) {}

    std::uint16_t GetCode() const { return m_nCode; }

private:
    std::uint16_t m_nCode;
};
