#pragma once

#include "messaging/QBBuffer.h"

// The payload of one cradle record: a plain buffer written and read with the CQBBuffer
// writers and readers.
class CKiteField : public CQBBuffer
{
public:
    static constexpr std::uint32_t kInitialCapacity = 32;

    CKiteField() : CQBBuffer(kInitialCapacity) {}
};
