#include "platform/graphics/alpha.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TOVIMAR_ALPHA_AVX2 1
#endif

namespace graphics {

namespace {

using Table = std::array<std::array<std::uint8_t, 256>, 256>;  // [alpha][colour]

// 64 KiB each: a row per alpha keeps the three lookups of a pixel within 256 bytes.
const Table& premultiplyTable() {
    static const Table table = [] {
        Table t{};
        for (unsigned a = 0; a < 256; ++a)
            for (unsigned c = 0; c < 256; ++c) t[a][c] = PremultipliedChannel(c, a);
        return t;
    }();
    return table;
}

const Table& unpremultiplyTable() {
    static const Table table = [] {
        Table t{};
        for (unsigned a = 0; a < 256; ++a)
            for (unsigned c = 0; c < 256; ++c) t[a][c] = UnpremultipliedChannel(c, a);
        return t;
    }();
    return table;
}

void convertScalar(const Table& table, const std::uint8_t* src, std::uint8_t* dst,
                   std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i, src += 4, dst += 4) {
        const unsigned a = src[3];
        if (a == 255) {
            if (dst != src) std::memcpy(dst, src, 4);
            continue;
        }
        const std::uint8_t* row = table[a].data();
        dst[0] = row[src[0]];
        dst[1] = row[src[1]];
        dst[2] = row[src[2]];
        dst[3] = static_cast<std::uint8_t>(a);
    }
}

#ifdef TOVIMAR_ALPHA_AVX2

// Eight pixels to a 256-bit register. The colour bytes are widened to 16-bit lanes, a
// pixel's four lanes sharing one multiplier, and narrowed again; unpacking and packing work
// within each 128-bit half, so pixels come back in the order they went in.

// The alpha byte of each pixel spread over its four 16-bit lanes: pixels 0, 1 of each half
// for the low unpack, 2, 3 for the high one.
__attribute__((target("avx2"))) inline __m256i alphaLanesLow(__m256i v) {
    const __m256i pick = _mm256_setr_epi8(3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1, 3,
                                          -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1);
    return _mm256_shuffle_epi8(v, pick);
}

__attribute__((target("avx2"))) inline __m256i alphaLanesHigh(__m256i v) {
    const __m256i pick =
        _mm256_setr_epi8(11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1, 11, -1, 11,
                         -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1);
    return _mm256_shuffle_epi8(v, pick);
}

// (c·m + 127) div 255 in 16-bit lanes. c·m + 127 is at most 65,152, and for every x below
// 65,536, x div 255 = (x · 0x8081) >> 23: the error of the multiplier stays below 1/255.
__attribute__((target("avx2"))) inline __m256i premultiplyLanes(__m256i c, __m256i m) {
    const __m256i x = _mm256_add_epi16(_mm256_mullo_epi16(c, m), _mm256_set1_epi16(127));
    return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<short>(0x8081))),
                             7);
}

__attribute__((target("avx2"))) void premultiplyAvx2(const std::uint8_t* src, std::uint8_t* dst,
                                                     std::size_t pixels) {
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    // The alpha lane is multiplied by 255, which gives the alpha back: (a·255 + 127) div 255.
    const __m256i alphaLane = _mm256_set1_epi64x(0x00FF000000000000ll);
    const __m256i zero = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 8 <= pixels; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * i));
        __m256i out;
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(v, alpha), alpha)) == -1) {
            out = v;
        } else if (_mm256_testz_si256(v, alpha)) {
            out = zero;
        } else {
            const __m256i low = premultiplyLanes(_mm256_unpacklo_epi8(v, zero),
                                                 _mm256_or_si256(alphaLanesLow(v), alphaLane));
            const __m256i high = premultiplyLanes(_mm256_unpackhi_epi8(v, zero),
                                                  _mm256_or_si256(alphaLanesHigh(v), alphaLane));
            out = _mm256_packus_epi16(low, high);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), out);
    }
    convertScalar(premultiplyTable(), src + 4 * i, dst + 4 * i, pixels - i);
}

