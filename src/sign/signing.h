#pragma once

// Ed25519 signatures through libsodium: a secret key held in locked memory
// signs bytes, anyone with the public key verifies them. The key files that
// keep these keys are in sign/keyfile.h.

#include "sign/securememory.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>

namespace signing {

constexpr std::size_t PublicKeyBytes = 32;
constexpr std::size_t SeedBytes = 32; // the secret from which the key pair is derived
constexpr std::size_t SignatureBytes = 64;

using PublicKey = std::array<unsigned char, PublicKeyBytes>;
using Signature = std::array<unsigned char, SignatureBytes>;

// An Ed25519 secret key (and its public key), held in SecureBytes, read-only
// once made and wiped when the object goes. Moved, never copied.
class SecretKey
{
public:
    // The null key: signs nothing.
    SecretKey() = default;

    // A new random key, held in memory only (generateKeyFiles writes one to files).
    // Null when libsodium or secure memory cannot be had.
    static SecretKey generate();
    // The key pair a seed of SeedBytes bytes derives; the seed stays the caller's to wipe.
    static SecretKey fromSeed(const unsigned char* seed);

    bool isNull() const { return !m_secret.isValid(); }
    const PublicKey& publicKey() const { return m_public; }

    // The detached signature of size bytes at message; nothing for the null key.
    std::optional<Signature> sign(const void* message, std::size_t size) const;

private:
    SecureBytes m_secret; // libsodium's 64-byte form: seed, then public key
    PublicKey m_public{};
};

// Whether signature is key's signature of exactly these size bytes.
bool verify(const PublicKey& key, const void* message, std::size_t size, const Signature& signature);

// A public key's short printable name: "SHA256:" and the SHA-256 digest of its
// 32 raw bytes in base64 without padding (43 characters), in the habit of
// OpenSSH. OpenSSH digests its own encoding of the key, so the two never agree
// for one key: compare a fingerprint only with one this program printed.
std::string fingerprint(const PublicKey& key);

} // namespace signing
