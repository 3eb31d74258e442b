#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Keys and tags of the records that cradle and transponder exchange with the web service.
// Both simulators derive the same per-device keys from one shared secret, so the program in
// the middle relays records it can neither read for meaning nor forge.
//
//   transponder key = HMAC-SHA256(secret, "transponder:" + decimal number)
//   cradle key      = HMAC-SHA256(secret, "cradle:" + decimal identifier)
//   tag             = the first 16 bytes of HMAC-SHA256(key, tagged bytes)
class CSimKeys
{
public:
    using Key = std::array<std::uint8_t, 32>;
    using Tag = std::array<std::uint8_t, 16>;

    // The secret both simulators use unless told otherwise (--secret).
    static constexpr std::string_view kDefaultSecret = "kite-simulation-secret";

    static Key TransponderKey(std::string_view strSecret, std::uint32_t nNumber);
    static Key CradleKey(std::string_view strSecret, std::uint32_t nIdentifier);

    static Tag MakeTag(const Key& key, const std::uint8_t* pData, std::size_t nCount);
    // Constant-time comparison with the expected tag.
    static bool CheckTag(const Key& key, const std::uint8_t* pData, std::size_t nCount,
                         const Tag& tag);

private:
    static Key Derive(std::string_view strSecret, const std::string& strLabel);
};
