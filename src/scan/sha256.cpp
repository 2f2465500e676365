#include "scan/sha256.h"

#include "scan/sha1.h"

#include <openssl/evp.h>
#include <openssl/opensslv.h>

Sha256Context::Sha256Context() : context(EVP_MD_CTX_new()) {}

Sha256Context::~Sha256Context()
{
    EVP_MD_CTX_free(context);
}

bool Sha256Context::begin()
{
    if (!context)
        return healthy = false;
    if (!primed) {
        // The first digest binds the implementation (OpenSSL 3 looks it up
        // among its providers, under a lock)...
        primed = EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
        return healthy = primed;
    }
    // ... which every later one reuses, given no type.
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    healthy = EVP_DigestInit_ex2(context, nullptr, nullptr) == 1;
#else
    healthy = EVP_DigestInit_ex(context, nullptr, nullptr) == 1;
#endif
    return healthy;
}

void Sha256Context::update(const unsigned char* data, std::size_t length)
{
    if (healthy && length > 0)
        healthy = EVP_DigestUpdate(context, data, length) == 1;
}

bool Sha256Context::finish(unsigned char digest[32])
{
    if (!healthy)
        return false;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    healthy = EVP_DigestFinal_ex(context, out, &length) == 1 && length == 32;
    if (!healthy)
        return false;
    for (unsigned int i = 0; i < 32; ++i)
        digest[i] = out[i];
    // Finished: a further update or finish needs a new begin().
    healthy = false;
    return true;
}

std::string sha256Text(const Sha256Digest& digest)
{
    return digest.known ? toHex(digest.bytes, sizeof digest.bytes) : std::string();
}
