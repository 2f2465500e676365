#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// SHA-1 (FIPS 180) of a byte stream. The block compression has a portable form
// and, on x86 processors with the SHA extensions, a hardware form; the faster one
// available is chosen once, on first use. Both give the same digest.
struct Sha1Context
{
    std::uint32_t state[5];   // chaining words
    std::uint32_t count[2];   // message length in bits: low word, high word
    unsigned char buffer[64]; // bytes not yet compressed
    int bigEndianHost;        // 1 when the host stores words big-endian
};

void sha1Init(Sha1Context& context);
void sha1Update(Sha1Context& context, const unsigned char* data, std::uint32_t length);
void sha1Final(unsigned char digest[20], Sha1Context& context);

// Two lower-case hexadecimal digits per byte, in order.
std::string toHex(const unsigned char* bytes, std::size_t length);

// Which compression function sha1Update uses. Tests force each one in turn; the
// program itself never calls sha1ForceImplementation.
enum class Sha1Implementation { Automatic, Portable, ShaExtensions };

// True when this build and this processor can run the SHA-extensions form.
bool sha1HasShaExtensions();
// Forces one form for all later hashing (Automatic restores the detected choice).
// Answers false, and changes nothing, when the form cannot run here.
bool sha1ForceImplementation(Sha1Implementation implementation);
// The form sha1Update uses now (never Automatic).
Sha1Implementation sha1ActiveImplementation();

namespace sha1detail {
// Compresses blocks consecutive 64-byte blocks into state.
using CompressFunction = void (*)(std::uint32_t state[5], const unsigned char* data, std::size_t blocks);
void compressPortable(std::uint32_t state[5], const unsigned char* data, std::size_t blocks);
#if defined(VESKA_SHA1_SHANI)
void compressShaExtensions(std::uint32_t state[5], const unsigned char* data, std::size_t blocks);
#endif
} // namespace sha1detail
