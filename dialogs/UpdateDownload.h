#pragma once

#include "dialogs/SignatureCheck.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// Where the update download comes from, where it goes, whom it must be signed by and which
// version it brings.
struct SUpdateSetup
{
    std::string strBaseUrl;    // the web service's built-in default base address, no "/" at the end
    std::string strDataFolder; // the data folder, ending with "/"
    std::string strPublicKeyPem;     // the key the installer's signature must verify with
    std::string strAnnouncedVersion; // the version the web service announced
    std::string strRunningVersion;   // this program's version
};

// The update download without its window: the addresses, the progress rule, the rejected reply
// in the data folder, the signature check and the start of the installer. The download dialog
// owns one and uses it on its own thread only.
//
// The installer stays in memory from its download to its start: it is checked there, then
// written into a folder only its owner can enter and started through the descriptor it was
// written with, so the bytes that were checked are the bytes that run, whatever happens to the
// file's path meanwhile.
//
// The signature covers the message kSignedContext + announced version + "\n" + installer bytes
// (see dialogs/README.md), so a signed installer cannot be served as another version; and only
// a version newer than the running one is accepted, so an older signed installer cannot roll
// the program back.
class CUpdateDownload
{
public:
    static constexpr const char* kInstallerName = "KiteManager_Setup.exe";
    static constexpr const char* kSignatureSuffix = ".sig";
    static constexpr const char* kRejectedName = "Fail.html";
    static constexpr const char* kServiceFolder = "/kitemanager/";
    // The data folder's subfolder the installer is started from; its owner's only (0700).
    static constexpr const char* kPrivateFolder = "Update/";
    static constexpr const char* kSignedContext = "KITE Manager update installer\n";
    // A reply must be longer than this to be taken for an installer.
    static constexpr std::size_t kMinInstallerSize = 1000000;
    // The installer is held in memory to be checked, so its size is capped: today's installer
    // is a few megabytes, and this leaves ample room for growth while a service that sends
    // without end cannot exhaust the memory.
    static constexpr std::size_t kMaxInstallerSize = std::size_t(64) << 20;
    // An Ed25519 signature is 64 bytes; anything much longer is no signature.
    static constexpr std::size_t kMaxSignatureSize = 4096;
    // A download that moves no byte for this long fails: long enough for a slow link or a
    // busy mirror, short enough that a wedged proxy does not leave the owner waiting for ever
    // (Quit is always there too).
    static constexpr std::chrono::milliseconds kStallTimeout = std::chrono::seconds(30);
    static constexpr int kProgressUpper = 100;

    // What SaveReply did with a reply.
    enum ESaveResult : int
    {
        ESAVE_NOTHING,   // the reply was empty
        ESAVE_INSTALLER, // long enough for an installer: kept in memory to be checked
        ESAVE_REJECTED,  // too short for an installer: saved as "Fail.html"
        ESAVE_FAILED,    // "Fail.html" could not be written
    };

    explicit CUpdateDownload(SUpdateSetup setup);

    // The program's own setup: strDefaultBaseUrl (the web service's built-in default base
    // address, never the settings file's), the data folder and version of g_pPackage, the
    // public key built in and the version the service announced.
    static SUpdateSetup GetProgramSetup(const std::string& strDefaultBaseUrl,
                                        const std::string& strAnnouncedVersion);
    virtual ~CUpdateDownload() = default;

    const SUpdateSetup& GetSetup() const { return m_setup; }

    // The base address, "/kitemanager/" and "KiteManager_Setup.exe"; the signature's address
    // adds ".sig".
    std::string GetInstallerUrl() const;
    std::string GetSignatureUrl() const;
    // Where a verified installer is written to be started: "<data folder>Update/" and its name.
    std::string GetInstallerPath() const;
    std::string GetRejectedPath() const;

    // The bar position for nReceived of nTotal bytes when the bar must move there, or -1 when
    // it stays: it never moves back, never past the upper end, and stays while the total is
    // unknown (0).
    int Advance(std::uint32_t nReceived, std::uint32_t nTotal);
    // A new download starts the bar from 0 again.
    void ResetProgress() { m_nLastPosition = 0; }
    int GetLastPosition() const { return m_nLastPosition; }

    // Sorts a finished download: more than 1,000,000 bytes is an installer, left to the caller
    // to check; fewer are written whole to "Fail.html", replacing an earlier file.
    ESaveResult SaveReply(std::string_view reply) const;

    // The message an installer's signature covers.
    static std::string SignedMessage(std::string_view strVersion, std::string_view installer);

    // Checks the installer's bytes: the announced version must be newer than the running one
    // (IsNewerVersion, else ESIG_NOT_NEWER), and the signature must cover the signed message
    // with the built-in key.
    ESignatureResult CheckInstaller(std::string_view installer, std::string_view signature) const;
    // One line for the daily log saying why an installer was refused.
    std::string DescribeRefusal(ESignatureResult eResult) const;

    // Writes the installer's bytes into the private folder, executable by its owner only, and
    // starts them through the descriptor they were written with: no arguments, no shell, none
    // of this program's open files, every signal at its default. Its process id, or -1 (errno
    // set) when it could not be written or started.
    pid_t StartInstaller(std::string_view installer) const;

protected:
    // Called between writing the installer and starting it. Tests replace the file here.
    virtual void OnInstallerWritten(const std::string& /*strPath*/) const {}

private:
    SUpdateSetup m_setup;
    int m_nLastPosition = 0; // the highest bar position shown so far
};
