/*
 * Tests CSimOptions::Parse, which turns cradle-sim command-line arguments into bus, cradle,
 * transponder, device and timing settings and reports refused arguments through an error string. A
 * last test runs the built simulator with --help and looks for each option and console command in
 * its output.
 */
#include "tools/cradle-sim/SimOptions.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
TEST(SimOptions, ParsesCradlesTranspondersAndDevices)
{
    CSimOptions options;
    std::string strError;
    ASSERT_TRUE(CSimOptions::Parse(
        {"--bus", "/tmp/x", "--cradles", "2", "--cradle", "2:id=12345,version=9,skew=-30",
         "--transponder", "2:number=42,model=5,enabled=0,end=2030-01-02,battery=77,version=4",
         "--other-ftdi", "3", "--other-ftdi-first", "--blank-bridge", "--secret", "s",
         "--period-ms", "50"},
        options, strError))
        << strError;
    EXPECT_EQ(options.strBus, "/tmp/x");
    ASSERT_EQ(options.cradles.size(), 2u);
    // A cradle not named by --cradle gets the default identifier 100001 and no transponder, so it
    // is undocked.
    EXPECT_EQ(options.cradles[0].nIdentifier, 100001u);
    EXPECT_FALSE(options.cradles[0].bDocked);
    // The "2:" prefix is one-based, so cradle 2 is at index 1.
    const CSimCradleSettings& cradle = options.cradles[1];
    EXPECT_EQ(cradle.nIdentifier, 12345u);
    EXPECT_EQ(cradle.nVersion, 9);
    EXPECT_EQ(cradle.nSkew, -30);
    // Giving the cradle a transponder leaves it docked.
    EXPECT_TRUE(cradle.bDocked);
    EXPECT_EQ(cradle.transponder.nNumber, 42u);
    EXPECT_EQ(cradle.transponder.nModel, 5);
    EXPECT_FALSE(cradle.transponder.bEnabled);
    // end=2030-01-02 is read as midnight UTC on that day in Unix seconds: 1893456000 for 1 January
    // plus 86400.
    EXPECT_EQ(cradle.transponder.nEndTime, 1893542400u);
    EXPECT_EQ(cradle.transponder.nBattery, 77);
    EXPECT_EQ(cradle.transponder.nVersion, 4);
    EXPECT_EQ(options.nOtherDevices, 3u);
    EXPECT_TRUE(options.bOthersFirst);
    EXPECT_TRUE(options.bBlankBridge);
    EXPECT_EQ(options.strSecret, "s");
    EXPECT_EQ(options.nPeriodMs, 50u);
}

TEST(SimOptions, RefusesBadArguments)
{
    // 16777216 is 2^24, one past a 24-bit identifier; cradle 0 is refused as the numbering starts
    // at 1; the last-but-two case names cradle 1 when there are no cradles.
    const std::vector<std::vector<std::string>> cases = {
        {"--cradles"},
        {"--cradles", "x"},
        {"--cradle", "1:id=16777216"},
        {"--cradle", "0:id=1"},
        {"--cradle", "1:colour=red"},
        {"--transponder", "1:model=8"},
        {"--transponder", "1:end=yesterday"},
        {"--cradles", "0", "--transponder", "1:number=1"},
        {"--period-ms", "0"},
        {"--frobnicate"},
    };
    for (const auto& args : cases)
    {
        SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
        CSimOptions options;
        std::string strError;
        EXPECT_FALSE(CSimOptions::Parse(args, options, strError));
        // Each refusal must also explain itself through strError.
        EXPECT_FALSE(strError.empty());
    }
}

TEST(SimOptions, HelpDocumentsEveryOptionAndCommand)
{
    // The path is quoted so that popen's shell takes it as one word.
    const std::string strCommand = std::string("'") + KITE_CRADLE_SIM_PATH + "' --help";
    FILE* pPipe = popen(strCommand.c_str(), "r");
    ASSERT_NE(pPipe, nullptr);
    std::string strHelp;
    std::array<char, 4096> buffer{};
    // Reads until fread returns 0 at the end of the output.
    while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pPipe))
        strHelp.append(buffer.data(), n);
    // A zero status means the help run exited successfully.
    EXPECT_EQ(pclose(pPipe), 0);
    for (const char* psz :
         {"--bus",         "--cradles",      "--cradle ", "id=",         "version=", "skew=",
          "--transponder", "number=",        "model=",    "enabled=",    "end=",     "battery=",
          "--other-ftdi",  "--blank-bridge", "--secret",  "--period-ms", "dock",     "undock",
          "unplug",        "plug",           "quit"})
        EXPECT_NE(strHelp.find(psz), std::string::npos) << psz;
}
} // namespace
