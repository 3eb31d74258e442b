/*
 * Turns the command-line arguments into CSimOptions. Parse walks them once: --cradle and
 * --transponder go through SplitSpec, which splits "N:key=value,...", and CradleAt, which grows
 * the cradle list up to N. ApplyCradle and ApplyTransponder then set the fields pair by pair and
 * stop at the first bad one. After the loop the list is checked against --cradles, and any cradle
 * still without an end time gets one 30 days ahead. ParseTransponder reuses the same splitting and
 * transponder rules for a bare pair list.
 */
#include "tools/cradle-sim/SimOptions.h"

#include "tools/kite-records/SimKeys.h"

#include <charconv>
#include <ctime>
#include <iomanip>
#include <map>
#include <sstream>

namespace
{
// New cradles take consecutive identifiers from here, so cradle N gets 100000 + N.
constexpr std::uint32_t kFirstIdentifier = 100001;
constexpr std::uint32_t kDaySeconds = 24 * 60 * 60;

// from_chars must consume the whole string within the inclusive range; "12x", "" and " 5" fail.
bool ParseNumber(const std::string& strText, long long nMin, long long nMax, long long& nValue)
{
    const char* pEnd = strText.data() + strText.size();
    auto [p, error] = std::from_chars(strText.data(), pEnd, nValue);
    return error == std::errc() && p == pEnd && nValue >= nMin && nValue <= nMax;
}

// Seconds since 1970, or a date YYYY-MM-DD (midnight UTC).
bool ParseTime(const std::string& strText, std::uint32_t& nTime)
{
    long long nValue = 0;
    // Pure digits are seconds, e.g. "86400" is one day after 1970; only otherwise is a date tried.
    if (ParseNumber(strText, 0, 0xFFFFFFFFLL, nValue))
    {
        nTime = static_cast<std::uint32_t>(nValue);
        return true;
    }
    std::tm date{};
    std::istringstream stream(strText);
    stream >> std::get_time(&date, "%Y-%m-%d");
    if (stream.fail())
        return false;
    // timegm reads the fields as UTC, so the local time zone plays no part; results outside 32
    // bits are refused.
    const long long nSeconds = timegm(&date);
    if (nSeconds < 0 || nSeconds > 0xFFFFFFFFLL)
        return false;
    nTime = static_cast<std::uint32_t>(nSeconds);
    return true;
}

// "N:key=value,key=value" -> cradle number N and the pairs.
bool SplitSpec(const std::string& strSpec, unsigned& nCradle,
               std::map<std::string, std::string>& pairs)
{
    const auto nColon = strSpec.find(':');
    long long nNumber = 0;
    // The cradle number must be 1 to 64; "3:" is accepted with no pairs.
    if (nColon == std::string::npos || !ParseNumber(strSpec.substr(0, nColon), 1, 64, nNumber))
        return false;
    nCradle = static_cast<unsigned>(nNumber);
    std::istringstream stream(strSpec.substr(nColon + 1));
    std::string strPair;
    while (std::getline(stream, strPair, ','))
    {
        const auto nEquals = strPair.find('=');
        if (nEquals == std::string::npos)
            return false;
        // A repeated key keeps its last value. The map is ordered, so pairs are applied in key
        // order rather than as written.
        pairs[strPair.substr(0, nEquals)] = strPair.substr(nEquals + 1);
    }
    return true;
}

CSimCradleSettings& CradleAt(CSimOptions& options, unsigned nCradle)
{
    // Grows the list so index nCradle - 1 exists, e.g. adding a third cradle to two gives it
    // 100003.
    while (options.cradles.size() < nCradle)
    {
        CSimCradleSettings cradle;
        cradle.nIdentifier = kFirstIdentifier + static_cast<std::uint32_t>(options.cradles.size());
        options.cradles.push_back(cradle);
    }
    return options.cradles[nCradle - 1];
}

bool ApplyCradle(const std::map<std::string, std::string>& pairs, CSimCradleSettings& cradle,
                 std::string& strError)
{
    for (const auto& [strKey, strValue] : pairs)
    {
        long long nValue = 0;
        // A known key with a bad or out-of-range value falls through to the error, like an unknown
        // key.
        if (strKey == "id" && ParseNumber(strValue, 0, 0xFFFFFF, nValue))
            cradle.nIdentifier = static_cast<std::uint32_t>(nValue);
        else if (strKey == "version" && ParseNumber(strValue, 0, 255, nValue))
            cradle.nVersion = static_cast<std::uint8_t>(nValue);
        else if (strKey == "skew" && ParseNumber(strValue, -0x7FFFFFFFLL, 0x7FFFFFFFLL, nValue))
            cradle.nSkew = static_cast<std::int32_t>(nValue);
        else
        {
            strError = "bad cradle setting: " + strKey + "=" + strValue;
            return false;
        }
    }
    return true;
}

bool ApplyTransponder(const std::map<std::string, std::string>& pairs,
                      CSimTransponderSettings& transponder, std::string& strError)
{
    for (const auto& [strKey, strValue] : pairs)
    {
        long long nValue = 0;
        bool bGood = true;
        if (strKey == "number" && ParseNumber(strValue, 0, 0xFFFFFFFFLL, nValue))
            transponder.nNumber = static_cast<std::uint32_t>(nValue);
        else if (strKey == "model" && ParseNumber(strValue, 0, 7, nValue))
            transponder.nModel = static_cast<std::uint8_t>(nValue);
        else if (strKey == "enabled" && ParseNumber(strValue, 0, 1, nValue))
            transponder.bEnabled = nValue != 0;
        else if (strKey == "end")
            bGood = ParseTime(strValue, transponder.nEndTime);
        else if (strKey == "battery" && ParseNumber(strValue, 0, 0xFFFF, nValue))
            transponder.nBattery = static_cast<std::uint16_t>(nValue);
        else if (strKey == "version" && ParseNumber(strValue, 0, 255, nValue))
            transponder.nVersion = static_cast<std::uint8_t>(nValue);
        else
            bGood = false;
        if (!bGood)
        {
            strError = "bad transponder setting: " + strKey + "=" + strValue;
            return false;
        }
    }
    return true;
}
} // namespace

