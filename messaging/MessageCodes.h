#pragma once

#include <cstdint>

// Every message code that crosses threads. Each receiver has its own code space; the payload
// of each code is listed in the order the sender writes it (PutByte, PutWord, PutLong,
// PutInt64, PutString, PutBytes) and the receiver reads it.

// Messages to the communication centre.
enum ECenterMessage : std::uint16_t
{
    ECM_WAKEUP = 0,               // -                      ends a waiting loop; ignored
    ECM_LOG = 1,                  // String text            write a log line
    ECM_WEB_REPLY = 4,            // String reply body, Long transponder its request was sent for
                                  //                        interpret a web service reply
    ECM_CRADLE_STATUS = 5,        // Long clock, Byte version, Long cradle identifier
    ECM_TIMER = 6,                // -                      the one-second tick
    ECM_ACTIVATE = 8,             // -                      activate the docked transponder
    ECM_CONNECT_CRADLE = 9,       // Long device index      reopen the cradle with this index
    ECM_FORWARD_RECORD = 16,      // Bytes frame (STX..ETX), Byte type logged, Byte type: relay
    ECM_TRANSPONDER_STATUS = 17,  // Long number, Long end time, Byte type byte,
                                  // Word battery minutes, Word second value, Byte version
    ECM_SET_CRADLE_TIME = 19,     // -                      send the set-cradle-time command
    ECM_PROGRAMMER_MODE = 20,     // -                      program cradles found from now on
    ECM_REFRESH_SUBSCRIPTION = 24,// -                      request the subscription again
    ECM_POWER_EVENT = 25,         // Long event, Long event data
};

// Messages to the cradle I/O thread; each becomes one command record.
enum ECradleMessage : std::uint16_t
{
    ECRM_CONFIRM_CRADLE = 1,         // Long cradle identifier      'a' to the cradle
    ECRM_ACTIVATE_TRANSPONDER = 2,   // Long transponder number     'c' to the transponder
    ECRM_REQUEST_SUBSCRIPTION = 3,   // Long transponder number     'b' to the transponder
    ECRM_SET_CRADLE_TIME = 4,        // Long cradle identifier      'd' to the cradle
};

// Messages to the main window's message thread. The numbers are fixed: they double as
// window messages.
enum EWindowMessage : std::uint16_t
{
    EWM_NO_INTERNET = 33600,          // -
    EWM_VERSION_CURRENT = 33601,      // -
    EWM_NEWER_VERSION = 33602,        // String announced version
    EWM_CRADLE_NOT_CONNECTED = 33604, // -
    EWM_CRADLE_CLOCK = 33605,         // Long cradle clock
    EWM_HTTP_REQUEST = 33606,         // String path, String field name, String field value,
                                      // Long transponder docked when sent (0: none)
    EWM_CRADLE_INFO = 33607,          // Byte cradle version, Long cradle identifier
    EWM_TRANSPONDER_INFO = 33608,     // as ECM_TRANSPONDER_STATUS
    EWM_CRADLES_FOUND = 33609,        // Long number of cradles found
    EWM_NO_TRANSPONDER = 33610,       // -
    EWM_SEARCHING_CRADLE = 33611,     // -
    EWM_SUBSCRIPTION_INFO = 33612,    // ten Strings: owner, firstname, lastname, email,
                                      // notification_email, phonenumber, countrycode,
                                      // notification_text, availablecredits, activationdate
    EWM_ACTIVATION_RETRY = 33613,     // -
    EWM_WEB_ACTIVITY = 33614,         // -
    EWM_CRADLE_TIME_DIFF = 33615,     // Int64 absolute difference in seconds (max: none)
    EWM_SERVICE_STATE = 33616,        // Long state
    EWM_ACTIVATION_FAILED = 33617,    // -
    EWM_UNKNOWN_ERROR = 33618,        // -
};
