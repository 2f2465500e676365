/*
 * Makes Ed25519 key pairs, signs and verifies with them, and prints a public key's fingerprint. A
 * random key goes through fromSeed like any other, so a key pair is built in one place. Failures
 * come back as a null key, no signature, false or an empty string.
 */
#include "sign/signing.h"

#include <sodium.h>

namespace signing {

static_assert(PublicKeyBytes == crypto_sign_PUBLICKEYBYTES, "Ed25519 public key size");
static_assert(SeedBytes == crypto_sign_SEEDBYTES, "Ed25519 seed size");
static_assert(SignatureBytes == crypto_sign_BYTES, "Ed25519 signature size");

SecretKey SecretKey::generate()
{
    SecureBytes seed(SeedBytes);
    if (!seed.isValid())
        return SecretKey();
    randombytes_buf(seed.data(), seed.size());
    return fromSeed(seed.data());
}

SecretKey SecretKey::fromSeed(const unsigned char* seed)
{
    SecretKey key;
    // A valid SecureBytes also proves that sodiumReady() held, since its constructor asks first.
    SecureBytes secret(crypto_sign_SECRETKEYBYTES);
    if (!secret.isValid())
        return key;
    // On failure m_secret is still empty, so the key returned is null whatever m_public holds.
    if (crypto_sign_seed_keypair(key.m_public.data(), secret.data(), seed) != 0)
        return key;
    // Protected only after the secret is written; the move carries the read-only state along.
    secret.makeReadOnly();
    key.m_secret = std::move(secret);
    return key;
}

std::optional<Signature> SecretKey::sign(const void* message, std::size_t size) const
{
    if (isNull())
        return std::nullopt;
    Signature signature{};
    if (crypto_sign_detached(signature.data(), nullptr, static_cast<const unsigned char*>(message), size,
                             m_secret.data()) != 0)
        return std::nullopt;
    return signature;
}

bool verify(const PublicKey& key, const void* message, std::size_t size, const Signature& signature)
{
    if (!sodiumReady())
        return false;
    return crypto_sign_verify_detached(signature.data(), static_cast<const unsigned char*>(message), size,
                                       key.data()) == 0;
}

std::string fingerprint(const PublicKey& key)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    if (!sodiumReady() || crypto_hash_sha256(digest, key.data(), key.size()) != 0)
        return std::string();
    // The length includes the terminating zero: 44 for 32 bytes.
    char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL_NO_PADDING)];
    sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
    return std::string("SHA256:") + text;
}

} // namespace signing
