#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

// A fresh folder below the system's temporary folder, removed with everything in it at the end
// of the test. Path() ends with '/'.
class CTempFolder
{
public:
    CTempFolder()
    {
        std::string strTemplate = (std::filesystem::temp_directory_path() / "kite-test-XXXXXX");
        if (mkdtemp(strTemplate.data()))
            m_strPath = strTemplate + "/";
    }
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;
    ~CTempFolder()
    {
        if (m_strPath.empty())
            return;
        std::error_code error;
        // Give back write access first, for tests that take it away.
        std::filesystem::permissions(m_strPath, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
        std::filesystem::remove_all(m_strPath, error);
    }

    const std::string& Path() const { return m_strPath; }

    // Writes strContent to the file at the relative path, creating the folders on the way.
    std::string Write(const std::string& strRelative, const std::string& strContent) const
    {
        const std::filesystem::path path = m_strPath + strRelative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << strContent;
        return path.string();
    }

    std::string Read(const std::string& strRelative) const
    {
        std::ifstream file(m_strPath + strRelative, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

private:
    std::string m_strPath;
};
