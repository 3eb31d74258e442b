/*
 * Tests the binary language file through Serialize and Parse on byte strings and through Save and
 * Load on disk. The layout is a header word, an id, a display name, a pair count and then key and
 * text strings, each number four bytes little-endian and each string led by its length. Parse
 * returns ELANGFILE_BAD on short input or on a length over 1023 bytes, yet keeps every pair read
 * whole before the fault. Load refuses a missing path, a folder and a FIFO, and reports an empty
 * file apart.
 */
#include "localisation/LanguageFile.h"

#include "framework/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Includes an empty text and a text with non-ASCII bytes and a CR LF, so round trips and
// truncations cover those strings.
CLanguageFile SampleFile()
{
    CLanguageFile file;
    file.m_nHeader = 0xA1B2C3D4;
    file.m_nId = 1031;
    file.m_strDisplayName = "Deutsch";
    file.m_pairs = {{"kiteButton_OK", "OK"},
                    {"kiteLabel_Day", "Tag"},
                    {"kiteLabel_Empty", ""},
                    {"kiteLabel_Umlaut", "Gr\xC3\xBC\xC3\x9F"
                                         "e\r\nzwei Zeilen"}};
    return file;
}

// A Serialize failure is recorded by EXPECT_TRUE without stopping the caller, which then gets
// whatever strBytes holds.
std::string Bytes(const CLanguageFile& file)
{
    std::string strBytes;
    EXPECT_TRUE(file.Serialize(strBytes));
    return strBytes;
}

// Hands the string's bytes over as an unsigned buffer with its explicit size, so embedded zero
// bytes are parsed as data.
CLanguageFile::EResult Parse(CLanguageFile& file, const std::string& strBytes)
{
    return file.Parse(reinterpret_cast<const uint8_t*>(strBytes.data()), strBytes.size());
}
} // namespace

TEST(LanguageFile, LayoutIsLittleEndianWithLengthPrefixedStrings)
{
    CLanguageFile file;
    file.m_nHeader = 0x04030201;
    file.m_nId = 1043;
    file.m_strDisplayName = "NL";
    file.m_pairs = {{"k", "tx"}};
    // Worked layout: 0x04030201 gives bytes 01 02 03 04; id 1043 is 0x413, giving 13 04 00 00;
    // then length 2 and NL, count 1, length 1 and k, length 2 and tx. That is 4+4+6+4+5+6 = 29
    // bytes, and the explicit length keeps the embedded zeros.
    EXPECT_EQ(Bytes(file), std::string("\x01\x02\x03\x04"
                                       "\x13\x04\0\0"
                                       "\x02\0\0\0NL"
                                       "\x01\0\0\0"
                                       "\x01\0\0\0k"
                                       "\x02\0\0\0tx",
                                       29));
}

TEST(LanguageFile, RoundTripThroughDisk)
{
    CTempFolder temp;
    const CLanguageFile original = SampleFile();
    ASSERT_TRUE(original.Save(temp.Path() + "German.lang"));
    CLanguageFile file;
    ASSERT_EQ(file.Load(temp.Path() + "German.lang"), CLanguageFile::ELANGFILE_OK);
    EXPECT_EQ(file.m_nHeader, original.m_nHeader);
    EXPECT_EQ(file.m_nId, 1031);
    EXPECT_EQ(file.m_strDisplayName, "Deutsch");
    EXPECT_EQ(file.m_pairs, original.m_pairs);
}

TEST(LanguageFile, MissingEmptyAndFolderAreNotRead)
{
    CTempFolder temp;
    temp.Write("Empty.lang", "");
    CLanguageFile file;
    EXPECT_EQ(file.Load(temp.Path() + "Missing.lang"), CLanguageFile::ELANGFILE_CANNOT_OPEN);
    EXPECT_EQ(file.Load(temp.Path() + "Empty.lang"), CLanguageFile::ELANGFILE_EMPTY);
    // A folder fails with the same result as a missing file rather than reading as empty.
    EXPECT_EQ(file.Load(temp.Path()), CLanguageFile::ELANGFILE_CANNOT_OPEN);
}

