#include "framework/PrivateMode.h"

#include "framework/TempFolder.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Another user than the one the test runs as, for entries the program must leave alone.
constexpr uid_t kOtherUser = 65534;

mode_t ModeOf(const std::string& strPath)
{
    struct stat status{};
    return lstat(strPath.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Only the user's own folders and regular files lose group's and others' permissions; a link
// is not followed, a FIFO is not waited on, another user's entry is left alone.
TEST(PrivateMode, OnlyTheUsersOwnFoldersAndFilesAreMadePrivate)
{
    struct CCase
    {
        const char* pszName;
        const char* pszKind; // folder, file, link (to a file 0644 outside), fifo, missing
        mode_t nMode;
        bool bOtherUser;
        bool bResult;
        mode_t nModeAfter; // of the entry, or of the link's target
    };
    const CCase cases[] = {
        {"an open folder", "folder", 0755, false, true, 0700},
        {"a folder open to the group", "folder", 0770, false, true, 0700},
        {"a private folder", "folder", 0700, false, true, 0700},
        {"a readable file", "file", 0644, false, true, 0600},
        {"a file everyone may write", "file", 0666, false, true, 0600},
        {"a private file", "file", 0600, false, true, 0600},
        {"a link to a readable file", "link", 0644, false, false, 0644},
        {"a FIFO", "fifo", 0644, false, false, 0644},
        {"another user's file", "file", 0644, true, false, 0644},
        {"another user's folder", "folder", 0755, true, false, 0755},
        {"nothing", "missing", 0, false, false, 0},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        CTempFolder temp;
        const std::string strKind = c.pszKind;
        const std::string strEntry = temp.Path() + "entry";
        const std::string strTarget = temp.Path() + "target";
        std::string strChecked = strEntry;
        if (strKind == "folder")
        {
            ASSERT_EQ(mkdir(strEntry.c_str(), 0700), 0);
        }
        else if (strKind == "file")
        {
            temp.Write("entry", "text");
        }
        else if (strKind == "fifo")
        {
            ASSERT_EQ(mkfifo(strEntry.c_str(), 0600), 0);
        }
        else if (strKind == "link")
        {
            temp.Write("target", "text");
            ASSERT_EQ(symlink(strTarget.c_str(), strEntry.c_str()), 0);
            strChecked = strTarget;
        }
        if (strKind != "missing")
        {
            ASSERT_EQ(chmod(strChecked.c_str(), c.nMode), 0);
        }
        if (c.bOtherUser)
        {
            if (geteuid() != 0)
                continue; // only the superuser can give a file away
            ASSERT_EQ(chown(strEntry.c_str(), kOtherUser, kOtherUser), 0);
        }
        EXPECT_EQ(MakePrivate(strEntry), c.bResult);
        EXPECT_EQ(ModeOf(strChecked), c.nModeAfter);

        // The same through the folder's descriptor.
        if (strKind != "missing")
        {
            ASSERT_EQ(chmod(strChecked.c_str(), c.nMode), 0);
        }
        const int nFolder = open(temp.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(nFolder, 0);
        EXPECT_EQ(MakePrivateAt(nFolder, "entry"), c.bResult);
        close(nFolder);
        EXPECT_EQ(ModeOf(strChecked), c.nModeAfter);
    }
}
} // namespace
