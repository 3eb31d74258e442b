#include "app/SettingsFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

class SettingsFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = std::filesystem::temp_directory_path() /
                ("kite_settings_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string Path() const { return (m_dir / "settings.xml").string(); }
    void Write(const std::string& strText) const
    {
        std::ofstream(Path(), std::ios::binary) << strText;
    }
    std::string Read() const
    {
        std::ifstream file(Path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    std::filesystem::path m_dir;
};

constexpr const char* kOneLine =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><settings language=\"1043\"/>";

TEST_F(SettingsFileTest, ReadsTheThreeSettings)
{
    Write("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<settings language=\"1043\" "
          "webserver=\"https://kite.example\" program=\"yes\"/>\r\n");
    const SSettings settings = CSettingsFile(Path()).Read();
    EXPECT_EQ(settings.strLanguage, "1043");
    EXPECT_EQ(settings.GetLanguageId(9), 1043);
    EXPECT_EQ(settings.strWebServer, "https://kite.example");
    EXPECT_TRUE(settings.IsProgrammerMode());
}

TEST_F(SettingsFileTest, ValuesAndTheirDefaults)
{
    struct SCase
    {
        const char* pszFile; // nullptr: no file
        int nLanguage;
        bool bProgrammer;
    };
    const SCase cases[] = {
        {nullptr, 9, false},
        {"<settings", 9, false},                           // not well formed
        {"<other language=\"1031\"/>", 9, false},          // no settings element
        {"<settings language=\"\"/>", 9, false},           // empty: the default
        {"<settings language=\"German\"/>", 0, false},     // no digits: no language
        {"<settings language=\"1031abc\"/>", 1031, false}, // leading digits count
        {"<settings program=\"Yes\"/>", 9, false},         // case-sensitive
        {"<settings program=\"yes \"/>", 9, false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.pszFile ? c.pszFile : "(none)");
        std::filesystem::remove(Path());
        if (c.pszFile)
            Write(c.pszFile);
        const SSettings settings = CSettingsFile(Path()).Read();
        EXPECT_EQ(settings.GetLanguageId(9), c.nLanguage);
        EXPECT_EQ(settings.IsProgrammerMode(), c.bProgrammer);
        EXPECT_EQ(settings.strWebServer, "");
    }
}

TEST_F(SettingsFileTest, WritingWithoutAFileCreatesTheOneLineDocument)
{
    EXPECT_TRUE(CSettingsFile(Path()).WriteLanguage(1043));
    EXPECT_EQ(Read(), kOneLine);
    EXPECT_EQ(CSettingsFile(Path()).Read().GetLanguageId(9), 1043);
}

// The settings file is the user's alone: made 0600 whatever the umask, and one an earlier build
// left readable to everyone is made private at start; a link in its place is not followed.
TEST_F(SettingsFileTest, TheFileIsPrivate)
{
    namespace fs = std::filesystem;
    const fs::perms open644 = fs::perms::owner_read | fs::perms::owner_write |
                              fs::perms::group_read | fs::perms::others_read;
    const fs::perms private600 = fs::perms::owner_read | fs::perms::owner_write;
    const CSettingsFile settings(Path());

    const mode_t nOldMask = umask(022);
    const bool bWritten = settings.WriteLanguage(7);
    umask(nOldMask);
    ASSERT_TRUE(bWritten);
    EXPECT_EQ(fs::status(Path()).permissions(), private600) << "made anew";

    fs::permissions(Path(), open644);
    settings.MakePrivate();
    EXPECT_EQ(fs::status(Path()).permissions(), private600) << "left by an earlier build";

    const std::string strTarget = (m_dir / "elsewhere.xml").string();
    fs::rename(Path(), strTarget);
    fs::permissions(strTarget, open644);
    fs::create_symlink(strTarget, Path());
    settings.MakePrivate();
    EXPECT_EQ(fs::status(strTarget).permissions(), open644) << "a link is not followed";
}

TEST_F(SettingsFileTest, WritingKeepsTheOtherAttributes)
{
    Write(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><settings webserver=\"https://kite.example\"/>");
    EXPECT_TRUE(CSettingsFile(Path()).WriteLanguage(1036));
    const SSettings settings = CSettingsFile(Path()).Read();
    EXPECT_EQ(settings.strWebServer, "https://kite.example");
    EXPECT_EQ(settings.strLanguage, "1036");

    // An existing language is replaced, not repeated.
    EXPECT_TRUE(CSettingsFile(Path()).WriteLanguage(9));
    const std::string strText = Read();
    EXPECT_EQ(strText.find("language="), strText.rfind("language="));
    EXPECT_EQ(CSettingsFile(Path()).Read().strLanguage, "9");
}

// A file that exists but does not load is kept beside the new one (an older kept file is
// replaced), and the new one is plain UTF-8 whatever the old file's form was.
TEST_F(SettingsFileTest, AFileThatCannotBeLoadedIsKeptAndReplaced)
{
    const std::string strUnreadable = Path() + ".unreadable";
    struct SCase
    {
        const char* pszName;
        std::string strFile;
    };
    const SCase cases[] = {
        {"not ended", "<settings webserver=\"https://kite.example\""},
        {"UTF-16 not well formed", std::string("\xFF\xFE<\0s\0e\0t\0", 10)},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        std::filesystem::remove(Path());
        Write(c.strFile);
        std::string strNote;
        EXPECT_TRUE(CSettingsFile(Path()).WriteLanguage(1043, &strNote));
        EXPECT_EQ(Read(), kOneLine);
        std::ifstream kept(strUnreadable, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), c.strFile);
        EXPECT_NE(strNote.find("settings.xml.unreadable"), std::string::npos) << strNote;
    }

    // A file that loads leaves no note, and a missing file is simply created.
    std::string strNote;
    EXPECT_TRUE(CSettingsFile(Path()).WriteLanguage(1031, &strNote));
    EXPECT_EQ(strNote, "");
    std::filesystem::remove(Path());
    EXPECT_TRUE(CSettingsFile(Path()).WriteLanguage(1031, &strNote));
    EXPECT_EQ(strNote, "");
}

// A settings file that cannot be read at all (here a folder in its place) is kept the same
// way, replacing an older kept file.
TEST_F(SettingsFileTest, AFileThatCannotBeReadIsKept)
{
    std::ofstream(Path() + ".unreadable") << "older";
    std::filesystem::create_directory(Path());
    std::ofstream(Path() + "/inside") << "x";
    std::string strNote;
    EXPECT_TRUE(CSettingsFile(Path()).WriteLanguage(1043, &strNote));
    EXPECT_TRUE(std::filesystem::exists(Path() + ".unreadable/inside"));
    EXPECT_EQ(Read(), kOneLine);
    EXPECT_NE(strNote, "");
}

TEST_F(SettingsFileTest, ADocumentWithoutSettingsIsLeftAlone)
{
    const std::string strText = "<?xml version=\"1.0\"?><config language=\"1031\"/>";
    Write(strText);
    EXPECT_FALSE(CSettingsFile(Path()).WriteLanguage(1043));
    EXPECT_EQ(Read(), strText);
}

TEST_F(SettingsFileTest, AFolderThatCannotBeWrittenReportsFailure)
{
    const CSettingsFile file((m_dir / "missing" / "settings.xml").string());
    EXPECT_FALSE(file.WriteLanguage(1043));
}

TEST_F(SettingsFileTest, StoringTheLanguageNeverBreaksAFileThatReadWell)
{
    // Storing the language gives a file that reads again with the other settings kept; a "/"
    // at the end of an unquoted value must not be taken for the end of the element.
    struct SCase
    {
        const char* pszFile;
        bool bReads;
    };
    const SCase cases[] = {
        {"<settings program=yes webserver=https://kite.example/></settings>", true},
        {"<settings webserver=https://kite.example program=yes />", true},
        {"<settings webserver='https://kite.example' program/>", true},
        {"<settings webserver=\"https://kite.example\" language=x\"/></settings>", true},
        {"<settings webserver=\"https://kite.example\" language=x\"/>", false}, // not ended
        {"<?xml version=\"1.0\" encoding=\"utf-7\"?><settings webserver=\"https://kite.example\"/>",
         true},
        // 0x81 is no character in windows-1252: it is written back as "?", inside the declaration.
        {"<?xml version=\"1.0\" x\x81 encoding=\"windows-1252\"?>"
         "<settings webserver=\"https://caf\xE9.example\"/>",
         true},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.pszFile);
        Write(c.pszFile);
        const SSettings before = CSettingsFile(Path()).Read();
        EXPECT_EQ(before.strWebServer.empty(), !c.bReads);
        ASSERT_TRUE(CSettingsFile(Path()).WriteLanguage(1043));
        const SSettings after = CSettingsFile(Path()).Read();
        EXPECT_EQ(after.GetLanguageId(0), 1043) << Read();
        EXPECT_EQ(after.strWebServer, before.strWebServer);
        EXPECT_EQ(after.strProgram, before.strProgram);
    }
}

} // namespace
