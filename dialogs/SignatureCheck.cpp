#include "dialogs/SignatureCheck.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace
{

struct SBioFree
{
    void operator()(BIO* pBio) const { BIO_free(pBio); }
};
struct SKeyFree
{
    void operator()(EVP_PKEY* pKey) const { EVP_PKEY_free(pKey); }
};
struct SContextFree
{
    void operator()(EVP_MD_CTX* pContext) const { EVP_MD_CTX_free(pContext); }
};

std::unique_ptr<EVP_PKEY, SKeyFree> ReadPublicKey(std::string_view strPem)
{
    std::unique_ptr<BIO, SBioFree> pBio(BIO_new_mem_buf(strPem.data(), int(strPem.size())));
    if (!pBio)
        return nullptr;
    std::unique_ptr<EVP_PKEY, SKeyFree> pKey(
        PEM_read_bio_PUBKEY(pBio.get(), nullptr, nullptr, nullptr));
    if (!pKey || EVP_PKEY_get_id(pKey.get()) != EVP_PKEY_ED25519)
        return nullptr;
    return pKey;
}

// The check itself; failures leave OpenSSL's error queue of this thread filled.
ESignatureResult VerifyWithKey(std::string_view data, std::string_view signature,
                               std::string_view strPublicKeyPem)
{
    if (strPublicKeyPem.empty())
        return ESIG_NO_KEY;
    const auto pKey = ReadPublicKey(strPublicKeyPem);
    if (!pKey)
        return ESIG_BAD_KEY;
    if (signature.size() != CSignatureCheck::kSignatureSize)
        return ESIG_BAD_SIGNATURE;
    std::unique_ptr<EVP_MD_CTX, SContextFree> pContext(EVP_MD_CTX_new());
    // Ed25519 signs the message itself, so there is no digest to choose.
    if (!pContext ||
        EVP_DigestVerifyInit(pContext.get(), nullptr, nullptr, nullptr, pKey.get()) != 1)
        return ESIG_BAD_KEY;
    const int nVerified = EVP_DigestVerify(
        pContext.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
        reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return nVerified == 1 ? ESIG_VALID : ESIG_MISMATCH;
}

} // namespace

ESignatureResult CSignatureCheck::Verify(std::string_view data, std::string_view signature,
                                         std::string_view strPublicKeyPem)
{
    const ESignatureResult eResult = VerifyWithKey(data, signature, strPublicKeyPem);
    // The TLS code of the transfers shares this thread's error queue: leave it empty.
    ERR_clear_error();
    return eResult;
}
