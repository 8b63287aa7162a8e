#pragma once
// Pictures for tests: bitmaps made from pixels given top row first, the pixels of a bitmap in
// the same order, bytes written in hexadecimal, and a 2 × 2 picture with its serial form.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/graphics/bitmap.h"

namespace tovimar::test {

// "42 4D 46 00" -> the bytes 0x42 0x4D 0x46 0x00; blanks and commas are ignored.
inline std::string fromHex(std::string_view hex) {
    std::string out;
    int high = -1;
    for (char ch : hex) {
        int v = -1;
        if (ch >= '0' && ch <= '9') v = ch - '0';
        if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
        if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

inline std::string toHex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// A bitmap of `width` × `height` pixels given as blue-green-red-alpha bytes, top row first.
inline graphics::TBitmap bitmapOf(int width, int height, std::string_view topFirst,
                                  graphics::TPixelFormat format = graphics::pf32bit) {
    graphics::TBitmap bitmap;
    bitmap.SetPixelFormat(format);
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        std::memcpy(bitmap.ScanLine(y), topFirst.data() + 4 * std::size_t(width) * std::size_t(y),
                    4 * std::size_t(width));
    }
    return bitmap;
}

// The pixels of `bitmap`, blue-green-red-alpha, top row first.
inline std::string topFirst(const graphics::TBitmap& bitmap) {
    std::string out;
    for (int y = 0; y < bitmap.Height(); ++y) {
        out.append(reinterpret_cast<const char*>(bitmap.ScanLine(y)),
                   4 * std::size_t(bitmap.Width()));
    }
    return out;
}

// A 2 × 2 picture: top row red then green, bottom row blue then white, opaque.
inline const std::string kTwoByTwoPixels =
    fromHex("00 00 FF FF  00 FF 00 FF  FF 00 00 FF  FF FF FF FF");

inline const std::string kTwoByTwoSerialForm = fromHex(
    "42 4D 46 00 00 00 00 00 00 00 36 00 00 00 28 00 00 00 02 00 00 00 02 00 00 00 01 00 20 00 "
    "00 00 00 00 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "FF 00 00 FF  FF FF FF FF  00 00 FF FF  00 FF 00 FF");

inline std::string serialFormOf(const graphics::TBitmap& bitmap) {
    std::string out(bitmap.SerialFormSize(), '\0');
    bitmap.WriteSerialForm(reinterpret_cast<std::uint8_t*>(out.data()));
    return out;
}

}  // namespace tovimar::test
