// Chooses the compression function once, from CPUID, and runs the byte-stream
// part of SHA-1 (buffering, length, padding) that both forms share.

#include "scan/sha1.h"

#include <atomic>
#include <cstring>

#if defined(VESKA_SHA1_SHANI) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#elif defined(VESKA_SHA1_SHANI) && defined(_MSC_VER)
#include <intrin.h>
#endif

namespace {

// Answers true when the processor reports SHA, SSSE3 and SSE4.1 together. A build without the SHA
// form answers false without asking the processor.
bool detectShaExtensions()
{
#if defined(VESKA_SHA1_SHANI)
    // The extension needs SSSE3 (byte shuffles) and SSE4.1 (word extraction) too.
#if defined(_MSC_VER) && !defined(__clang__)
    int regs[4];
    // Leaf 0 gives the highest basic leaf. The SHA bit lives in leaf 7, so a lower maximum ends
    // the search before that leaf is queried.
    __cpuid(regs, 0);
    if (regs[0] < 7)
        return false;
    __cpuid(regs, 1);
    const unsigned int ecx = static_cast<unsigned int>(regs[2]);
    __cpuidex(regs, 7, 0);
    const unsigned int ebx = static_cast<unsigned int>(regs[1]);
#else
    if (__get_cpuid_max(0, nullptr) < 7)
        return false;
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    // The leaf 7 query overwrites all four registers, so the SSSE3 and SSE4.1 bits from leaf 1 are
    // set aside first.
    const unsigned int leaf1Ecx = ecx;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    ecx = leaf1Ecx;
#endif
    const bool ssse3 = ecx & (1u << 9), sse41 = ecx & (1u << 19);
    const bool sha = ebx & (1u << 29);
    return sha && ssse3 && sse41;
#else
    return false;
#endif
}

sha1detail::CompressFunction detectedCompress()
{
#if defined(VESKA_SHA1_SHANI)
    if (detectShaExtensions())
        return &sha1detail::compressShaExtensions;
#endif
    return &sha1detail::compressPortable;
}

// Detected once; a test may override it. Relaxed order suffices: every value
// stored is a complete, valid function.
std::atomic<sha1detail::CompressFunction>& activeCompress()
{
    // A function-local static is initialised on first call, even with several threads arriving at
    // once, and does not depend on the order in which other files' globals are set up.
    static std::atomic<sha1detail::CompressFunction> active{detectedCompress()};
    return active;
}

bool hostIsBigEndian()
{
    const std::uint32_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 0;
}

} // namespace

bool sha1HasShaExtensions()
{
    // Kept apart from the active choice: it still answers true while the portable form is forced.
    static const bool has = detectShaExtensions();
    return has;
}

bool sha1ForceImplementation(Sha1Implementation implementation)
{
    switch (implementation) {
    case Sha1Implementation::Automatic:
        activeCompress().store(detectedCompress(), std::memory_order_relaxed);
        return true;
    case Sha1Implementation::Portable:
        activeCompress().store(&sha1detail::compressPortable, std::memory_order_relaxed);
        return true;
    case Sha1Implementation::ShaExtensions:
#if defined(VESKA_SHA1_SHANI)
        // The check comes before the store, so a refused request leaves the current function in
        // place.
        if (sha1HasShaExtensions()) {
            activeCompress().store(&sha1detail::compressShaExtensions, std::memory_order_relaxed);
            return true;
        }
#endif
        return false;
    }
    return false;
}

Sha1Implementation sha1ActiveImplementation()
{
    // The stored pointer is one of two functions, so whatever is not the portable one is the
    // SHA-extensions one.
    return activeCompress().load(std::memory_order_relaxed) == &sha1detail::compressPortable
               ? Sha1Implementation::Portable
               : Sha1Implementation::ShaExtensions;
}

