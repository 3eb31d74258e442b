#pragma once

#include "TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <string>

// A self-signed certificate for 127.0.0.1 and its key, made with the openssl command in a
// temporary folder: cert.pem and key.pem.
class CTestCertificate
{
public:
    CTestCertificate()
    {
        const std::string strCommand =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
            " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
            GetKey() + "' -out '" + GetCertificate() + "' >/dev/null 2>&1";
        m_bValid =
            std::system(strCommand.c_str()) == 0 && std::filesystem::exists(GetCertificate());
    }

    bool IsValid() const { return m_bValid; }
    std::string GetCertificate() const { return m_folder.File("cert.pem"); }
    std::string GetKey() const { return m_folder.File("key.pem"); }

private:
    CTempFolder m_folder;
    bool m_bValid = false;
};