// For the 8 pixels of `v`, R = floor(K / a) twice, as two 16-bit lanes of each pixel's 32-bit
// lane, with K = 65536 − 2^-8 = 65536 · (1 − 2^-24). The division is correctly rounded, so R
// never reaches 65536 / a and falls short of it by less than 1.004. For every n up to 65,152
// (255·255 + 127), q = n·R >> 16 is then floor(n / a) or one less, and one comparison of the
// remainder puts it right. (A table of reciprocals would need a gather, which costs more than
// the division on many processors.)
__attribute__((target("avx2"))) inline __m256i reciprocals(__m256i v) {
    const __m256 a = _mm256_cvtepi32_ps(_mm256_srli_epi32(v, 24));
    // Where a is 0 the result is meaningless; those pixels are cleared.
    const __m256i r = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_set1_ps(65535.99609375f), a));
    return _mm256_or_si256(r, _mm256_slli_epi32(r, 16));
}

// (c·255 + a div 2) div a in 16-bit lanes, at most 255; `r` holds the reciprocals.
__attribute__((target("avx2"))) inline __m256i unpremultiplyLanes(__m256i c, __m256i a, __m256i r) {
    const __m256i n =
        _mm256_add_epi16(_mm256_mullo_epi16(c, _mm256_set1_epi16(255)), _mm256_srli_epi16(a, 1));
    const __m256i q = _mm256_mulhi_epu16(n, r);
    // The remainder is below 2a, well within a signed lane.
    const __m256i remainder = _mm256_sub_epi16(n, _mm256_mullo_epi16(q, a));
    const __m256i over = _mm256_cmpgt_epi16(remainder, _mm256_sub_epi16(a, _mm256_set1_epi16(1)));
    return _mm256_min_epu16(_mm256_sub_epi16(q, over), _mm256_set1_epi16(255));
}

__attribute__((target("avx2"))) void unpremultiplyAvx2(const std::uint8_t* src, std::uint8_t* dst,
                                                       std::size_t pixels) {
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i zero = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 8 <= pixels; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * i));
        const __m256i alphaOnly = _mm256_and_si256(v, alpha);
        __m256i out;
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(alphaOnly, alpha)) == -1) {
            out = v;
        } else if (_mm256_testz_si256(v, alpha)) {
            out = zero;
        } else {
            const __m256i r = reciprocals(v);
            const __m256i low = unpremultiplyLanes(_mm256_unpacklo_epi8(v, zero), alphaLanesLow(v),
                                                   _mm256_unpacklo_epi32(r, r));
            const __m256i high = unpremultiplyLanes(_mm256_unpackhi_epi8(v, zero),
                                                    alphaLanesHigh(v), _mm256_unpackhi_epi32(r, r));
            const __m256i colour = _mm256_andnot_si256(alpha, _mm256_packus_epi16(low, high));
            // A pixel with alpha 0 keeps no colour.
            const __m256i transparent = _mm256_cmpeq_epi32(alphaOnly, zero);
            out = _mm256_andnot_si256(transparent, _mm256_or_si256(colour, alphaOnly));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), out);
    }
    convertScalar(unpremultiplyTable(), src + 4 * i, dst + 4 * i, pixels - i);
}

bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

#endif

}  // namespace

void PremultiplyScalar(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
    convertScalar(premultiplyTable(), src, dst, pixels);
}

void UnpremultiplyScalar(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
    convertScalar(unpremultiplyTable(), src, dst, pixels);
}

void Premultiply(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
#ifdef TOVIMAR_ALPHA_AVX2
    if (hasAvx2()) return premultiplyAvx2(src, dst, pixels);
#endif
    PremultiplyScalar(src, dst, pixels);
}

void Unpremultiply(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
#ifdef TOVIMAR_ALPHA_AVX2
    if (hasAvx2()) return unpremultiplyAvx2(src, dst, pixels);
#endif
    UnpremultiplyScalar(src, dst, pixels);
}

const char* AlphaKernelName() {
#ifdef TOVIMAR_ALPHA_AVX2
    if (hasAvx2()) return "avx2";
#endif
    return "scalar";
}

}  // namespace graphics
