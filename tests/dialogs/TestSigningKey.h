#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>
#include <string_view>

// A fresh Ed25519 key pair for one test: signs like the vendor's release process and gives the
// public half in PEM, as the program gets it at build time.
class CTestSigningKey
{
public:
    CTestSigningKey() : m_pKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
    ~CTestSigningKey() { EVP_PKEY_free(m_pKey); }
    CTestSigningKey(const CTestSigningKey&) = delete;
    CTestSigningKey& operator=(const CTestSigningKey&) = delete;

    bool IsValid() const { return m_pKey != nullptr; }

    std::string GetPublicKeyPem() const
    {
        BIO* pBio = BIO_new(BIO_s_mem());
        std::string strPem;
        if (pBio != nullptr && PEM_write_bio_PUBKEY(pBio, m_pKey) == 1)
        {
            char* pData = nullptr;
            const long nLength = BIO_get_mem_data(pBio, &pData);
            strPem.assign(pData, std::size_t(nLength));
        }
        BIO_free(pBio);
        return strPem;
    }

    // The private half in PEM, as the release process (or the simulated service) holds it.
    std::string GetPrivateKeyPem() const
    {
        BIO* pBio = BIO_new(BIO_s_mem());
        std::string strPem;
        if (pBio != nullptr &&
            PEM_write_bio_PrivateKey(pBio, m_pKey, nullptr, nullptr, 0, nullptr, nullptr) == 1)
        {
            char* pData = nullptr;
            const long nLength = BIO_get_mem_data(pBio, &pData);
            strPem.assign(pData, std::size_t(nLength));
        }
        BIO_free(pBio);
        return strPem;
    }

    // The detached signature: 64 raw bytes.
    std::string Sign(std::string_view data) const
    {
        std::string strSignature(64, '\0');
        std::size_t nLength = strSignature.size();
        EVP_MD_CTX* pContext = EVP_MD_CTX_new();
        const bool bSigned =
            pContext != nullptr &&
            EVP_DigestSignInit(pContext, nullptr, nullptr, nullptr, m_pKey) == 1 &&
            EVP_DigestSign(pContext, reinterpret_cast<unsigned char*>(strSignature.data()),
                           &nLength, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size()) == 1;
        EVP_MD_CTX_free(pContext);
        return bSigned ? strSignature : std::string();
    }

private:
    EVP_PKEY* m_pKey;
};

// File descriptor a test leaves open across the installer's start, to see that it is closed.
constexpr int kLeakedDescriptor = 200;

// Where a started test installer writes its report: a script started through its descriptor
// sees itself as /dev/fd/N, so it cannot write beside itself.
constexpr const char* kInstallerReportVariable = "KITE_TEST_INSTALLER_REPORT";

// A test installer: a shell script that writes its argument count and whether descriptor 200
// was open ("0 closed" for a clean start) into the file named by $KITE_TEST_INSTALLER_REPORT,
// and ends, padded with a comment to nSize bytes (an installer must be longer than 1,000,000).
inline std::string MakeTestInstaller(std::size_t nSize = 1000001, std::string_view strMark = "")
{
    std::string strScript = "#!/bin/sh\nif [ -e /proc/$$/fd/200 ]; then s=open; else s=closed; fi\n"
                            "echo \"$# $s" +
                            std::string(strMark) +
                            "\" > \"$KITE_TEST_INSTALLER_REPORT\"\nexit 0\n#";
    if (strScript.size() < nSize)
        strScript.append(nSize - strScript.size(), 'x');
    return strScript;
}
