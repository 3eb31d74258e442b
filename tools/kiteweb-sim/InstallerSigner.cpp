/*
 * Signs an installer for the simulated service. CInstallerSigner::Sign builds the message with
 * CUpdateDownload::SignedMessage, and SignMessage signs it with an Ed25519 key read from PEM text.
 * Every failure yields an empty string.
 */
#include "tools/kiteweb-sim/InstallerSigner.h"

#include "dialogs/UpdateDownload.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace
{
// Deleter for unique_ptr, so each OpenSSL object is freed on every early return.
struct SOpenSslFree
{
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

std::string SignMessage(std::string_view strPrivateKeyPem, const std::string& strMessage)
{
    std::unique_ptr<BIO, SOpenSslFree> pBio(
        BIO_new_mem_buf(strPrivateKeyPem.data(), int(strPrivateKeyPem.size())));
    if (!pBio)
        return {};
    std::unique_ptr<EVP_PKEY, SOpenSslFree> pKey(
        PEM_read_bio_PrivateKey(pBio.get(), nullptr, nullptr, nullptr));
    if (!pKey || EVP_PKEY_get_id(pKey.get()) != EVP_PKEY_ED25519)
        return {};
    std::unique_ptr<EVP_MD_CTX, SOpenSslFree> pContext(EVP_MD_CTX_new());
    std::string strSignature(64, '\0');
    std::size_t nLength = strSignature.size();
    // Ed25519 is signed in one shot: no digest is named, and EVP_DigestSign takes the whole
    // message.
    if (!pContext ||
        EVP_DigestSignInit(pContext.get(), nullptr, nullptr, nullptr, pKey.get()) != 1 ||
        EVP_DigestSign(pContext.get(), reinterpret_cast<unsigned char*>(strSignature.data()),
                       &nLength, reinterpret_cast<const unsigned char*>(strMessage.data()),
                       strMessage.size()) != 1)
        return {};
    strSignature.resize(nLength);
    return strSignature;
}
} // namespace

std::string CInstallerSigner::Sign(std::string_view strPrivateKeyPem, std::string_view strVersion,
                                   std::string_view installer)
{
    std::string strSignature =
        SignMessage(strPrivateKeyPem, CUpdateDownload::SignedMessage(strVersion, installer));
    // Clears errors OpenSSL may have queued, for example from PEM text that holds no key, so they
    // are not left behind for later OpenSSL calls on this thread.
    ERR_clear_error();
    return strSignature;
}
