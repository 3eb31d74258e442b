/*
 * Makes a uniquely named folder with mkdtemp under the system temporary folder and deletes it,
 * with everything in it, when the object is destroyed; File joins a name onto it.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// A fresh folder below the system's temporary folder, removed with its content at the end.
class CTempFolder
{
public:
    CTempFolder()
    {
        std::string strTemplate = (std::filesystem::temp_directory_path() / "kite-comms-XXXXXX");
        // On failure m_path stays empty, so the destructor removes nothing.
        if (mkdtemp(strTemplate.data()) != nullptr)
            m_path = strTemplate;
    }
    ~CTempFolder()
    {
        std::error_code error;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, error);
    }
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const std::string& strName) const { return (m_path / strName).string(); }

private:
    std::filesystem::path m_path;
};
