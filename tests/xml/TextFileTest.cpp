/*
 * Tests reading and writing text files through ReadTextFile and WriteTextFile, and loading and
 * saving through CXmlDocument, against exact bytes, texts, report strings and flag bits. A fixture
 * gives every test a fresh folder of its own, and helpers write and read raw bytes there. The
 * parameterized read cases first write the raw bytes and read them back. They then compare the
 * text, the report and the form bits, and write the text back where the bytes can be reproduced.
 * The write-back cases check that a write which would read back differently fails with EILSEQ and
 * leaves the folder as it was. The remaining tests cover lost characters, permissions, appending,
 * system error messages and document round trips.
 */
#include "xml/TextFile.h"
#include "framework/CaseName.h"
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
    // Builds a folder name that is unique per process and per test, then clears anything already
    // at that path before creating it, so no test sees another's files.
    void SetUp() override
    {
        const auto* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string strName = std::string(pInfo->test_suite_name()) + "_" + pInfo->name();
        // Parameterized suite and test names contain "/", which would add directory levels. For
        // example "Forms/TextFileReadTest_ReadsEachFormAndWritesItBack/Utf8Bom" becomes one name
        // with "_" in place of each "/".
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
    // Removing the whole folder also removes any temporary file a failed write might leave.
    void TearDown() override { fs::remove_all(m_folder); }

    std::string PathOf(const std::string& strName) const { return (m_folder / strName).string(); }

    // Binary mode keeps NUL bytes and line ends exactly as given. The unnamed stream is flushed
    // and closed at the end of the statement, so the file is complete before the next call.
    void WriteBytes(const std::string& strName, const std::string& strBytes) const
    {
        std::ofstream(PathOf(strName), std::ios::binary) << strBytes;
    }

    std::string ReadBytes(const std::string& strName) const
    {
        std::ifstream file(PathOf(strName), std::ios::binary);
        // The stream-buffer iterator copies every byte, NULs included. A missing file gives an
        // empty string.
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    fs::path m_folder;
};

// One reading scenario: strBytes is the file content, strText the expected text, strReport the
// expected report, and nForm the expected bits under ETEXTFILE_FORMS.
struct ReadCase
{
    const char* pszLabel;
    std::string strBytes;
    std::string strText;
    std::string strReport;
    uint32_t nForm;
    bool bRoundTrip; // writing the text back gives the same bytes
};

// Google Test calls this to name a parameter in failure messages, so a failing case shows its
// label instead of raw bytes.
void PrintTo(const ReadCase& c, std::ostream* pStream)
{
    *pStream << CaseName(c.pszLabel);
}

class TextFileReadTest : public TextFileFixture, public ::testing::WithParamInterface<ReadCase>
{
};

TEST_P(TextFileReadTest, ReadsEachFormAndWritesItBack)
{
    // The expected texts hold UTF-8 sequences, so the test only runs where the system code page is
    // 65001.
    if (GetSystemCodePage() != 65001)
    {
        GTEST_SKIP() << "the expected texts are in UTF-8";
    }
    const ReadCase& c = GetParam();
    WriteBytes("in.xml", c.strBytes);
    // A non-empty start value shows that reading replaces the text rather than appending to it.
    std::string strText = "old";
    std::string strReport;
    // A stale form plus another bit checks two rules: the read overwrites the form bits with the
    // file's own form, and it leaves every bit outside ETEXTFILE_FORMS alone.
    uint32_t nFlags = ETEXTFILE_UTF16BE | 0x2; // a form left from an earlier file, and "changed"
    ASSERT_TRUE(ReadTextFile(PathOf("in.xml"), strText, strReport, nFlags));
    EXPECT_EQ(strText, c.strText);
    EXPECT_EQ(strReport, c.strReport);
    EXPECT_EQ(nFlags & ETEXTFILE_FORMS, c.nForm);
    EXPECT_TRUE(nFlags & 0x2) << "flags other than the form are kept";

    // Only cases marked bRoundTrip are written back. Removed NULs, or a UTF-16 file without a mark
    // that comes back as UTF-8, cannot reproduce the input bytes.
    if (c.bRoundTrip)
    {
        ASSERT_TRUE(WriteTextFile(PathOf("out.xml"), strText, strReport, nFlags));
        EXPECT_EQ(ReadBytes("out.xml"), c.strBytes);
    }
}

// The text (ASCII and Latin-1 letters) in 16- or 32-bit units of the given byte order.
std::string Widen(std::string_view strLatin1, size_t nUnitSize, bool bBigEndian)
{
    // Each character fills the low byte of a zeroed unit. For example 'a' with size 2 gives "a\0"
    // little-endian and "\0a" big-endian. A byte such as E9 becomes the unit 00E9 or 000000E9.
    std::string strOut;
    for (char c : strLatin1)
    {
        std::string strUnit(nUnitSize, '\0');
        strUnit[bBigEndian ? nUnitSize - 1 : 0] = c;
        strOut += strUnit;
    }
    return strOut;
}

// The UTF-16 declaration text in Latin-1, for Widen, next to the UTF-8 text that reading it is
// expected to produce.
const std::string s_declaredUtf16 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>caf\xE9</a>";
const std::string s_declaredUtf16InUtf8 =
    "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>caf\xC3\xA9</a>";
const std::string s_declaredUtf32 = "<?xml version=\"1.0\" encoding=\"utf-32\"?><a>caf\xE9</a>";

const std::string s_declaredUtf8 = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a>caf\xC3\xA9</a>";
const std::string s_declaredLatin1 = "<?xml version='1.0' encoding='ISO-8859-1'?><a>caf\xE9</a>";

// The reports give the form found, the byte or unit count read and, after "to", the size once
// converted. For example, Utf16BE holds five units after its mark, and é takes two UTF-8 bytes, so
// it reads as "length 5 endian swap to 6 bytes". Latin1Declared grows from 54 to 55 bytes for the
// same reason. The lambda names each instance after its label.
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
        // No converter: the bytes stay as they are and no conversion is claimed. (UTF-7 is left
        // out on purpose: written back in it, the file would hide its own declaration.)
        ReadCase{"Utf7Declared", "<?xml encoding='UTF-7'?><a b=\"+AOk-\xE9\"/>",
                 "<?xml encoding='UTF-7'?><a b=\"+AOk-\xE9\"/>", "UTF-7 length 39 ", 0, true},
        ReadCase{"NoConverterDeclared", "<?xml encoding='x-mac-greek'?><a>\xE9\xFF</a>",
                 "<?xml encoding='x-mac-greek'?><a>\xE9\xFF</a>", "x-mac-greek length 39 ", 0,
                 true},
        // Without a mark, UTF-16 and UTF-32 are known by how "<" and "<?" begin the file.
        ReadCase{"Utf16LENoMarkDeclared", Widen(s_declaredUtf16, 2, false), s_declaredUtf16InUtf8,
                 "UTF-16 length 50 to 51 bytes ", 0, true},
        ReadCase{"Utf16BENoMarkDeclared", Widen(s_declaredUtf16, 2, true), s_declaredUtf16InUtf8,
                 "UTF-16 length 50 endian swap to 51 bytes ", 0, false},
        ReadCase{"Utf16LENoMarkUndeclared", Widen("<a>caf\xE9</a>", 2, false), "<a>caf\xC3\xA9</a>",
                 "UTF-16LE length 11 to 12 bytes ", 0, false},
        ReadCase{"Utf16BENoMarkUndeclared", Widen("<?pi?><a>caf\xE9</a>", 2, true),
                 "<?pi?><a>caf\xC3\xA9</a>", "UTF-16BE length 17 endian swap to 18 bytes ", 0,
                 false},
        ReadCase{"Utf32LENoMarkDeclared", Widen(s_declaredUtf32, 4, false),
                 "<?xml version=\"1.0\" encoding=\"utf-32\"?><a>caf\xC3\xA9</a>",
                 "utf-32 length 50 to length 51 ", 0, true},
        ReadCase{"Utf32BENoMarkUndeclared", Widen("<a>caf\xE9</a>", 4, true), "<a>caf\xC3\xA9</a>",
                 "UTF-32BE length 11 to length 12 ", 0, false},
        ReadCase{"Utf32Declared", "<?xml encoding='UTF-32'?><a/>", "",
                 "UTF-32 length 29 to length 0 ", 0, false}),
    [](const auto& testInfo) { return std::string(testInfo.param.pszLabel); });

