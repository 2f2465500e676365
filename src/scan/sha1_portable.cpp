// The FIPS 180 SHA-1 rounds in plain C++, for processors without the SHA
// extensions. Words are loaded big-endian byte by byte, so the code is right on
// either host byte order.

#include "scan/sha1.h"

namespace {

// n must be from 1 to 31, since a shift by 32 is undefined. The rounds use 1, 5 and 30.
inline std::uint32_t rol(std::uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline std::uint32_t loadBigEndian(const unsigned char* p)
{
    // Each byte is widened before shifting. Otherwise it would be promoted to signed int, and a
    // byte of 0x80 or more shifted by 24 would not fit.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

} // namespace

// One round: the five working words rotate by renaming, so no moves are needed.
#define VESKA_SHA1_ROUND(a, b, c, d, e, f, k, w)                                                                       \
    do {                                                                                                               \
        e += rol(a, 5) + (f) + (k) + (w);                                                                              \
        b = rol(b, 30);                                                                                                \
    } while (0)

// Picks the bit of c where b is 1 and the bit of d where b is 0, without needing a complement.
#define VESKA_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define VESKA_F2(b, c, d) ((b) ^ (c) ^ (d))
// Gives the majority of the three bits in each position.
#define VESKA_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))

// The message schedule kept in a 16-word ring.
#define VESKA_W(i) (w[(i)&15] = rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))

// For rounds 0 to 15, whose words come straight from the block, so i must stay below 16.
#define VESKA_R0(a, b, c, d, e, i) VESKA_SHA1_ROUND(a, b, c, d, e, VESKA_F1(b, c, d), 0x5A827999u, w[i])
// From round 16 on each word is computed as it is used, overwriting the one from 16 rounds
// earlier. Round 16 mixes slots 13, 8, 2 and 0 and stores into slot 0, so rounds must run in
// order, each exactly once.
#define VESKA_R1(a, b, c, d, e, i) VESKA_SHA1_ROUND(a, b, c, d, e, VESKA_F1(b, c, d), 0x5A827999u, VESKA_W(i))
#define VESKA_R2(a, b, c, d, e, i) VESKA_SHA1_ROUND(a, b, c, d, e, VESKA_F2(b, c, d), 0x6ED9EBA1u, VESKA_W(i))
#define VESKA_R3(a, b, c, d, e, i) VESKA_SHA1_ROUND(a, b, c, d, e, VESKA_F3(b, c, d), 0x8F1BBCDCu, VESKA_W(i))
#define VESKA_R4(a, b, c, d, e, i) VESKA_SHA1_ROUND(a, b, c, d, e, VESKA_F2(b, c, d), 0xCA62C1D6u, VESKA_W(i))

// Five rounds with the working words renamed once around.
#define VESKA_FIVE(R, i)                                                                                               \
    R(a, b, c, d, e, (i) + 0);                                                                                         \
    R(e, a, b, c, d, (i) + 1);                                                                                         \
    R(d, e, a, b, c, (i) + 2);                                                                                         \
    R(c, d, e, a, b, (i) + 3);                                                                                         \
    R(b, c, d, e, a, (i) + 4)

// Folds each block into state in turn, so the result of one block is the start of the next. Zero
// blocks leave state unchanged.
void sha1detail::compressPortable(std::uint32_t state[5], const unsigned char* data, std::size_t blocks)
{
    for (; blocks > 0; --blocks, data += 64) {
        std::uint32_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = loadBigEndian(data + 4 * i);

        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

        VESKA_FIVE(VESKA_R0, 0);
        VESKA_FIVE(VESKA_R0, 5);
        VESKA_FIVE(VESKA_R0, 10);
        // Rounds 15 to 19 share a function and constant, but the word source changes after 15, so
        // this group of five is written out with the same renaming.
        VESKA_R0(a, b, c, d, e, 15);
        VESKA_R1(e, a, b, c, d, 16);
        VESKA_R1(d, e, a, b, c, 17);
        VESKA_R1(c, d, e, a, b, 18);
        VESKA_R1(b, c, d, e, a, 19);

        VESKA_FIVE(VESKA_R2, 20);
        VESKA_FIVE(VESKA_R2, 25);
        VESKA_FIVE(VESKA_R2, 30);
        VESKA_FIVE(VESKA_R2, 35);

        VESKA_FIVE(VESKA_R3, 40);
        VESKA_FIVE(VESKA_R3, 45);
        VESKA_FIVE(VESKA_R3, 50);
        VESKA_FIVE(VESKA_R3, 55);

        VESKA_FIVE(VESKA_R4, 60);
        VESKA_FIVE(VESKA_R4, 65);
        VESKA_FIVE(VESKA_R4, 70);
        VESKA_FIVE(VESKA_R4, 75);

        // Eighty rounds are sixteen full turns of the names, so each letter lines up with its own
        // state word again.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}
