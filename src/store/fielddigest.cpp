/*
 * Feeds framed values into one OpenSSL SHA-256 context and converts finished digests to and from
 * hexadecimal text. Values pass through field, number or null down to raw, the one place where
 * their bytes reach the context. A failure at any step clears healthy, which stays false until
 * finish reports it and start prepares the context again.
 */
#include "store/fielddigest.h"

#include <openssl/evp.h>

FieldDigest::FieldDigest() : context(EVP_MD_CTX_new())
{
    start();
}

FieldDigest::~FieldDigest()
{
    EVP_MD_CTX_free(context);
}

void FieldDigest::start()
{
    healthy = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
}

void FieldDigest::raw(const void* bytes, std::size_t size)
{
    // Empty input is skipped, so bytes may be null when size is 0.
    if (healthy && size > 0)
        healthy = EVP_DigestUpdate(context, bytes, size) == 1;
}

void FieldDigest::field(const void* bytes, std::size_t size)
{
    unsigned char frame[9];
    frame[0] = 1;
    // The most significant byte goes first: a size of 300 gives the byte 1, then six zeros, 1 and
    // 44.
    const std::uint64_t length = size;
    for (int i = 0; i < 8; ++i)
        frame[1 + i] = static_cast<unsigned char>(length >> (8 * (7 - i)));
    raw(frame, sizeof frame);
    raw(bytes, size);
}

void FieldDigest::number(std::int64_t value)
{
    field(std::to_string(value));
}

void FieldDigest::null()
{
    const unsigned char absent = 0;
    raw(&absent, 1);
}

bool FieldDigest::finish(Sha256Bytes& digest)
{
    unsigned int size = 0;
    const bool ok = healthy && EVP_DigestFinal_ex(context, digest.data(), &size) == 1 && size == digest.size();
    // Restarting even after a failure keeps it from spoiling the next digest.
    start();
    return ok;
}

std::string digestHex(const Sha256Bytes& digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const unsigned char byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

bool digestFromHex(const std::string& text, Sha256Bytes& digest)
{
    if (text.size() != digest.size() * 2)
        return false;
    const auto value = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = value(text[2 * i]);
        const int low = value(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        // For example, "a7" gives 10 * 16 + 7 = 167.
        digest[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}
