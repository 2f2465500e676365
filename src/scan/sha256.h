#pragma once

#include <cstddef>
#include <string>

// libcrypto's EVP_MD_CTX, kept out of this header.
struct evp_md_ctx_st;

// SHA-256 of a byte stream, from libcrypto (OpenSSL's EVP interface), which
// runs the processor's SHA extensions where it has them. A context is made once
// per reader and serves every file it reads: making one per file would cost an
// allocation and a look-up of the implementation each time.
class Sha256Context
{
public:
    Sha256Context();
    ~Sha256Context();
    Sha256Context(const Sha256Context&) = delete;
    Sha256Context& operator=(const Sha256Context&) = delete;

    // Starts a new digest, dropping any under way; false when libcrypto
    // refused (no memory, no SHA-256 in its configuration).
    bool begin();
    // Adds bytes to the digest begun; nothing once it has failed.
    void update(const unsigned char* data, std::size_t length);
    // The digest of the bytes added since begin(); false, digest untouched,
    // when any step failed.
    bool finish(unsigned char digest[32]);

private:
    evp_md_ctx_st* context = nullptr;
    bool primed = false; // the implementation is bound: later digests reuse it
    bool healthy = false;
};

// The SHA-256 of the same bytes as a read's SHA-1, taken in the same read.
struct Sha256Digest
{
    unsigned char bytes[32] = {};
    bool known = false; // false when libcrypto failed or the read gave no digest
};

// The digest as 64 lower-case hexadecimal digits; empty when it is not known.
std::string sha256Text(const Sha256Digest& digest);
