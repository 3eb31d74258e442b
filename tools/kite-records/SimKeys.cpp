/*
 * Derives a 32-byte key for each device from a shared secret, and makes or checks truncated
 * HMAC-SHA256 tags with those keys. Key derivation and tagging both go through the one Hmac
 * helper. CheckTag recomputes the tag with MakeTag and then compares, so both sides truncate the
 * digest the same way.
 */
#include "tools/kite-records/SimKeys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

namespace
{
// Returns the full 32-byte SHA-256 HMAC; the key length is narrowed to int for OpenSSL.
std::array<std::uint8_t, 32> Hmac(const void* pKey, std::size_t nKey, const std::uint8_t* pData,
                                  std::size_t nCount)
{
    std::array<std::uint8_t, 32> digest{};
    unsigned nDigest = 0;
    HMAC(EVP_sha256(), pKey, static_cast<int>(nKey), pData, nCount, digest.data(), &nDigest);
    return digest;
}
} // namespace

CSimKeys::Key CSimKeys::Derive(std::string_view strSecret, const std::string& strLabel)
{
    return Hmac(strSecret.data(), strSecret.size(),
                reinterpret_cast<const std::uint8_t*>(strLabel.data()), strLabel.size());
}

CSimKeys::Key CSimKeys::TransponderKey(std::string_view strSecret, std::uint32_t nNumber)
{
    // Number 1234 gives the label "transponder:1234"; the prefix keeps cradle 5 and transponder 5
    // on different keys.
    return Derive(strSecret, "transponder:" + std::to_string(nNumber));
}

CSimKeys::Key CSimKeys::CradleKey(std::string_view strSecret, std::uint32_t nIdentifier)
{
    return Derive(strSecret, "cradle:" + std::to_string(nIdentifier));
}

CSimKeys::Tag CSimKeys::MakeTag(const Key& key, const std::uint8_t* pData, std::size_t nCount)
{
    const auto digest = Hmac(key.data(), key.size(), pData, nCount);
    Tag tag{};
    std::copy_n(digest.begin(), tag.size(), tag.begin());
    return tag;
}

bool CSimKeys::CheckTag(const Key& key, const std::uint8_t* pData, std::size_t nCount,
                        const Tag& tag)
{
    const Tag expected = MakeTag(key, pData, nCount);
    return CRYPTO_memcmp(expected.data(), tag.data(), tag.size()) == 0;
}
