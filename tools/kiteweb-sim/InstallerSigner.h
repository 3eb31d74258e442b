#pragma once

#include <string>
#include <string_view>

// Signs what the service serves as the installer's signature: the Ed25519 signature (64 raw
// bytes) of the message KITE Manager checks, CUpdateDownload::SignedMessage of the announced
// version and the installer's bytes. Stateless; any thread.
class CInstallerSigner
{
public:
    // The signature with the PEM private key; empty when the key is no Ed25519 private key.
    static std::string Sign(std::string_view strPrivateKeyPem, std::string_view strVersion,
                            std::string_view installer);
};
