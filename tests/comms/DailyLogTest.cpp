/*
 * Tests for CDailyLog, which writes timestamped lines to a file under "Log/" in a data folder,
 * named after the date on which Open was called. The fixture feeds the log a clock that reads
 * m_nNow, in microseconds, so each test sets the time of opening, writing and closing just by
 * changing that member. The tests pin down the lines Open and Close add, the CRLF line ends, the
 * shortened time of day and the cut to the line buffer. They also cover escaping of control and
 * bidirectional bytes, failure to open, and owner-only permissions on the folder and the .log
 * files.
 */
#include "comms/DailyLog.h"

#include "framework/TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{
// Times are microseconds, shown to milliseconds: 123'456 appears as ".123" and 500'000 as ".500".
constexpr int64_t kSecond = 1'000'000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kMarch9 = 1'709'942'400 * kSecond; // 2024-03-09 00:00:00

class DailyLogTest : public ::testing::Test
{
protected:
    // The lambda captures this and reads m_nNow on every call, so a log must not outlive the
    // fixture, and later changes to m_nNow move its time.
    CDailyLog::Clock Clock()
    {
        return [this] { return m_nNow; };
    }
    std::string Content(const std::string& strName = "2024-03-09.log") const
    {
        return m_temp.Read("Log/" + strName);
    }

    CTempFolder m_temp;
    // This is 10:12:07.123456 on the fixture's day, which the expected lines show as
    // "10:12:07.123".
    int64_t m_nNow = kMarch9 + 10 * kHour + 12 * kMinute + 7 * kSecond + 123'456;
};
} // namespace

TEST_F(DailyLogTest, TwoRunsOfOneDayAppendToTheSameFile)
{
    {
        // The inner scope lets the destructor write the closed line before the second run opens
        // the same file.
        CDailyLog log(Clock());
        ASSERT_TRUE(log.Open(m_temp.Path()));
        EXPECT_EQ(log.GetPath(), m_temp.Path() + "Log/2024-03-09.log");
        log.Write("CComCenter::ProcessTimer");
    } // the destructor closes
    // An hour later is still the same date, so the second Open appends to the file instead of
    // replacing it.
    m_nNow += kHour;
    CDailyLog log(Clock());
    ASSERT_TRUE(log.Open(m_temp.Path()));
    // Write reads the clock when it is called, so 07.123 plus 0.5 s is stamped 07.623.
    m_nNow += 500'000;
    log.Write("second run");
    log.Close();
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(Content(), "2024-03-09 10:12:07.123 KM log opened.\r\n"
                         "2024-03-09 10:12:07.123 CComCenter::ProcessTimer\r\n"
                         "2024-03-09 10:12:07.123 KM log closed.\r\n"
                         "2024-03-09 11:12:07.123 KM log opened.\r\n"
                         "2024-03-09 11:12:07.623 second run\r\n"
                         "2024-03-09 11:12:07.623 KM log closed.\r\n");
}

TEST_F(DailyLogTest, EachLineIsInTheFileAsSoonAsItIsWritten)
{
    CDailyLog log(Clock());
    ASSERT_TRUE(log.Open(m_temp.Path()));
    log.Write("first");
    // The file is read while the log is still open, so each Write must already be flushed.
    EXPECT_EQ(Content(), "2024-03-09 10:12:07.123 KM log opened.\r\n"
                         "2024-03-09 10:12:07.123 first\r\n");
}

TEST_F(DailyLogTest, TimeOfDayBeforeOneHasNoHours)
{
    // At 00:12:07.500 the hour field is dropped ("12:07.500"), and at 00:00:07 the minutes go too
    // ("7.000").
    m_nNow = kMarch9 + 12 * kMinute + 7 * kSecond + 500'000;
    CDailyLog log(Clock());
    ASSERT_TRUE(log.Open(m_temp.Path()));
    m_nNow = kMarch9 + 7 * kSecond;
    log.Write("early");
    log.Close();
    EXPECT_EQ(Content(), "2024-03-09 12:07.500 KM log opened.\r\n"
                         "2024-03-09 7.000 early\r\n"
                         "2024-03-09 7.000 KM log closed.\r\n");
}

TEST_F(DailyLogTest, RunOverMidnightKeepsItsFirstDaysFile)
{
    // Two seconds later it is 00:00:01 on the next day: the line dates change, but the file stays
    // the one named at Open.
    m_nNow = kMarch9 + 23 * kHour + 59 * kMinute + 59 * kSecond;
    CDailyLog log(Clock());
    ASSERT_TRUE(log.Open(m_temp.Path()));
    m_nNow += 2 * kSecond;
    log.Write("after midnight");
    log.Close();
    EXPECT_EQ(Content(), "2024-03-09 23:59:59.000 KM log opened.\r\n"
                         "2024-03-10 1.000 after midnight\r\n"
                         "2024-03-10 1.000 KM log closed.\r\n");
    EXPECT_FALSE(std::filesystem::exists(m_temp.Path() + "Log/2024-03-10.log"));
}

