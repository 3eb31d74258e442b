#include "xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

std::string Decode(std::string_view strText)
{
    const size_t nSize = CXmlDocument::DecodeBase64(strText, nullptr, 0);
    std::string strOut(nSize, '\0');
    strOut.resize(CXmlDocument::DecodeBase64(strText, strOut.data(), strOut.size()));
    return strOut;
}

TEST(Base64, Rfc4648VectorsInTheLineLayout)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", "\r\n"},
        {"f", "\r\nZg==\r\n"},
        {"fo", "\r\nZm8=\r\n"},
        {"foo", "\r\nZm9v"},
        {"foob", "\r\nZm9vYg==\r\n"},
        {"fooba", "\r\nZm9vYmE=\r\n"},
        {"foobar", "\r\nZm9vYmFy"},
        {"abc", "\r\nYWJj"},
        {"a", "\r\nYQ==\r\n"},
        {std::string("\0\xFF\xFE", 3), "\r\nAP/+"},
    };
    for (const auto& [strBytes, strText] : cases)
    {
        SCOPED_TRACE(strText);
        EXPECT_EQ(CXmlDocument::EncodeBase64(strBytes.data(), strBytes.size()), strText);
        EXPECT_EQ(Decode(strText), strBytes);
    }
}

TEST(Base64, LineBreakAfterEvery64Characters)
{
    struct LayoutCase
    {
        size_t nBytes;
        std::vector<size_t> lines; // lengths of the lines after the leading CR LF
    };
    const LayoutCase cases[] = {
        {47, {64, 0}}, // the last line ends with a padded group: one CR LF only
        {48, {64, 0}},         {49, {64, 4, 0}},   {96, {64, 64, 0}},
        {100, {64, 64, 8, 0}}, {102, {64, 64, 8}},
    };
    for (const LayoutCase& c : cases)
    {
        SCOPED_TRACE(c.nBytes);
        const std::string strBytes(c.nBytes, 'x');
        const std::string strText = CXmlDocument::EncodeBase64(strBytes.data(), strBytes.size());
        ASSERT_EQ(strText.substr(0, 2), "\r\n");
        std::vector<size_t> lines;
        size_t nStart = 2;
        while (true)
        {
            const size_t nBreak = strText.find("\r\n", nStart);
            lines.push_back((nBreak == std::string::npos ? strText.size() : nBreak) - nStart);
            if (nBreak == std::string::npos)
            {
                break;
            }
            nStart = nBreak + 2;
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(Decode(strText), strBytes);
    }
}

TEST(Base64, RoundTripsEveryLength)
{
    std::mt19937 random(7);
    for (size_t nLength = 0; nLength < 300; ++nLength)
    {
        std::string strBytes(nLength, '\0');
        for (char& c : strBytes)
        {
            c = static_cast<char>(random());
        }
        ASSERT_EQ(Decode(CXmlDocument::EncodeBase64(strBytes.data(), strBytes.size())), strBytes)
            << nLength;
    }
}

TEST(Base64, DecodingRules)
{
    const std::pair<std::string, std::string> cases[] = {
        {"YWJjYQ", "abc"},             // an incomplete last group is dropped
        {"YW\r\nJj\n", "abc"},         // line breaks anywhere
        {"YW?j", Decode("YWAj")},      // outside the alphabet: a symbol of value 0
        {"Y W\tJj", Decode("YAWAJj")}, // spaces and tabs too
        {"YQ==YWJj", "aabc"},          // decoding goes on after a padded group
        {"Y=Q=", "`"},                 // two padding symbols anywhere leave one byte
        {"====", ""},
        {"", ""},
    };
    for (const auto& [strText, strBytes] : cases)
    {
        SCOPED_TRACE(strText);
        EXPECT_EQ(Decode(strText), strBytes);
    }
    EXPECT_EQ(CXmlDocument::DecodeBase64("YWJjYQ==", nullptr, 0), 9u);
}

// Whole 64-symbol lines ended by CR LF are decoded a line at a time; any other layout, and a
// line holding padding or a break, symbol by symbol. Both give the same bytes.
TEST(Base64, WholeLinesDecodeAsTheSameTextWithoutBreaks)
{
    std::mt19937 random(11);
    std::string strBytes(200, '\0');
    for (char& c : strBytes)
    {
        c = static_cast<char>(random());
    }
    const std::string strEncoded = CXmlDocument::EncodeBase64(strBytes.data(), strBytes.size());
    const std::string strLine = strEncoded.substr(2, 64); // one whole line, 48 bytes
    const std::string strPadded = CXmlDocument::EncodeBase64(strBytes.data(), 47).substr(2, 64);
    const std::string cases[] = {
        strEncoded,                                    // the layout EncodeBase64 writes
        strLine + "\r\n" + strLine + "\r\n",           // lines only, nothing after
        strLine + "\n" + strLine + "\r\n",             // a line ended by LF alone
        strLine.substr(0, 60) + "\r\n" + strLine.substr(60) + strLine + "\r\n", // short line
        strLine.substr(0, 30) + "\n" + strLine.substr(30) + "\r\n",             // break inside
        strLine.substr(0, 30) + "?*" + strLine.substr(32) + "\r\n", // outside the alphabet
        strPadded + "\r\n" + strLine + "\r\n",         // a padded group ends a whole line
        "YQ" + strLine.substr(2, 62) + "\r\n" + strLine + "\r\nZg==", // padding after lines
        "Y" + strLine + "\r\n" + strLine + "\r\n",     // lines not at a group's start
    };
    for (const std::string& strText : cases)
    {
        SCOPED_TRACE(strText);
        std::string strPlain;
        for (char c : strText)
        {
            if (c != '\r' && c != '\n')
            {
                strPlain += c;
            }
        }
        EXPECT_EQ(Decode(strText), Decode(strPlain));
    }
    EXPECT_EQ(Decode(strEncoded), strBytes);
}

TEST(Base64, WholeLinesIntoABufferOfTheirExactSize)
{
    const std::string strBytes(96, 'k'); // two whole lines
    const std::string strText = CXmlDocument::EncodeBase64(strBytes.data(), strBytes.size());
    for (size_t nSize : {size_t{95}, size_t{96}, size_t{97}})
    {
        SCOPED_TRACE(nSize);
        auto pBuffer = std::make_unique<unsigned char[]>(nSize);
        const size_t nWritten = CXmlDocument::DecodeBase64(strText, pBuffer.get(), nSize);
        ASSERT_EQ(nWritten, nSize >= 96 ? 96u : 0u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(pBuffer.get()), nWritten),
                  strBytes.substr(0, nWritten));
    }
}

TEST(Base64, NeverWritesPastTheBuffer)
{
    const std::string strText = "\r\nYWJjZGVm\r\nZw==\r\n"; // "abcdefg"
    for (size_t nSize = 1; nSize <= 8; ++nSize)
    {
        SCOPED_TRACE(nSize);
        // A heap block of exactly nSize bytes, so AddressSanitizer sees any overrun.
        auto pBuffer = std::make_unique<unsigned char[]>(nSize);
        const size_t nWritten = CXmlDocument::DecodeBase64(strText, pBuffer.get(), nSize);
        EXPECT_EQ(nWritten, nSize >= 7 ? 7u : 0u);
    }
}

} // namespace