bool CSimOptions::Parse(const std::vector<std::string>& args, CSimOptions& options,
                        std::string& strError)
{
    // Starts from defaults, so nothing from an earlier call survives.
    options = CSimOptions{};
    options.strSecret = std::string(CSimKeys::kDefaultSecret);
    long long nCradles = 1;
    // Computed once, so every defaulted cradle shares the same end time.
    const std::uint32_t nDefaultEnd =
        static_cast<std::uint32_t>(std::time(nullptr)) + 30 * kDaySeconds;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const std::string& strOption = args[i];
        // Consumes the following argument and advances i past it.
        auto next = [&](std::string& strValue)
        {
            if (i + 1 >= args.size())
            {
                strError = strOption + " needs a value";
                return false;
            }
            strValue = args[++i];
            return true;
        };
        std::string strValue;
        long long nValue = 0;
        if (strOption == "--help" || strOption == "-h")
            options.bHelp = true;
        else if (strOption == "--blank-bridge")
            options.bBlankBridge = true;
        else if (strOption == "--other-ftdi-first")
            options.bOthersFirst = true;
        else if (strOption == "--bus")
        {
            if (!next(options.strBus))
                return false;
        }
        else if (strOption == "--secret")
        {
            if (!next(options.strSecret))
                return false;
        }
        else if (strOption == "--cradles" || strOption == "--other-ftdi" ||
                 strOption == "--period-ms")
        {
            // --period-ms takes 10 to 60000; --cradles and --other-ftdi take 0 to 64.
            const long long nMin = strOption == "--period-ms" ? 10 : 0;
            if (!next(strValue) ||
                !ParseNumber(strValue, nMin, strOption == "--period-ms" ? 60000 : 64, nValue))
            {
                strError = "bad value for " + strOption;
                return false;
            }
            if (strOption == "--cradles")
                nCradles = nValue;
            else if (strOption == "--other-ftdi")
                options.nOtherDevices = static_cast<unsigned>(nValue);
            else
                options.nPeriodMs = static_cast<unsigned>(nValue);
        }
        else if (strOption == "--cradle" || strOption == "--transponder")
        {
            unsigned nCradle = 0;
            std::map<std::string, std::string> pairs;
            if (!next(strValue) || !SplitSpec(strValue, nCradle, pairs))
            {
                strError = "bad value for " + strOption + " (N:key=value,...)";
                return false;
            }
            // May create cradles beyond --cradles; that is checked after the loop.
            CSimCradleSettings& cradle = CradleAt(options, nCradle);
            if (strOption == "--cradle")
            {
                if (!ApplyCradle(pairs, cradle, strError))
                    return false;
            }
            else
            {
                // The first --transponder for a cradle sets the default end before its pairs, so
                // end= still wins; a later one keeps earlier values.
                if (!cradle.bDocked)
                    cradle.transponder.nEndTime = nDefaultEnd;
                cradle.bDocked = true;
                if (!ApplyTransponder(pairs, cradle.transponder, strError))
                    return false;
            }
        }
        else
        {
            strError = "unknown option " + strOption;
            return false;
        }
    }
    // E.g. --cradles 3 --cradle 1:id=5 grows the list from 1 to 3, while --cradles 2 --transponder
    // 4:... leaves 4 and fails. With nCradles 1 a longer list is kept, since that is also the
    // default.
    if (options.cradles.size() < static_cast<std::size_t>(nCradles))
        CradleAt(options, static_cast<unsigned>(nCradles));
    else if (options.cradles.size() > static_cast<std::size_t>(nCradles) && nCradles != 1)
    {
        strError = "--cradle or --transponder names a cradle beyond --cradles";
        return false;
    }
    // Cradles without --transponder still get an end time for a later dock.
    for (CSimCradleSettings& cradle : options.cradles)
        if (cradle.transponder.nEndTime == 0)
            cradle.transponder.nEndTime = nDefaultEnd;
    return true;
}

