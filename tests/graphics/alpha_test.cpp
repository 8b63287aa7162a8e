// Premultiplying and un-premultiplying: the rounding, exactly, for every colour and alpha.

#include "platform/graphics/alpha.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace tovimar::test {
namespace {

using graphics::PremultipliedChannel;
using graphics::UnpremultipliedChannel;

// Premultiplies a straight channel value and un-premultiplies it again at the same alpha, which
// exposes the rounding loss the tests below pin down.
std::uint8_t roundTrip(unsigned c, unsigned a) {
    return UnpremultipliedChannel(PremultipliedChannel(c, a), a);
}

TEST(Alpha, PremultiplyingAndBackRoundsToTheNearestEachTime) {
    // 200 at alpha 128 premultiplies to 100 (200·128/255 ≈ 100.4) and comes back as 100·255/128 ≈
    // 199.2, so 199; 90 at alpha 64 gives 22.6 → 23, then 23·255/64 ≈ 91.6 → 92.
    EXPECT_EQ(roundTrip(200, 128), 199);
    EXPECT_EQ(roundTrip(90, 64), 92);
    // 100·1/255 rounds to 0, so at alpha 1 this colour is lost entirely.
    EXPECT_EQ(roundTrip(100, 1), 0);
    EXPECT_EQ(roundTrip(77, 255), 77) << "opaque colour passes through";
    EXPECT_EQ(roundTrip(77, 0), 0) << "a transparent pixel keeps no colour";
}

// Every (c, a) pair once, c in blue and other values in green and red so that a mix-up of
// channels or pixels shows; the bulk functions must give what the formulas give.
TEST(Alpha, BulkConversionsMatchTheFormulasForAllPairs) {
    std::vector<std::uint8_t> straight(4 * 65536);
    for (unsigned i = 0; i < 65536; ++i) {
        // The low byte of i is the colour and the high byte the alpha, so the 65536 pixels cover
        // each pair exactly once; green and red are derived from c (c·7 wraps modulo 256) so that
        // each channel differs from blue.
        const unsigned c = i & 0xFF;
        straight[4 * i] = static_cast<std::uint8_t>(c);
        straight[4 * i + 1] = static_cast<std::uint8_t>(255 - c);
        straight[4 * i + 2] = static_cast<std::uint8_t>(c * 7);
        straight[4 * i + 3] = static_cast<std::uint8_t>(i >> 8);
    }
    using Kernel = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t);
    const struct {
        const char* name;
        Kernel premultiply;
        Kernel unpremultiply;
    } kernels[] = {
        {graphics::AlphaKernelName(), graphics::Premultiply, graphics::Unpremultiply},
        {"scalar", graphics::PremultiplyScalar, graphics::UnpremultiplyScalar},
    };
    for (const auto& k : kernels) {
        std::vector<std::uint8_t> premultiplied(straight.size());
        k.premultiply(straight.data(), premultiplied.data(), 65536);
        std::vector<std::uint8_t> back = premultiplied;
        // Source and destination are the same buffer, so the kernel must give the right answer
        // when they alias.
        k.unpremultiply(back.data(), back.data(), 65536);  // in place
        // Un-premultiplying what was never premultiplied: colour above alpha holds at 255.
        std::vector<std::uint8_t> raw(straight.size());
        // straight was never premultiplied, so here colour can exceed alpha, e.g. c 200 at a 100,
        // and must clamp.
        k.unpremultiply(straight.data(), raw.data(), 65536);

        int wrong = 0;
        // Stops after five mismatches per kernel so that a broken kernel does not flood the
        // output.
        for (std::size_t i = 0; i < straight.size() && wrong < 5; ++i) {
            // i | 3 is the alpha byte of the pixel that byte i belongs to; that alpha byte is
            // itself expected to pass through every conversion unchanged.
            const unsigned a = straight[i | 3];
            const bool alpha = (i & 3) == 3;
            const unsigned c = straight[i];
            const std::uint8_t p = alpha ? a : PremultipliedChannel(c, a);
            const std::uint8_t r = alpha ? a : roundTrip(c, a);
            const std::uint8_t u = alpha ? a : UnpremultipliedChannel(c, a);
            if (premultiplied[i] != p || back[i] != r || raw[i] != u) {
                ADD_FAILURE() << k.name << ": byte " << i << " (c " << c << ", a " << a
                              << "): premultiplied " << int(premultiplied[i]) << " not " << int(p)
                              << ", back " << int(back[i]) << " not " << int(r) << ", raw "
                              << int(raw[i]) << " not " << int(u);
                ++wrong;
            }
        }
    }
    // 255·255/1 and 100·255/50 = 510 both exceed a byte and are held at 255.
    EXPECT_EQ(UnpremultipliedChannel(255, 1), 255);
    EXPECT_EQ(UnpremultipliedChannel(100, 50), 255);
}

TEST(Alpha, EveryLengthAndAlignmentGivesWhatTheScalarCodeGives) {
    std::mt19937 random(7);
    // Three spare bytes let the source start at offsets 0 to 3 and still hold the 98 pixels of the
    // longest run.
    std::vector<std::uint8_t> source(4 * 100 + 3);
    for (auto& b : source) b = static_cast<std::uint8_t>(random());
    // Runs of opaque and of transparent pixels take the short ways.
    for (std::size_t p = 8; p < 24; ++p) source[4 * p + 3] = 255;
    // At offset 0 these set the alpha bytes of pixels 8–23 to 255 and of pixels 40–55 to 0, giving
    // runs of 16 pixels.
    for (std::size_t p = 40; p < 56; ++p) source[4 * p + 3] = 0;
    for (std::size_t offset = 0; offset < 4; ++offset) {
        // The lengths 0, 7, 14 … 98 include the empty case and counts that are not multiples of 4
        // or 8, so any loop over leftover pixels runs too.
        for (std::size_t pixels = 0; pixels <= 100 - 1; pixels += 7) {
            const std::uint8_t* src = source.data() + offset;
            std::vector<std::uint8_t> fast(4 * pixels), scalar(4 * pixels);
            graphics::Premultiply(src, fast.data(), pixels);
            graphics::PremultiplyScalar(src, scalar.data(), pixels);
            EXPECT_EQ(fast, scalar) << "premultiply, " << pixels << " pixels at +" << offset;
            // The unconverted source is un-premultiplied as well, so the clamped results must also
            // agree.
            graphics::Unpremultiply(src, fast.data(), pixels);
            graphics::UnpremultiplyScalar(src, scalar.data(), pixels);
            EXPECT_EQ(fast, scalar) << "un-premultiply, " << pixels << " pixels at +" << offset;
        }
    }
}

}  // namespace
}  // namespace tovimar::test
