#pragma once

#include "dialogs/SignatureCheck.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

// Where the update download comes from, where it goes and whom it must be signed by.
struct SUpdateSetup
{
    std::string strBaseUrl;    // the web service's built-in default base address, no "/" at the end
    std::string strDataFolder; // the data folder, ending with "/"
    std::string strPublicKeyPem; // the key the installer's signature must verify with
};

// The update download without its window: the addresses, the progress rule, the files in the
// data folder, the signature check and the start of the installer. The download dialog owns one
// and uses it on its own thread only.
class CUpdateDownload
{
public:
    static constexpr const char* kInstallerName = "KiteManager_Setup.exe";
    static constexpr const char* kSignatureSuffix = ".sig";
    static constexpr const char* kRejectedName = "Fail.html";
    static constexpr const char* kServiceFolder = "/kitemanager/";
    // A reply must be longer than this to be taken for an installer.
    static constexpr std::size_t kMinInstallerSize = 1000000;
    static constexpr int kProgressUpper = 100;

    // What SaveReply did with a reply.
    enum ESaveResult : int
    {
        ESAVE_NOTHING,   // the reply was empty
        ESAVE_INSTALLER, // saved as the installer (not yet checked)
        ESAVE_REJECTED,  // too short for an installer: saved as "Fail.html"
        ESAVE_FAILED,    // the file could not be written
    };

    explicit CUpdateDownload(SUpdateSetup setup);

    // The program's own setup: strDefaultBaseUrl (the web service's built-in default base
    // address, never the settings file's), the data folder of g_pPackage and the public key
    // built in.
    static SUpdateSetup GetProgramSetup(const std::string& strDefaultBaseUrl);
    virtual ~CUpdateDownload() = default;

    // The base address, "/kitemanager/" and "KiteManager_Setup.exe"; the signature's address
    // adds ".sig".
    std::string GetInstallerUrl() const;
    std::string GetSignatureUrl() const;
    std::string GetInstallerPath() const;
    std::string GetRejectedPath() const;

    // The bar position for nReceived of nTotal bytes when the bar must move there, or -1 when
    // it stays: it never moves back, never past the upper end, and stays while the total is
    // unknown (0).
    int Advance(std::uint32_t nReceived, std::uint32_t nTotal);
    // A new download starts the bar from 0 again.
    void ResetProgress() { m_nLastPosition = 0; }
    int GetLastPosition() const { return m_nLastPosition; }

    // Writes a finished download whole into the data folder: more than 1,000,000 bytes as the
    // installer, fewer as "Fail.html", replacing an earlier file of that name.
    ESaveResult SaveReply(std::string_view reply) const;

    // Checks the saved installer against its detached signature and the built-in key.
    ESignatureResult VerifyInstaller(std::string_view signature) const;
    // Removes a saved installer that must not be run.
    void DiscardInstaller() const;
    // Makes the saved installer executable by its owner and starts it with no arguments and no
    // shell; the installer gets none of this program's open files. Its process id, or -1.
    pid_t StartInstaller() const;

private:
    SUpdateSetup m_setup;
    int m_nLastPosition = 0; // the highest bar position shown so far
};
