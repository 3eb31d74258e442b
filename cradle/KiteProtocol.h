#pragma once

#include "cradle/KiteParser.h"

#include <cstdint>
#include <vector>

class CMessage;
class CZEBMessageQueue;

// The cradle records this program acts on. Received records go to the communication centre as
// messages: records for another address (and sub-code 0x03) are relayed unread
// (ECM_FORWARD_RECORD: the frame, whether the centre logs the record's type, the type), cradle and transponder status become ECM_CRADLE_STATUS and
// ECM_TRANSPONDER_STATUS; anything else is dropped. Commands for the cradle (ECRM_*) become
// command frames.
//
// Owned and used by the cradle I/O thread only; it reports by posting to the centre's queue.
class CKiteProtocol : public CKiteParser
{
public:
    static constexpr std::uint8_t kFixedByte = 0x0A;

    // Payload sub-codes of records addressed to this program.
    enum ESubCode : std::uint8_t
    {
        ESC_RELAY = 0x03,
        ESC_TRANSPONDER_STATUS = 0x24,
        ESC_CRADLE_STATUS = 0x25,
    };
    // Payload sizes the status fields need.
    static constexpr std::uint32_t kCradleStatusBytes = 10;
    static constexpr std::uint32_t kTransponderStatusBytes = 23;

    explicit CKiteProtocol(CZEBMessageQueue& centre, std::uint8_t nFixedByte = kFixedByte);
    ~CKiteProtocol() override;

    void OnRecordsReady() override;

    // For the cradle message codes 1 to 4 builds the command frame into frame and returns true;
    // for any other code returns false and leaves frame empty.
    virtual bool BuildCommand(CMessage& message, std::vector<std::uint8_t>& frame);

private:
    void HandleRecord(CKiteRecord& record);
    // The centre forwards the record as fast as a cradle's link could carry it, and logs its
    // type when bTypeLogged.
    void PostForward(const CKiteRecord& record, bool bTypeLogged);
    void PostCradleStatus(CKiteField& payload);
    void PostTransponderStatus(CKiteField& payload);

    CZEBMessageQueue& m_centre;
    std::uint8_t m_nFixedByte;
};