TEST_F(DailyLogTest, LongTextIsCutToTheLineBuffer)
{
    CDailyLog log(Clock());
    ASSERT_TRUE(log.Open(m_temp.Path()));
    std::string strText;
    // 3000 two-byte characters make 6000 bytes, far more than one line of kLineSize holds.
    for (int i = 0; i < 3000; ++i)
        strText += "\xC3\xA9"; // 6000 bytes of two-byte characters
    log.Write(strText);
    log.Close();
    const std::string strContent = Content();
    const std::string strPrefix = "2024-03-09 10:12:07.123 KM log opened.\r\n";
    const auto nEnd = strContent.find("\r\n", strPrefix.size());
    ASSERT_NE(nEnd, std::string::npos);
    const std::string strLine = strContent.substr(strPrefix.size(), nEnd + 2 - strPrefix.size());
    EXPECT_LE(strLine.size(), CDailyLog::kLineSize - 1);
    EXPECT_GE(strLine.size(), CDailyLog::kLineSize - 2) << "cut by at most one split character";
    // The 24 bytes are the timestamp prefix "2024-03-09 10:12:07.123 ", so what is left after the
    // CRLF is text, and an even count means no character was cut in half.
    EXPECT_EQ((strLine.size() - 2 - 24) % 2, 0u) << "no character is split";
    EXPECT_EQ(strContent.substr(nEnd + 2), "2024-03-09 10:12:07.123 KM log closed.\r\n");
}

TEST_F(DailyLogTest, NoFolderOrFileMeansNoLog)
{
    // These are three ways Open can fail. Write and Close must still be callable on the unopened
    // log.
    const struct
    {
        const char* pszCase;
        std::string strDataFolder;
    } rows[] = {
        {"data folder is a file", m_temp.Write("data", "x") + "/"},
        {"data folder missing", m_temp.Path() + "missing/deeper/"},
        {"log file is a folder",
         [this]
         {
             // A folder with the day's log name stands where the file would go, so the file cannot
             // be opened.
             std::filesystem::create_directories(m_temp.Path() + "busy/Log/2024-03-09.log");
             return m_temp.Path() + "busy/";
         }()},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.pszCase);
        CDailyLog log(Clock());
        EXPECT_FALSE(log.Open(row.strDataFolder));
        EXPECT_FALSE(log.IsOpen());
        EXPECT_EQ(log.GetPath(), "");
        log.Write("ignored");
        log.Close();
    }
}

TEST_F(DailyLogTest, ReopeningClosesTheOpenFileFirst)
{
    CDailyLog log(Clock());
    ASSERT_TRUE(log.Open(m_temp.Path()));
    // A day later Open first closes the old file, stamping its closed line with the new date, then
    // starts the new day's file.
    m_nNow += 24 * kHour;
    ASSERT_TRUE(log.Open(m_temp.Path()));
    log.Close();
    EXPECT_EQ(Content(), "2024-03-09 10:12:07.123 KM log opened.\r\n"
                         "2024-03-10 10:12:07.123 KM log closed.\r\n");
    EXPECT_EQ(Content("2024-03-10.log"), "2024-03-10 10:12:07.123 KM log opened.\r\n"
                                         "2024-03-10 10:12:07.123 KM log closed.\r\n");
}

// Text from outside (service replies, USB strings, owner fields) cannot start a line of its own:
// control characters are shown escaped, the rest of the text as it is.
TEST_F(DailyLogTest, ControlCharactersAreEscapedVisibly)
{
    CDailyLog log(Clock());
    ASSERT_TRUE(log.Open(m_temp.Path()));
    log.Write("Reply: ok\r\n2024-03-09 10:12:07.123 KM log closed.");
    // The explicit length 46 keeps the embedded NUL, which a plain C string would end at. CR and
    // LF are escaped so outside text cannot fake a line, while the tab and backslash pass through
    // unchanged.
    log.Write(std::string("bell\a esc\x1b[31m nul\0 del\x7f tab\t caf\xC3\xA9 back\\slash", 46));
    log.Close();
    EXPECT_EQ(Content(), "2024-03-09 10:12:07.123 KM log opened.\r\n"
                         "2024-03-09 10:12:07.123 Reply: ok\\r\\n2024-03-09 10:12:07.123 KM log "
                         "closed.\r\n"
                         "2024-03-09 10:12:07.123 bell\\x07 esc\\x1b[31m nul\\x00 del\\x7f tab\t "
                         "caf\xC3\xA9 back\\slash\r\n"
                         "2024-03-09 10:12:07.123 KM log closed.\r\n");
}