// Writing to a declared ISO-8859-1 keeps the write successful but reports the loss. The 54-byte
// text holds a three-byte euro sign, which the code page lacks and which is written as one "?",
// giving 52 bytes.
TEST_F(TextFileFixture, WritingReportsLostCharacters)
{
    std::string strReport;
    uint32_t nFlags = 0;
    const std::string strText = "<?xml version='1.0' encoding='ISO-8859-1'?><a>5\xE2\x82\xAC</a>";
    ASSERT_TRUE(WriteTextFile(PathOf("lost.xml"), strText, strReport, nFlags));
    EXPECT_EQ(strReport, "ISO-8859-1 length 52 from length 54 (chars lost in conversion!) ");
    EXPECT_EQ(ReadBytes("lost.xml"), "<?xml version='1.0' encoding='ISO-8859-1'?><a>5?</a>");
}

// Old content longer than the new text exposes any write that does not truncate. Mode 0640 set
// beforehand must survive the replacement, and exactly one entry in the folder means no temporary
// file remains.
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

// One write scenario: strOld is the existing file, empty for none, and bWritten is the expected
// return of WriteTextFile.
struct WriteBackCase
{
    const char* pszLabel;
    std::string strOld;  // the file before the write ("": none)
    std::string strText; // written
    uint32_t nFlags;
    bool bWritten;
};

