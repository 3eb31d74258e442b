#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// One record that a cradle or transponder exchanges with the web service through the program,
// which relays it unread. README.md beside this file gives every layout.
//
// Every such record is an ordinary cradle record (marker 1, type 0x80, reserved 0) whose payload
// is: kind byte, the kind's fields, a 32-bit nonce, and a 16-byte tag over the record bytes from
// the marker through the nonce, keyed with the transponder's or the cradle's key (CSimKeys).
class CSimRecord
{
public:
    // The web service's address on the cradle line.
    static constexpr std::uint8_t kWebServiceAddress = 0x10;
    static constexpr std::size_t kTagBytes = 16;

    enum ESimRecordKind : std::uint8_t
    {
        // Cradle and transponder to the web service.
        ESRK_CRADLE_CONFIRMATION =
            0x03,                      // cradle's answer to 'a'; addressed to the program, relayed
        ESRK_SUBSCRIPTION_QUERY = 'B', // transponder's answer to 'b'
        ESRK_ACTIVATION_REQUEST = 'C', // transponder's answer to 'c'
        ESRK_TIME_QUERY = 'D',         // cradle's answer to 'd'
        ESRK_ACTIVATION_DONE = 'F',    // transponder, after applying a new end time
                                    // Web service to cradle and transponder.
        ESRK_SET_END_TIME = 'E',   // new end time for the transponder
        ESRK_CONFIRM_CRADLE = 'K', // the cradle is confirmed
        ESRK_SET_CLOCK = 'T',      // set the cradle's clock
    };

    enum ESimDecode
    {
        ESD_OK,
        ESD_NOT_A_RECORD, // no valid cradle record (frame or checksum)
        ESD_UNKNOWN_KIND, // a record, but none of these kinds
        ESD_SHORT,        // the payload is shorter than the kind's layout
        ESD_BAD_TAG,      // not made with the right key
    };

    ESimRecordKind nKind = ESRK_SUBSCRIPTION_QUERY;
    std::uint32_t nDevice = 0;   //!< transponder number, or cradle identifier (24-bit)
    std::uint32_t nTime = 0;     //!< end time, cradle clock or new time, seconds since 1970
    std::uint8_t nVersion = 0;   //!< firmware version (cradle confirmation, subscription query)
    std::uint8_t nTypeByte = 0;  //!< transponder type byte (subscription query)
    std::uint16_t nBattery = 0;  //!< battery minutes (subscription query)
    std::uint8_t nConfirmed = 0; //!< cradle already confirmed (cradle confirmation)
    std::uint32_t nNonce = 0;

    // True for the kinds keyed with the cradle's key (the others use the transponder's).
    static bool IsCradleKind(ESimRecordKind nKind);
    static std::uint8_t DestinationOf(ESimRecordKind nKind);
    static std::uint8_t SourceOf(ESimRecordKind nKind);

    // The frame on the line, STX to ETX.
    std::vector<std::uint8_t> Encode(std::string_view strSecret) const;
    static ESimDecode Decode(const std::vector<std::uint8_t>& frame, std::string_view strSecret,
                             CSimRecord& record);
};
