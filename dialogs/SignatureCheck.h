#pragma once

#include <string>
#include <string_view>

// Outcomes of a signature check; only ESIG_VALID lets a file be trusted.
enum ESignatureResult : int
{
    ESIG_VALID = 0,
    ESIG_NO_KEY = 1,        // no public key was built in
    ESIG_BAD_KEY = 2,       // the key text is no PEM Ed25519 public key
    ESIG_BAD_SIGNATURE = 3, // the signature is not 64 bytes
    ESIG_MISMATCH = 5,      // the signature does not belong to these bytes and this key
    ESIG_NOT_NEWER = 6,     // signed or not, the installer's version is not newer than ours
    ESIG_NO_LIBRARY = 7,    // the cryptography library (libcrypto) cannot be loaded
};

// Checks a detached Ed25519 signature (the 64 raw bytes, as "openssl pkeyutl -sign -rawin"
// writes them) of a message against a PEM public key (SubjectPublicKeyInfo, "BEGIN PUBLIC KEY").
// Stateless; any thread.
class CSignatureCheck
{
public:
    static constexpr std::size_t kSignatureSize = 64;

    // Checks the bytes.
    static ESignatureResult Verify(std::string_view data, std::string_view signature,
                                   std::string_view strPublicKeyPem);
};