void PrintTo(const WriteBackCase& c, std::ostream* pStream)
{
    *pStream << CaseName(c.pszLabel);
}

class TextFileWriteBackTest : public TextFileFixture,
                              public ::testing::WithParamInterface<WriteBackCase>
{
};

// A write fails (EILSEQ, the old file kept, no temporary file left) when the file would read
// back as something else; otherwise the bytes are only text.
TEST_P(TextFileWriteBackTest, AFileIsNeverWrittenSoThatItReadsBackAsSomethingElse)
{
    const WriteBackCase& c = GetParam();
    if (!c.strOld.empty())
    {
        // An empty strOld means no file is created, so the write has to make a new one.
        WriteBytes("settings.xml", c.strOld);
    }
    std::string strReport;
    uint32_t nFlags = c.nFlags;
    EXPECT_EQ(WriteTextFile(PathOf("settings.xml"), c.strText, strReport, nFlags), c.bWritten)
        << strReport;
    // A successful write is judged only by its return value here. The byte checks below apply only
    // to refused writes.
    if (c.bWritten)
    {
        return;
    }
    // A refused write reports the system message for EILSEQ, leaves the old file byte for byte,
    // and creates nothing when there was none.
    EXPECT_EQ(strReport, std::strerror(EILSEQ));
    EXPECT_EQ(fs::exists(PathOf("settings.xml")), !c.strOld.empty());
    if (!c.strOld.empty())
    {
        EXPECT_EQ(ReadBytes("settings.xml"), c.strOld);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()),
              c.strOld.empty() ? 0 : 1)
        << "no temporary file is left behind";
}

// Read back, the 0 byte is gone and the text begins FE FF; written so, the file would read as
// UTF-16 the next time.
const std::string s_beginsLikeAMark = "\xFE\xFF<a/>";

// Each case builds text whose written bytes would be taken for something else on the next read. In
// the second case, the UTF-8 characters C3 BE C3 BF become the bytes FE FF once converted to
// ISO-8859-1. EF BF BD is a character windows-1252 lacks, so it turns into "?" at the place each
// comment names. The last two show that the same leading bytes are accepted after a mark or when
// appended.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, TextFileWriteBackTest,
    ::testing::Values(
        WriteBackCase{"MarkBytesAtTheStart", std::string("\0\xFE\xFF<a/>", 7), s_beginsLikeAMark, 0,
                      false},
        // Converted to a declared code page, the same holds.
        WriteBackCase{"MarkBytesAfterConversion", "",
                      "\xC3\xBE\xC3\xBF<?xml version='1.0' encoding='ISO-8859-1'?><a/>", 0, false},
        // A character the code page lacks becomes "?": here it would end the declaration early
        // ("?>"), and the file would read back as UTF-8 ...
        WriteBackCase{
            "LostCharacterEndsTheDeclaration", "",
            "<?xml version=\"1\xEF\xBF\xBD>\" encoding=\"windows-1252\"?><a>caf\xC3\xA9</a>", 0,
            false},
        // ... or begin one ("<?").
        WriteBackCase{"LostCharacterBeginsMarkup", "old",
                      "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>1 <\xEF\xBF\xBD 2</a>",
                      0, false},
        // Elsewhere a lost character is only reported.
        WriteBackCase{"LostCharacterElsewhere", "",
                      "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\xEF\xBF\xBD</a>", 0,
                      true},
        // With a mark, or in the middle of a file, such bytes are only text.
        WriteBackCase{"MarkBytesAfterAMark", "", s_beginsLikeAMark, ETEXTFILE_UTF8BOM, true},
        WriteBackCase{"MarkBytesAppended", "one ", s_beginsLikeAMark, ETEXTFILE_APPEND, true}),
    [](const auto& testInfo) { return std::string(testInfo.param.pszLabel); });

// The flags keep ETEXTFILE_UTF8BOM from the first write, so only the first call writes EF BB BF,
// and the appended "two" follows "one " directly.
TEST_F(TextFileFixture, AppendingWritesNoSecondMark)
{
    std::string strReport;
    uint32_t nFlags = ETEXTFILE_UTF8BOM;
    ASSERT_TRUE(WriteTextFile(PathOf("log.txt"), "one ", strReport, nFlags));
    nFlags |= ETEXTFILE_APPEND;
    ASSERT_TRUE(WriteTextFile(PathOf("log.txt"), "two", strReport, nFlags));
    EXPECT_EQ(ReadBytes("log.txt"), "\xEF\xBB\xBFone two");
}

// A failed read empties the text it was given. Each failure puts the system's message for its
// error code into the report, whether the file is missing, the path is a directory, or the target
// folder does not exist.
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

