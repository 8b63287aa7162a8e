#pragma once
// A picture for benchmarks that behaves like a photograph: colour that changes from pixel to
// pixel, so that nothing about it is cheaper to decode, scale or draw than a real one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/graphics/bitmap.h"
#include "wire/shared_bytes.h"

namespace bench {

// A 32-bit bitmap of `width` × `height`, its alpha as `alphaOf(x, y)` says.
inline graphics::TBitmap Photograph(int width, int height,
                                    const std::function<std::uint8_t(int, int)>& alphaOf) {
    graphics::PixelBlock pixels = graphics::AllocatePixels(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = pixels.get() + 4 * (std::size_t(y) * width + x);
            p[0] = static_cast<std::uint8_t>(x * 255 / width);
            p[1] = static_cast<std::uint8_t>(y * 255 / height);
            p[2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
            p[3] = alphaOf(x, y);
        }
    }
    return graphics::TBitmap(width, height, graphics::pf32bit, std::move(pixels));
}

// The form a bitmap is stored in.
inline wire::SharedBytes SerialFormOf(const graphics::TBitmap& bitmap) {
    std::string bytes(bitmap.SerialFormSize(), '\0');
    bitmap.WriteSerialForm(reinterpret_cast<std::uint8_t*>(bytes.data()));
    return wire::SharedBytes::adopt(std::move(bytes));
}

}  // namespace bench
