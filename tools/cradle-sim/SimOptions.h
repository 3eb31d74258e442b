#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A transponder docked in a simulated cradle.
struct CSimTransponderSettings
{
    std::uint32_t nNumber = 1234567;
    std::uint8_t nModel = 1; //!< model index, 0..7
    bool bEnabled = true; //!< false: disabled whatever the end time, until the next renewal
    std::uint32_t nEndTime = 0;   //!< seconds since 1970
    std::uint16_t nBattery = 480; //!< minutes
    std::uint8_t nVersion = 12;
};

// One simulated cradle: its firmware identity, clock and docked transponder.
struct CSimCradleSettings
{
    std::uint32_t nIdentifier = 0; //!< 24-bit
    std::uint8_t nVersion = 3;
    std::int32_t nSkew = 0; //!< seconds the cradle's clock is ahead (negative: behind)
    bool bDocked = false;
    CSimTransponderSettings transponder;
};

// The command line of kite-cradle-sim (HelpText documents it).
struct CSimOptions
{
    std::string strBus; //!< bus folder; empty: the default folder
    std::vector<CSimCradleSettings> cradles;
    unsigned nOtherDevices = 0; //!< FTDI devices that are no cradles
    bool bOthersFirst = false;  //!< list those devices before the cradles
    bool bBlankBridge = false;  //!< an unprogrammed bridge in front of a cradle
    std::string strSecret;      //!< the key secret shared with kiteweb-sim
    unsigned nPeriodMs = 1000;  //!< interval of the status records
    bool bHelp = false;

    // Fills options from the arguments (without the program name). False with strError on a
    // bad argument.
    static bool Parse(const std::vector<std::string>& args, CSimOptions& options,
                      std::string& strError);
    static std::string HelpText();
    // Applies "key=value,key=value" transponder settings (as --transponder takes them after
    // "N:") to transponder. False with strError on a bad pair; transponder may be half-changed.
    static bool ParseTransponder(const std::string& strPairs, CSimTransponderSettings& transponder,
                                 std::string& strError);
};