void sha1Init(Sha1Context& context)
{
    // The initial chaining values set by the SHA-1 standard.
    context.state[0] = 0x67452301u;
    context.state[1] = 0xEFCDAB89u;
    context.state[2] = 0x98BADCFEu;
    context.state[3] = 0x10325476u;
    context.state[4] = 0xC3D2E1F0u;
    context.count[0] = 0;
    context.count[1] = 0;
    context.bigEndianHost = hostIsBigEndian() ? 1 : 0;
    std::memset(context.buffer, 0, sizeof context.buffer);
}

void sha1Update(Sha1Context& context, const unsigned char* data, std::uint32_t length)
{
    if (length == 0)
        return;
    // The low word counts bits, so dividing by 8 and taking the rest modulo 64 gives the bytes
    // waiting in the buffer: 800 bits are 100 bytes, which leaves 36.
    const std::uint32_t used = (context.count[0] >> 3) & 63;

    // Bit count in 64 bits: low word with carry into the high word.
    const std::uint32_t addBits = length << 3;
    // An unsigned sum smaller than what was added has wrapped, hence the carry. The top three bits
    // lost by the shift are added to the high word: a length of 0x20000000 adds 0 to the low word
    // and 1 to the high one.
    context.count[0] += addBits;
    if (context.count[0] < addBits)
        ++context.count[1];
    context.count[1] += length >> 29;

    const sha1detail::CompressFunction compress = activeCompress().load(std::memory_order_relaxed);
    std::uint32_t offset = 0;
    // A partly filled block must be completed before later bytes are compressed. With 60 bytes
    // waiting and 10 arriving, 4 complete the block and the other 6 start the next one.
    if (used != 0) {
        const std::uint32_t room = 64 - used;
        if (length < room) {
            std::memcpy(context.buffer + used, data, length);
            return;
        }
        std::memcpy(context.buffer + used, data, room);
        compress(context.state, context.buffer, 1);
        offset = room;
    }
    // Whole blocks are compressed straight from the caller's data, without passing through the
    // buffer.
    const std::size_t blocks = (length - offset) / 64;
    if (blocks > 0) {
        compress(context.state, data + offset, blocks);
        offset += static_cast<std::uint32_t>(blocks * 64);
    }
    if (offset < length)
        std::memcpy(context.buffer, data + offset, length - offset);
}

void sha1Final(unsigned char digest[20], Sha1Context& context)
{
    // The length is saved before padding, because the padding goes through sha1Update and would be
    // counted as message bytes.
    unsigned char lengthBytes[8];
    for (int i = 0; i < 4; ++i) {
        lengthBytes[i] = static_cast<unsigned char>(context.count[1] >> (24 - 8 * i));
        lengthBytes[4 + i] = static_cast<unsigned char>(context.count[0] >> (24 - 8 * i));
    }
    const unsigned char mark = 0x80;
    sha1Update(context, &mark, 1);
    static const unsigned char zeros[64] = {};
    // Zeros up to 56 bytes into a block; a block that has no room left for the length gets padded to a new one.
    const std::uint32_t used = (context.count[0] >> 3) & 63;
    // The mark is already counted in used. A 3-byte message gives used 4 and 52 zeros, and the
    // length ends the block at 64. A 60-byte one gives 61 and 59 zeros, ending at 128. At 56 the
    // padding is 0, which sha1Update ignores.
    const std::uint32_t padding = used <= 56 ? 56 - used : 120 - used;
    sha1Update(context, zeros, padding);
    sha1Update(context, lengthBytes, 8);

    for (int i = 0; i < 20; ++i)
        digest[i] = static_cast<unsigned char>(context.state[i / 4] >> (24 - 8 * (i % 4)));
    // The chaining words are now zero, so the context needs sha1Init before it can hash again.
    std::memset(&context, 0, sizeof context);
}

std::string toHex(const unsigned char* bytes, std::size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text(length * 2, '0');
    for (std::size_t i = 0; i < length; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 15];
    }
    return text;
}
