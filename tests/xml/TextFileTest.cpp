#include "xml/TextFile.h"
#include "xml/TextEncoding.h"
#include "xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

class TextFileFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string strName = std::string(pInfo->test_suite_name()) + "_" + pInfo->name();
        for (char& c : strName)
        {
            if (c == '/')
            {
                c = '_';
            }
        }
        m_folder =
            fs::temp_directory_path() / ("kite-xml-" + std::to_string(::getpid()) + "-" + strName);
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::string PathOf(const std::string& strName) const { return (m_folder / strName).string(); }

    void WriteBytes(const std::string& strName, const std::string& strBytes) const
    {
        std::ofstream(PathOf(strName), std::ios::binary) << strBytes;
    }

    std::string ReadBytes(const std::string& strName) const
    {
        std::ifstream file(PathOf(strName), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    fs::path m_folder;
};

struct ReadCase
{
    const char* pszLabel;
    std::string strBytes;
    std::string strText;
    std::string strReport;
    uint32_t nForm;
    bool bRoundTrip; // writing the text back gives the same bytes
};

class TextFileReadTest : public TextFileFixture, public ::testing::WithParamInterface<ReadCase>
{
};

TEST_P(TextFileReadTest, ReadsEachFormAndWritesItBack)
{
    if (GetSystemCodePage() != 65001)
    {
        GTEST_SKIP() << "the expected texts are in UTF-8";
    }
    const ReadCase& c = GetParam();
    WriteBytes("in.xml", c.strBytes);
    std::string strText = "old";
    std::string strReport;
    uint32_t nFlags = ETEXTFILE_UTF16BE | 0x2; // a form left from an earlier file, and "changed"
    ASSERT_TRUE(ReadTextFile(PathOf("in.xml"), strText, strReport, nFlags));
    EXPECT_EQ(strText, c.strText);
    EXPECT_EQ(strReport, c.strReport);
    EXPECT_EQ(nFlags & ETEXTFILE_FORMS, c.nForm);
    EXPECT_TRUE(nFlags & 0x2) << "flags other than the form are kept";

    if (c.bRoundTrip)
    {
        ASSERT_TRUE(WriteTextFile(PathOf("out.xml"), strText, strReport, nFlags));
        EXPECT_EQ(ReadBytes("out.xml"), c.strBytes);
    }
}

const std::string s_declaredUtf8 = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a>caf\xC3\xA9</a>";
const std::string s_declaredLatin1 = "<?xml version='1.0' encoding='ISO-8859-1'?><a>caf\xE9</a>";

INSTANTIATE_TEST_SUITE_P(
    Forms, TextFileReadTest,
    ::testing::Values(
        ReadCase{"Utf8Declared", s_declaredUtf8, s_declaredUtf8, "utf-8 length 51 ", 0, true},
        ReadCase{"Utf8Bom", "\xEF\xBB\xBF<a>caf\xC3\xA9</a>", "<a>caf\xC3\xA9</a>",
                 "UTF-8 BOM + length 12 ", ETEXTFILE_UTF8BOM, true},
        // The mark wins over a declaration, on reading and on writing.
        ReadCase{"Utf8BomOverDeclared",
                 "\xEF\xBB\xBF<?xml version='1.0' encoding='ISO-8859-1'?><a>caf\xC3\xA9</a>",
                 "<?xml version='1.0' encoding='ISO-8859-1'?><a>caf\xC3\xA9</a>",
                 "UTF-8 BOM + length 55 ", ETEXTFILE_UTF8BOM, true},
        ReadCase{"Utf16LE", std::string("\xFF\xFE<\0a\0/\0>\0", 10), "<a/>",
                 "UTF-16LE BOM + length 4 to 4 bytes ", ETEXTFILE_UTF16LE, true},
        ReadCase{"Utf16BE", std::string("\xFE\xFF\0<\0a\0/\0>\0\xE9", 12), "<a/>\xC3\xA9",
                 "UTF-16BE BOM + length 5 endian swap to 6 bytes ", ETEXTFILE_UTF16BE, true},
        ReadCase{"Latin1Declared", s_declaredLatin1,
                 "<?xml version='1.0' encoding='ISO-8859-1'?><a>caf\xC3\xA9</a>",
                 "ISO-8859-1 length 54 to length 55 ", 0, true},
        ReadCase{"UndeclaredXml", "<a>caf\xC3\xA9</a>", "<a>caf\xC3\xA9</a>", "UTF-8 length 12 ", 0,
                 true},
        ReadCase{"DetectedUtf8", "caf\xC3\xA9", "caf\xC3\xA9",
                 "UTF-8 length 5 to length 5 (used UTF-8 detection) ", 0, true},
        ReadCase{"NotUtf8", "caf\xE9 au lait", "caf\xE9 au lait",
                 "ANSI length 12 (used UTF-8 detection) ", 0, true},
        ReadCase{"Nuls", std::string("<a>x\0y\0</a>", 11), "<a>xy</a>",
                 "UTF-8 length 11 (2 nulls removed) ", 0, false},
        ReadCase{"DeclaredAfterNuls",
                 std::string("<?xml version='1.0'\0 encoding='ISO-8859-1'?><a>caf\xE9</a>", 55),
                 "<?xml version='1.0' encoding='ISO-8859-1'?><a>caf\xC3\xA9</a>",
                 "ISO-8859-1 length 55 (1 nulls removed) to length 55 ", 0, false},
        ReadCase{"Utf16Nuls", std::string("\xFF\xFEx\0\0\0y\0", 8), "xy",
                 "UTF-16LE BOM + length 3 (1 nulls removed) to 2 bytes ", ETEXTFILE_UTF16LE, false},
        ReadCase{"Empty", "", "", "ANSI 0 length ", 0, true},
        ReadCase{"BomOnly", "\xFF\xFE", "", "UTF-16LE BOM + 0 length ", ETEXTFILE_UTF16LE, true},
        ReadCase{"UnknownDeclared", "<?xml encoding='x-klingon'?><a>\xE9</a>",
                 "<?xml encoding='x-klingon'?><a>\xE9</a>", "x-klingon length 36 ", 0, true},
        // Not converted: written back in UTF-7, the file would hide its own declaration.
        ReadCase{"Utf7Declared", "<?xml encoding='UTF-7'?><a b=\"+AOk-\"/>",
                 "<?xml encoding='UTF-7'?><a b=\"+AOk-\"/>", "UTF-7 length 38 to length 38 ", 0,
                 true},
        ReadCase{"Utf32Declared", "<?xml encoding='UTF-32'?><a/>", "",
                 "UTF-32 length 29 to length 0 ", 0, false}),
    [](const auto& testInfo) { return std::string(testInfo.param.pszLabel); });

TEST_F(TextFileFixture, WritingReportsLostCharacters)
{
    std::string strReport;
    uint32_t nFlags = 0;
    const std::string strText = "<?xml version='1.0' encoding='ISO-8859-1'?><a>5\xE2\x82\xAC</a>";
    ASSERT_TRUE(WriteTextFile(PathOf("lost.xml"), strText, strReport, nFlags));
    EXPECT_EQ(strReport, "ISO-8859-1 length 52 from length 54 (chars lost in conversion!) ");
    EXPECT_EQ(ReadBytes("lost.xml"), "<?xml version='1.0' encoding='ISO-8859-1'?><a>5?</a>");
}

TEST_F(TextFileFixture, WritingReplacesTheFileWholeAndKeepsItsPermissions)
{
    WriteBytes("settings.xml", "old content that is longer than the new one");
    ASSERT_EQ(::chmod(PathOf("settings.xml").c_str(), 0640), 0);
    std::string strReport;
    uint32_t nFlags = 0;
    ASSERT_TRUE(WriteTextFile(PathOf("settings.xml"), "<a/>", strReport, nFlags));
    EXPECT_EQ(strReport, "UTF-8 length 4 ");
    EXPECT_EQ(ReadBytes("settings.xml"), "<a/>");
    EXPECT_EQ(fs::status(PathOf("settings.xml")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

TEST_F(TextFileFixture, AFileIsNeverWrittenSoThatItReadsBackAsSomethingElse)
{
    // Read back, the 0 byte is gone and the text begins FE FF; written so, the file would read
    // as UTF-16 the next time. The write fails and the old file stays as it was.
    const std::string strBytes("\0\xFE\xFF<a/>", 7);
    WriteBytes("settings.xml", strBytes);
    std::string strText;
    std::string strReport;
    uint32_t nFlags = 0;
    ASSERT_TRUE(ReadTextFile(PathOf("settings.xml"), strText, strReport, nFlags));
    EXPECT_EQ(strText, "\xFE\xFF<a/>");
    EXPECT_FALSE(WriteTextFile(PathOf("settings.xml"), strText, strReport, nFlags));
    EXPECT_EQ(strReport, std::strerror(EILSEQ));
    EXPECT_EQ(ReadBytes("settings.xml"), strBytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()), 1)
        << "no temporary file is left behind";

    // Converted to a declared code page, the same holds.
    const std::string strLatin1 = "\xC3\xBE\xC3\xBF<?xml version='1.0' encoding='ISO-8859-1'?><a/>";
    EXPECT_FALSE(WriteTextFile(PathOf("latin1.xml"), strLatin1, strReport, nFlags));

    // A character the code page lacks becomes "?": here it would end the declaration early
    // ("?>"), and the file would read back as UTF-8.
    const std::string strHidden =
        "<?xml version=\"1\xEF\xBF\xBD>\" encoding=\"windows-1252\"?><a>caf\xC3\xA9</a>";
    EXPECT_FALSE(WriteTextFile(PathOf("hidden.xml"), strHidden, strReport, nFlags));
    EXPECT_EQ(strReport, std::strerror(EILSEQ));
    EXPECT_FALSE(fs::exists(PathOf("hidden.xml")));
    // ... or begin one ("<?").
    const std::string strBegun =
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>1 <\xEF\xBF\xBD 2</a>";
    EXPECT_FALSE(WriteTextFile(PathOf("begun.xml"), strBegun, strReport, nFlags));
    // Elsewhere a lost character is only reported.
    const std::string strLost =
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\xEF\xBF\xBD</a>";
    EXPECT_TRUE(WriteTextFile(PathOf("lost.xml"), strLost, strReport, nFlags));

    // With a mark, or in the middle of a file, such bytes are only text.
    nFlags = ETEXTFILE_UTF8BOM;
    EXPECT_TRUE(WriteTextFile(PathOf("marked.xml"), strText, strReport, nFlags));
    nFlags = ETEXTFILE_APPEND;
    WriteBytes("log.txt", "one ");
    EXPECT_TRUE(WriteTextFile(PathOf("log.txt"), strText, strReport, nFlags));
}

TEST_F(TextFileFixture, AppendingWritesNoSecondMark)
{
    std::string strReport;
    uint32_t nFlags = ETEXTFILE_UTF8BOM;
    ASSERT_TRUE(WriteTextFile(PathOf("log.txt"), "one ", strReport, nFlags));
    nFlags |= ETEXTFILE_APPEND;
    ASSERT_TRUE(WriteTextFile(PathOf("log.txt"), "two", strReport, nFlags));
    EXPECT_EQ(ReadBytes("log.txt"), "\xEF\xBB\xBFone two");
}

TEST_F(TextFileFixture, FailuresReportTheSystemMessage)
{
    std::string strText = "x";
    std::string strReport;
    uint32_t nFlags = 0;
    EXPECT_FALSE(ReadTextFile(PathOf("missing.xml"), strText, strReport, nFlags));
    EXPECT_EQ(strReport, "No such file or directory");
    EXPECT_EQ(strText, "");
    EXPECT_FALSE(ReadTextFile(m_folder.string(), strText, strReport, nFlags));
    EXPECT_EQ(strReport, "Is a directory");
    EXPECT_FALSE(WriteTextFile(PathOf("no/such/folder.xml"), "<a/>", strReport, nFlags));
    EXPECT_EQ(strReport, "No such file or directory");
}

TEST_F(TextFileFixture, DocumentLoadsEditsAndSavesTheSettingsFile)
{
    WriteBytes("settings.xml", "\xFF\xFE" + std::string("<\0s\0e\0t\0t\0i\0n\0g\0s\0/\0>\0", 22));
    CXmlDocument document;
    ASSERT_TRUE(document.Load(PathOf("settings.xml")));
    EXPECT_EQ(document.GetResult(), "UTF-16LE BOM + length 11 to 11 bytes ");
    ASSERT_TRUE(document.FindElement("settings"));
    ASSERT_TRUE(document.SetAttribute("language", 7));
    ASSERT_TRUE(document.Save(PathOf("settings.xml")));
    EXPECT_EQ(document.GetResult(), "UTF-16LE BOM + length 24 from byte length 24 ");
    const std::string strExpected = "<settings language=\"7\"/>";
    std::string strUtf16 = "\xFF\xFE";
    for (char c : strExpected)
    {
        strUtf16 += c;
        strUtf16 += '\0';
    }
    EXPECT_EQ(ReadBytes("settings.xml"), strUtf16);

    WriteBytes("broken.xml", "<settings><a></settings>");
    EXPECT_FALSE(document.Load(PathOf("broken.xml")));
    EXPECT_EQ(document.GetResult(),
              "UTF-8 length 24  End tag 'settings' at offset 14 does not match start tag 'a' at "
              "offset 10");
    EXPECT_FALSE(document.GetDocumentFlags() & EXMLDOC_UTF16LE) << "the new file's form counts";

    EXPECT_FALSE(document.Load(PathOf("missing.xml")));
    EXPECT_EQ(document.GetResult(), "No such file or directory");
    EXPECT_EQ(document.GetText(), "");
    EXPECT_FALSE(document.Save(PathOf("missing/settings.xml")));
    EXPECT_EQ(document.GetResult(), "No such file or directory");
}

} // namespace