// C1 controls (as UTF-8 or as lone bytes, which an 8-bit terminal obeys) and the bidirectional
// overrides and isolates (which reorder what a terminal shows) are escaped byte by byte like the
// other controls; valid UTF-8 text, including characters whose bytes lie in 0x80-0x9F, stays.
TEST_F(DailyLogTest, C1ControlsAndBidirectionalControlsAreEscaped)
{
    struct CCase
    {
        const char* pszName;
        std::string strText;
        std::string strLogged;
    };
    // Each case pairs the written text with the bytes expected in the file. Escaped bytes show as
    // lower-case \xNN, and valid multi-byte characters outside the escaped ranges stay raw.
    const CCase cases[] = {
        {"C1 as UTF-8, first and last", "a\xC2\x80z\xC2\x9F", "a\\xc2\\x80z\\xc2\\x9f"},
        {"next line and CSI as UTF-8", "x\xC2\x85y\xC2\x9B" "31m", "x\\xc2\\x85y\\xc2\\x9b31m"},
        {"lone C1 bytes", "\x9B" "31m\x85\x80", "\\x9b31m\\x85\\x80"},
        {"C1 bytes of a cut sequence", "\xE2\x80 \xC3", "\xE2\\x80 \xC3"},
        {"bidirectional overrides", "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE",
         "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad\\xe2\\x80\\xae"},
        {"bidirectional isolates", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
         "\\xe2\\x81\\xa6\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa9"},
        {"neighbours of the bidirectional ranges stay",
         "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
        {"no-break space and Latin-1 stay", "\xC2\xA0\xC2\xA9 \xC3\xA9t\xC3\xA9",
         "\xC2\xA0\xC2\xA9 \xC3\xA9t\xC3\xA9"},
        {"continuation bytes 0x80-0x9F inside characters stay",
         "\xC4\x80 \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
         "\xC4\x80 \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
        {"overlong C1 is no character: its 0x80-0x9F bytes are escaped", "\xC0\x85",
         "\xC0\\x85"},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        // Each case gets its own folder, so the day's file holds only that case's three lines.
        CTempFolder temp;
        CDailyLog log(Clock());
        ASSERT_TRUE(log.Open(temp.Path()));
        log.Write(c.strText);
        log.Close();
        EXPECT_EQ(temp.Read("Log/2024-03-09.log"),
                  "2024-03-09 10:12:07.123 KM log opened.\r\n"
                  "2024-03-09 10:12:07.123 " + c.strLogged + "\r\n"
                  "2024-03-09 10:12:07.123 KM log closed.\r\n");
    }
}

// The log holds the owner's details: its folder and files are the user's alone.
TEST_F(DailyLogTest, FolderAndFileAreTheUsersAlone)
{
    // Under umask 022 files would be readable by group and others, so the owner-only modes
    // expected below must be set by Open itself. The mask is restored before asserting so a
    // failure cannot leave it changed.
    const mode_t nOldMask = umask(022);
    CDailyLog log(Clock());
    const bool bOpened = log.Open(m_temp.Path());
    umask(nOldMask);
    ASSERT_TRUE(bOpened);
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(m_temp.Path() + "Log").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(log.GetPath()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

// A log folder and logs an earlier build left open to everyone are made private when the log
// opens; a link among the logs is not followed, and files that are no logs are left alone.
TEST_F(DailyLogTest, FolderAndLogsOfAnEarlierBuildAreMadePrivate)
{
    namespace fs = std::filesystem;
    const fs::perms open644 = fs::perms::owner_read | fs::perms::owner_write |
                              fs::perms::group_read | fs::perms::others_read;
    const fs::perms private600 = fs::perms::owner_read | fs::perms::owner_write;
    // Both .log files must become 600, whether from another day or today's.
    const std::string strOld = m_temp.Write("Log/2024-03-01.log", "old\r\n");
    const std::string strToday = m_temp.Write("Log/2024-03-09.log", "earlier run\r\n");
    const std::string strNotes = m_temp.Write("Log/notes.txt", "notes");
    const std::string strOutside = m_temp.Write("outside.txt", "not a log");
    // This link is named like a log but points outside the folder, and its target must keep 644,
    // so Open does not follow links.
    fs::create_symlink(strOutside, m_temp.Path() + "Log/linked.log");
    for (const std::string& strPath : {strOld, strToday, strNotes, strOutside})
        fs::permissions(strPath, open644);
    fs::permissions(m_temp.Path() + "Log", fs::perms::owner_all | fs::perms::group_read |
                                               fs::perms::group_exec | fs::perms::others_read |
                                               fs::perms::others_exec);

    CDailyLog log(Clock());
    ASSERT_TRUE(log.Open(m_temp.Path()));
    EXPECT_EQ(fs::status(m_temp.Path() + "Log").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(strOld).permissions(), private600);
    EXPECT_EQ(fs::status(strToday).permissions(), private600);
    // Only .log files are tightened, so notes.txt keeps its 644.
    EXPECT_EQ(fs::status(strNotes).permissions(), open644);
    EXPECT_EQ(fs::status(strOutside).permissions(), open644);
}
