#include "dialogs/SignatureCheck.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <dlfcn.h>

#include <memory>
#include <optional>

namespace
{

// The library's soname: the one the headers above describe.
constexpr const char* kCryptoLibrary = "libcrypto.so.3";

// The few functions of libcrypto the check uses. The library is loaded at the first check, not
// with the program: only an update download checks a signature, and loading it at start costs
// every start its relocations and initialisation. It stays loaded for the rest of the run
// (libcrypto must never be unloaded while the TLS code may use it too).
struct SCrypto
{
    decltype(&::BIO_new_mem_buf) pBioNewMemBuf = nullptr;
    decltype(&::BIO_free) pBioFree = nullptr;
    decltype(&::PEM_read_bio_PUBKEY) pReadPublicKey = nullptr;
    decltype(&::EVP_PKEY_get_id) pKeyId = nullptr;
    decltype(&::EVP_PKEY_free) pKeyFree = nullptr;
    decltype(&::EVP_MD_CTX_new) pContextNew = nullptr;
    decltype(&::EVP_MD_CTX_free) pContextFree = nullptr;
    decltype(&::EVP_DigestVerifyInit) pVerifyInit = nullptr;
    decltype(&::EVP_DigestVerify) pVerify = nullptr;
    decltype(&::ERR_clear_error) pClearError = nullptr;
};

template <typename TFunction>
bool Resolve(void* pModule, const char* pszName, TFunction& pFunction)
{
    pFunction = reinterpret_cast<TFunction>(dlsym(pModule, pszName));
    return pFunction != nullptr;
}

std::optional<SCrypto> LoadCrypto()
{
    void* pModule = dlopen(kCryptoLibrary, RTLD_NOW | RTLD_LOCAL);
    if (pModule == nullptr)
        return std::nullopt;
    SCrypto crypto;
    if (!Resolve(pModule, "BIO_new_mem_buf", crypto.pBioNewMemBuf) ||
        !Resolve(pModule, "BIO_free", crypto.pBioFree) ||
        !Resolve(pModule, "PEM_read_bio_PUBKEY", crypto.pReadPublicKey) ||
        !Resolve(pModule, "EVP_PKEY_get_id", crypto.pKeyId) ||
        !Resolve(pModule, "EVP_PKEY_free", crypto.pKeyFree) ||
        !Resolve(pModule, "EVP_MD_CTX_new", crypto.pContextNew) ||
        !Resolve(pModule, "EVP_MD_CTX_free", crypto.pContextFree) ||
        !Resolve(pModule, "EVP_DigestVerifyInit", crypto.pVerifyInit) ||
        !Resolve(pModule, "EVP_DigestVerify", crypto.pVerify) ||
        !Resolve(pModule, "ERR_clear_error", crypto.pClearError))
        return std::nullopt; // kept loaded all the same: a partly used libcrypto is no worry
    return crypto;
}

// Null when the library cannot be loaded. Loaded once, by whichever thread checks first.
const SCrypto* Crypto()
{
    static const std::optional<SCrypto> s_crypto = LoadCrypto();
    return s_crypto ? &*s_crypto : nullptr;
}

// Owners of the library's objects; made only once the library is loaded.
struct SBioFree
{
    void operator()(BIO* pBio) const { Crypto()->pBioFree(pBio); }
};
struct SKeyFree
{
    void operator()(EVP_PKEY* pKey) const { Crypto()->pKeyFree(pKey); }
};
struct SContextFree
{
    void operator()(EVP_MD_CTX* pContext) const { Crypto()->pContextFree(pContext); }
};
using CBio = std::unique_ptr<BIO, SBioFree>;
using CKey = std::unique_ptr<EVP_PKEY, SKeyFree>;
using CContext = std::unique_ptr<EVP_MD_CTX, SContextFree>;

CKey ReadPublicKey(const SCrypto& crypto, std::string_view strPem)
{
    CBio pBio(crypto.pBioNewMemBuf(strPem.data(), int(strPem.size())));
    if (!pBio)
        return nullptr;
    CKey pKey(crypto.pReadPublicKey(pBio.get(), nullptr, nullptr, nullptr));
    if (!pKey || crypto.pKeyId(pKey.get()) != EVP_PKEY_ED25519)
        return nullptr;
    return pKey;
}

// The check itself; failures leave OpenSSL's error queue of this thread filled.
ESignatureResult VerifyWithKey(const SCrypto& crypto, std::string_view data,
                               std::string_view signature, std::string_view strPublicKeyPem)
{
    const auto pKey = ReadPublicKey(crypto, strPublicKeyPem);
    if (!pKey)
        return ESIG_BAD_KEY;
    if (signature.size() != CSignatureCheck::kSignatureSize)
        return ESIG_BAD_SIGNATURE;
    CContext pContext(crypto.pContextNew());
    // Ed25519 signs the message itself, so there is no digest to choose.
    if (!pContext || crypto.pVerifyInit(pContext.get(), nullptr, nullptr, nullptr, pKey.get()) != 1)
        return ESIG_BAD_KEY;
    const int nVerified = crypto.pVerify(
        pContext.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
        reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return nVerified == 1 ? ESIG_VALID : ESIG_MISMATCH;
}

} // namespace

ESignatureResult CSignatureCheck::Verify(std::string_view data, std::string_view signature,
                                         std::string_view strPublicKeyPem)
{
    if (strPublicKeyPem.empty())
        return ESIG_NO_KEY;
    const SCrypto* pCrypto = Crypto();
    if (pCrypto == nullptr)
        return ESIG_NO_LIBRARY;
    const ESignatureResult eResult = VerifyWithKey(*pCrypto, data, signature, strPublicKeyPem);
    // The TLS code of the transfers shares this thread's error queue: leave it empty.
    pCrypto->pClearError();
    return eResult;
}
