#pragma once
// Premultiplying and un-premultiplying 32-bit blue-green-red-alpha pixels, exactly:
//
//   premultiply     c' = (c·a + 127) div 255
//   un-premultiply  c  = (c'·255 + a div 2) div a, and 0 where a is 0
//
// for each of blue, green and red; the alpha byte is never changed. Un-premultiplying a colour
// byte larger than its alpha (no premultiplied pixel has one) would overflow the byte, so the
// result is held at 255.
//
// The bulk functions give exactly what the per-channel ones give, byte for byte, on every
// machine; where the processor has AVX2 they take 8 pixels at a time. `src` and `dst` hold
// `pixels` × 4 bytes each and are either the same buffer or do not overlap.
//
// Threading: pure functions; any thread.

#include <cstddef>
#include <cstdint>

namespace graphics {

constexpr std::uint8_t PremultipliedChannel(unsigned c, unsigned a) {
    return static_cast<std::uint8_t>((c * a + 127) / 255);
}

constexpr std::uint8_t UnpremultipliedChannel(unsigned c, unsigned a) {
    if (a == 0) return 0;
    const unsigned v = (c * 255 + a / 2) / a;
    return static_cast<std::uint8_t>(v > 255 ? 255 : v);
}

void Premultiply(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels);
void Unpremultiply(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels);

// Which code the bulk functions run here: "avx2" or "scalar". For benchmarks and their
// reports.
const char* AlphaKernelName();

// The portable code alone, whatever the processor has; for tests that compare the two.
void PremultiplyScalar(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels);
void UnpremultiplyScalar(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels);

}  // namespace graphics
