#pragma once

// SHA-256 over a sequence of fields, from libcrypto (OpenSSL's EVP interface),
// never from code of our own. Each field is framed so that no two different
// sequences feed the same bytes to the digest: a value is one byte 1, its length
// as 8 bytes big-endian, then its bytes; an absent value (SQL NULL) is one byte 0.
// The journal's chain and the baseline's root (store/baselineroot.h) are
// digests of this kind.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct evp_md_ctx_st;

using Sha256Bytes = std::array<unsigned char, 32>;

class FieldDigest
{
public:
    FieldDigest();
    ~FieldDigest();
    FieldDigest(const FieldDigest&) = delete;
    FieldDigest& operator=(const FieldDigest&) = delete;

    // A value: 1, its length, its bytes.
    void field(const void* bytes, std::size_t size);
    void field(const std::string& bytes) { field(bytes.data(), bytes.size()); }
    // An integer as its decimal text, framed as a value.
    void number(std::int64_t value);
    // An absent value: 0.
    void null();
    // Bytes of a fixed size (an earlier digest), unframed.
    void raw(const void* bytes, std::size_t size);
    // The digest of everything added since the last finish (or construction);
    // false when libcrypto failed at any step, and the digest is not to be used.
    // The object starts a new digest afterwards.
    bool finish(Sha256Bytes& digest);

private:
    void start();

    evp_md_ctx_st* context = nullptr;
    bool healthy = false;
};

// The digest as 64 lower-case hexadecimal digits.
std::string digestHex(const Sha256Bytes& digest);
// Reads 64 hexadecimal digits (either case); false for anything else.
bool digestFromHex(const std::string& text, Sha256Bytes& digest);