bool CSimOptions::ParseTransponder(const std::string& strPairs,
                                   CSimTransponderSettings& transponder, std::string& strError)
{
    unsigned nCradle = 0;
    std::map<std::string, std::string> pairs;
    // The "1:" prefix lets SplitSpec accept the pairs, and the cradle number is discarded; empty
    // pairs change nothing.
    if (!SplitSpec("1:" + strPairs, nCradle, pairs))
    {
        strError = "bad transponder settings (key=value,...): " + strPairs;
        return false;
    }
    return ApplyTransponder(pairs, transponder, strError);
}

std::string CSimOptions::HelpText()
{
    return R"(Usage: kite-cradle-sim [OPTION]...
Simulates KITE cradles (USB bridges with cradle firmware) and docked transponders on the
virtual cradle bus, for tests and the demo. Each device is a Unix socket in the bus folder.

Options:
  --bus DIR             bus folder (default: $XDG_RUNTIME_DIR/kite-cradles, else
                        /tmp/kite-cradles-<uid>); created with mode 0700 if missing, refused
                        if it is not a directory of this user with mode 0700
  --cradles N           number of cradles (default 1; 0 for none)
  --cradle N:SETTINGS   settings of cradle N (from 1), comma-separated:
                          id=ID          cradle identifier, 24-bit (default 100000 + N)
                          version=V      firmware version (default 3)
                          skew=S         seconds the cradle clock is ahead (negative: behind)
  --transponder N:SETTINGS
                        dock a transponder in cradle N, settings comma-separated:
                          number=NUM     transponder number (default 1234567)
                          model=M        model index 0..7 (default 1)
                          enabled=0|1    0 forces the transponder disabled until the web
                                         service sets a new end time (default 1: enabled
                                         while its end time lies ahead)
                          end=TIME       subscription end, seconds since 1970 or YYYY-MM-DD
                                         (default 30 days from now)
                          battery=MIN    battery minutes (default 480; charges while docked)
                          version=V      firmware version (default 12)
  --other-ftdi N        add N FTDI devices that are not cradles
  --other-ftdi-first    list those devices before the cradles (they come after by default)
  --blank-bridge        add a cradle whose bridge is unprogrammed (factory description and
                        memory), for programmer mode
  --secret TEXT         secret from which the per-transponder and per-cradle keys are derived;
                        must match kiteweb-sim's (default: the simulators' shared demo secret)
  --period-ms MS        interval of the status records (default 1000)
  -h, --help            show this help

Commands on standard input, one a line (N is a cradle number, default 1):
  dock [N]      dock the transponder in cradle N
  undock [N]    take it out
  battery N MIN set the docked transponder's battery to MIN minutes and send its status at
                once; prints the time it was written (CLOCK_MONOTONIC seconds)
  swap N SETTINGS
                take the transponder out of cradle N and dock another in its place; SETTINGS
                as --transponder takes them after "N:" (unnamed ones keep their values)
  show [N]      print cradle N's transponder: docked, number, model, enabled, end, battery
  unplug [N]    unplug cradle N from USB (its socket disappears)
  plug [N]      plug it in again
  quit          stop (end of input does not stop the simulator)

Behaviour: every cradle sends its status record each period while plugged in and open at
4800 baud; a docked transponder sends its status too, its battery charging slowly. The commands
'a', 'b', 'c' and 'd' are answered with records for the web service, tagged with the device's
key (see tools/kite-records/README.md); records from the web service set a new end time,
confirm the cradle or set its clock. A transponder is enabled while its end time lies ahead and
disabled once it has passed; a new end time from the web service ends a forced disable.
)";
}
