// SHA-1 compression with the x86 SHA extensions (SHA1RNDS4, SHA1NEXTE, SHA1MSG1,
// SHA1MSG2). Only this file is built with the instruction-set flags, and it is
// only called after CPUID has reported the extensions.

#include "scan/sha1.h"

#if defined(VESKA_SHA1_SHANI)

#include <immintrin.h>

// One group of four rounds, 0 <= k < 20. Message vectors are kept in a ring of
// four registers: wk holds W[k]; the group finishes W[k+1] in wn (from what the
// two groups before prepared), starts W[k+3] in wp and W[k+2] in wp2.
// ec carries E for this group; eo receives A for the next one.
#define VESKA_GROUP(k, ec, eo, wk, wn, wp, wp2)                                                                        \
    do {                                                                                                               \
        ec = _mm_sha1nexte_epu32(ec, wk);                                                                              \
        eo = abcd;                                                                                                     \
        if ((k) >= 3 && (k) <= 18)                                                                                     \
            wn = _mm_sha1msg2_epu32(wn, wk);                                                                           \
        abcd = _mm_sha1rnds4_epu32(abcd, ec, (k) / 5);                                                                 \
        if ((k) >= 1 && (k) <= 16)                                                                                     \
            wp = _mm_sha1msg1_epu32(wp, wk);                                                                           \
        if ((k) >= 2 && (k) <= 17)                                                                                     \
            wp2 = _mm_xor_si128(wp2, wk);                                                                              \
    } while (0)

void sha1detail::compressShaExtensions(std::uint32_t state[5], const unsigned char* data, std::size_t blocks)
{
    // Reverses the bytes of the whole vector: big-endian words, word 0 in the top lane.
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);

    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abcdSaved = abcd;
        const __m128i eSaved = e0;
        __m128i e1;

        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 0)), byteSwap);
        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), byteSwap);
        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)), byteSwap);
        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)), byteSwap);

        // Rounds 0-3: E enters by a plain add, as there is no previous A to rotate.
        e0 = _mm_add_epi32(e0, m0);
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);

        VESKA_GROUP(1, e1, e0, m1, m2, m0, m3);
        VESKA_GROUP(2, e0, e1, m2, m3, m1, m0);
        VESKA_GROUP(3, e1, e0, m3, m0, m2, m1);
        VESKA_GROUP(4, e0, e1, m0, m1, m3, m2);
        VESKA_GROUP(5, e1, e0, m1, m2, m0, m3);
        VESKA_GROUP(6, e0, e1, m2, m3, m1, m0);
        VESKA_GROUP(7, e1, e0, m3, m0, m2, m1);
        VESKA_GROUP(8, e0, e1, m0, m1, m3, m2);
        VESKA_GROUP(9, e1, e0, m1, m2, m0, m3);
        VESKA_GROUP(10, e0, e1, m2, m3, m1, m0);
        VESKA_GROUP(11, e1, e0, m3, m0, m2, m1);
        VESKA_GROUP(12, e0, e1, m0, m1, m3, m2);
        VESKA_GROUP(13, e1, e0, m1, m2, m0, m3);
        VESKA_GROUP(14, e0, e1, m2, m3, m1, m0);
        VESKA_GROUP(15, e1, e0, m3, m0, m2, m1);
        VESKA_GROUP(16, e0, e1, m0, m1, m3, m2);
        VESKA_GROUP(17, e1, e0, m1, m2, m0, m3);
        VESKA_GROUP(18, e0, e1, m2, m3, m1, m0);
        VESKA_GROUP(19, e1, e0, m3, m0, m2, m1);

        e0 = _mm_sha1nexte_epu32(e0, eSaved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }

    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}

#endif