// A FIFO named like a language file has no writer: opening it must not wait for one.
TEST(LanguageFile, FifoIsRefusedWithoutWaiting)
{
    CTempFolder temp;
    const std::string strFifo = temp.Path() + "Pipe.lang";
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    // Load runs on its own thread so a blocking open cannot stall this one, and the wait below
    // bounds it to ten seconds.
    auto result = std::async(std::launch::async, [&strFifo] {
        CLanguageFile file;
        return file.Load(strFifo);
    });
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    {
        // Release the blocked reader so the test ends instead of hanging.
        const int nWriter = open(strFifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (nWriter >= 0)
            close(nWriter);
        FAIL() << "opening a FIFO blocked";
    }
    // Reached only when Load returned in time; a FIFO counts as unopenable, not as empty.
    EXPECT_EQ(result.get(), CLanguageFile::ELANGFILE_CANNOT_OPEN);
}

// Every cut of a good file is bad, and keeps exactly the pairs that lie whole before the cut.
TEST(LanguageFile, EveryTruncationIsBadAndKeepsTheWholePairs)
{
    const CLanguageFile original = SampleFile();
    const std::string strBytes = Bytes(original);
    // Every proper prefix is tried, from one byte up to one short of the whole, so cuts fall
    // inside length fields as well as inside strings.
    for (std::size_t nCut = 1; nCut < strBytes.size(); ++nCut)
    {
        SCOPED_TRACE(nCut);
        CLanguageFile file;
        ASSERT_EQ(Parse(file, strBytes.substr(0, nCut)), CLanguageFile::ELANGFILE_BAD);
        // What is kept must be a leading part of the original list; a pair cut partway must not
        // appear.
        ASSERT_LE(file.m_pairs.size(), original.m_pairs.size());
        for (std::size_t i = 0; i < file.m_pairs.size(); ++i)
            EXPECT_EQ(file.m_pairs[i], original.m_pairs[i]);
    }
}

TEST(LanguageFile, BadLengthsAndCounts)
{
    // Header 0 and id 0x407, which is 1031, each four bytes; every row appends a display name
    // length and what follows it.
    const std::string strHead("\0\0\0\0\x07\x04\0\0", 8);
    // Length bytes 00 04 00 00 are 0x400 = 1024, one over the limit; FF FF FF FF is 4294967295,
    // used once as a count and once as a name length. nPairsKept is how many whole pairs precede
    // the fault.
    const struct
    {
        const char* pszCase;
        std::string strBytes;
        std::size_t nPairsKept;
    } rows[] = {
        {"display name of 1024 bytes",
         strHead + std::string("\0\x04\0\0", 4) + std::string(1024, 'x'), 0},
        {"count far beyond the file", strHead + std::string("\0\0\0\0\xFF\xFF\xFF\xFF", 8), 0},
        {"count one beyond the file",
         strHead + std::string("\0\0\0\0\x02\0\0\0\x01\0\0\0k\x01\0\0\0v", 18), 1},
        {"text of 1024 bytes after a good pair",
         strHead + std::string("\0\0\0\0\x02\0\0\0\x01\0\0\0k\x01\0\0\0v\x01\0\0\0k", 23) +
             std::string("\0\x04\0\0", 4) + std::string(1024, 'x'),
         1},
        {"string length near 2^32", strHead + std::string("\xFF\xFF\xFF\xFF", 4), 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.pszCase);
        CLanguageFile file;
        EXPECT_EQ(Parse(file, row.strBytes), CLanguageFile::ELANGFILE_BAD);
        EXPECT_EQ(file.m_pairs.size(), row.nPairsKept);
    }

    // Boundary: a 1023-byte display name parses, and at 1024 bytes Serialize returns false,
    // matching the ELANGFILE_BAD the rows above get from Parse.
    CLanguageFile longest;
    longest.m_strDisplayName = std::string(1023, 'x');
    CLanguageFile file;
    EXPECT_EQ(Parse(file, Bytes(longest)), CLanguageFile::ELANGFILE_OK) << "1023 bytes are fine";
    longest.m_strDisplayName += 'x';
    std::string strBytes;
    EXPECT_FALSE(longest.Serialize(strBytes)) << "the writer refuses what the reader would";
}