// A document in UTF-16 or UTF-32 without a mark, declared or not, reads back as it was saved.
TEST_F(TextFileFixture, DocumentWithoutAMarkSurvivesSaving)
{
    if (GetSystemCodePage() != 65001)
    {
        GTEST_SKIP() << "the expected texts are in UTF-8";
    }
    const std::string strDeclared = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
    // Three unit-size and declaration pairs in two byte orders give six mark-less files: declared
    // UTF-16, undeclared UTF-16 and declared UTF-32.
    const std::pair<size_t, std::string> forms[] = {
        {2, strDeclared}, {2, ""}, {4, "<?xml version=\"1.0\" encoding=\"utf-32\"?>"}};
    for (const auto& [nUnitSize, strDeclaration] : forms)
    {
        for (bool bBigEndian : {false, true})
        {
            SCOPED_TRACE(std::to_string(nUnitSize) + (bBigEndian ? " BE " : " LE ") +
                         strDeclaration);
            // The document is written without a byte-order mark, so its form has to be found from
            // the leading units.
            WriteBytes("settings.xml", Widen(strDeclaration + "<settings name=\"caf\xE9\"/>",
                                             nUnitSize, bBigEndian));
            CXmlDocument document;
            ASSERT_TRUE(document.Load(PathOf("settings.xml"))) << document.GetResult();
            ASSERT_TRUE(document.FindElement("settings"));
            EXPECT_EQ(document.GetAttribute("name"), "caf\xC3\xA9");
            // Adding an attribute makes the save write new content rather than the loaded bytes.
            ASSERT_TRUE(document.SetAttribute("language", 7));
            ASSERT_TRUE(document.Save(PathOf("settings.xml"))) << document.GetResult();

            CXmlDocument again;
            ASSERT_TRUE(again.Load(PathOf("settings.xml"))) << again.GetResult();
            // Equal texts after reloading show that the save kept the form the load found, and
            // that the edit survived the conversion.
            EXPECT_EQ(again.GetText(), document.GetText());
            ASSERT_TRUE(again.FindElement("settings"));
            EXPECT_EQ(again.GetAttribute("name"), "caf\xC3\xA9");
            EXPECT_EQ(again.GetAttribute("language"), "7");
        }
    }
}

TEST_F(TextFileFixture, DocumentLoadsEditsAndSavesTheSettingsFile)
{
    // A UTF-16LE mark followed by 11 units, which is 22 bytes, of "<settings/>".
    WriteBytes("settings.xml", "\xFF\xFE" + std::string("<\0s\0e\0t\0t\0i\0n\0g\0s\0/\0>\0", 22));
    CXmlDocument document;
    ASSERT_TRUE(document.Load(PathOf("settings.xml")));
    EXPECT_EQ(document.GetResult(), "UTF-16LE BOM + length 11 to 11 bytes ");
    ASSERT_TRUE(document.FindElement("settings"));
    ASSERT_TRUE(document.SetAttribute("language", 7));
    ASSERT_TRUE(document.Save(PathOf("settings.xml")));
    // The edited text "<settings language=\"7\"/>" is 24 characters. Saved in the remembered
    // UTF-16LE form, it becomes 48 bytes plus the mark.
    EXPECT_EQ(document.GetResult(), "UTF-16LE BOM + length 24 from byte length 24 ");
    const std::string strExpected = "<settings language=\"7\"/>";
    // Builds the expected file: mark FF FE, then each ASCII character followed by a zero byte.
    std::string strUtf16 = "\xFF\xFE";
    for (char c : strExpected)
    {
        strUtf16 += c;
        strUtf16 += '\0';
    }
    EXPECT_EQ(ReadBytes("settings.xml"), strUtf16);

    WriteBytes("broken.xml", "<settings><a></settings>");
    EXPECT_FALSE(document.Load(PathOf("broken.xml")));
    // A parse error is appended to the read report, and the two are separated by an extra space.
    EXPECT_EQ(document.GetResult(),
              "UTF-8 length 24  End tag 'settings' at offset 14 does not match start tag 'a' at "
              "offset 10");
    // The flags follow the file loaded last, so the UTF-8 file clears the UTF-16LE form left from
    // the settings file.
    EXPECT_FALSE(document.GetDocumentFlags() & EXMLDOC_UTF16LE) << "the new file's form counts";

    // A failed load empties the document text, and a failed save reports the system message.
    EXPECT_FALSE(document.Load(PathOf("missing.xml")));
    EXPECT_EQ(document.GetResult(), "No such file or directory");
    EXPECT_EQ(document.GetText(), "");
    EXPECT_FALSE(document.Save(PathOf("missing/settings.xml")));
    EXPECT_EQ(document.GetResult(), "No such file or directory");
}

} // namespace
