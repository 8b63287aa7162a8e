// The BMP codec: each variant it reads, and each malformed header it refuses before it
// allocates anything for it.

#include "platform/graphics/bmp_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/graphics/pictures.h"
#include "tests/midas/failure_of.h"
#include "wire/coding.h"

namespace tovimar::test {
namespace {

using namespace graphics;

// A BMP file put together field by field.
struct BmpFile {
    // 40 is the size of the common info header; 12 selects the OS/2 core layout with 16-bit
    // fields, and the cases below also use 64, 108 and 124.
    std::uint32_t headerSize = 40;
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0;
    std::uint32_t imageSize = 0;
    std::uint32_t coloursUsed = 0;
    // Within a header of 52 bytes or more, else after the 40-byte one.
    std::vector<std::uint32_t> masks;
    std::string table;  // as stored
    std::string pixels;
    std::optional<std::uint32_t> pixelOffset;  // else right after the table

    std::string bytes() const {
        // The header is zero-filled up to headerSize, so any field not written below reads as 0; a
        // size such as 20 gets only its size field.
        std::string header(headerSize, '\0');
        auto* h = reinterpret_cast<std::uint8_t*>(header.data());
        wire::putLittle32(h, headerSize);
        // The core header keeps width, height, planes and bit count as 16-bit values at offsets 4
        // to 10.
        if (headerSize == 12) {
            wire::putLittle16(h + 4, static_cast<std::uint16_t>(width));
            wire::putLittle16(h + 6, static_cast<std::uint16_t>(height));
            wire::putLittle16(h + 8, planes);
            wire::putLittle16(h + 10, bitCount);
        } else if (headerSize >= 40) {
            wire::putLittle32(h + 4, static_cast<std::uint32_t>(width));
            wire::putLittle32(h + 8, static_cast<std::uint32_t>(height));
            wire::putLittle16(h + 12, planes);
            wire::putLittle16(h + 14, bitCount);
            wire::putLittle32(h + 16, compression);
            wire::putLittle32(h + 20, imageSize);
            // Offsets 24–31 and 36 are left zero.
            wire::putLittle32(h + 32, coloursUsed);
        }
        std::string after;
        // Masks go into the header at offsets 40, 44, … when it is 52 bytes or longer; otherwise
        // each is appended after the header, so three masks after a 40-byte header add 12 bytes.
        for (std::size_t i = 0; i < masks.size(); ++i) {
            if (headerSize >= 52) {
                wire::putLittle32(h + 40 + 4 * i, masks[i]);
            } else {
                after.append(4, '\0');
                wire::putLittle32(after.data() + after.size() - 4, masks[i]);
            }
        }
        const std::string front = header + after + table;
        const std::uint32_t offset =
            pixelOffset.value_or(static_cast<std::uint32_t>(14 + front.size()));
        std::string file(14, '\0');
        file[0] = 'B';
        file[1] = 'M';
        // The file-size field counts every byte actually written, even when pixelOffset points
        // elsewhere.
        wire::putLittle32(file.data() + 2,
                          static_cast<std::uint32_t>(14 + front.size() + pixels.size()));
        wire::putLittle32(file.data() + 10, offset);
        return file + front + pixels;
    }
};

// Colour-table entries i = 0..n-1, each (10i, 10i + 1, 10i + 2), in 4 or 3 bytes.
std::string tableOf(int n, int entrySize = 4) {
    std::string t;
    for (int i = 0; i < n; ++i) {
        // The three bytes of each entry are stored as given; 4-byte entries add a zero byte, and
        // 3-byte ones suit the core header.
        t += {char(10 * i), char(10 * i + 1), char(10 * i + 2)};
        if (entrySize == 4) t.push_back('\0');
    }
    return t;
}
std::string entry(int i) {
    // The pixel the decoder is expected to produce for index i: that entry's three bytes with
    // opaque alpha 0xFF.
    return {char(10 * i), char(10 * i + 1), char(10 * i + 2), char(0xFF)};
}

TBitmap decode(const std::string& bytes) {
    return bmp::Decode(wire::SharedBytes::copyOf(bytes));
}

// The expected decode of kThreeByTwoRows: top row first, 4 bytes a pixel, alpha 0xFF.
const std::string kThreeByTwo24 =
    fromHex("01 02 03 FF 04 05 06 FF 07 08 09 FF 0A 0B 0C FF 0D 0E 0F FF 10 11 12 FF");
// The stored form: 3 bytes a pixel, each 9-byte row padded to 12, bottom row (0A 0B 0C …) first.
const std::string kThreeByTwoRows =
    fromHex("0A0B0C 0D0E0F 101112 000000  010203 040506 070809 000000");

// A file with the defaults of BmpFile as `change` leaves them.
template <typename F>
BmpFile made(F change) {
    BmpFile f;
    change(f);
    return f;
}

TEST(BmpCodec, ReadsEachVariant) {
    const BmpFile bottomUp = made([](BmpFile& f) {
        f.width = 3;
        f.height = 2;
        f.pixels = kThreeByTwoRows;
    });
    BmpFile topDown = bottomUp;
    topDown.height = -2;
    // A negative height stores the top row first, so the two 12-byte rows swap places.
    topDown.pixels = kThreeByTwoRows.substr(12) + kThreeByTwoRows.substr(0, 12);
    BmpFile lastPaddingMissing = bottomUp;
    // 12 + 9 bytes: the final row's three padding bytes are absent, and the file must still
    // decode.
    lastPaddingMissing.pixels.resize(21);

    const struct {
        const char* name;
        BmpFile file;
        int width, height;
        TPixelFormat format;
        std::string topFirst;
    } cases[] = {
        {"24-bit", bottomUp, 3, 2, pf24bit, kThreeByTwo24},
        {"24-bit, top row first", topDown, 3, 2, pf24bit, kThreeByTwo24},
        {"24-bit, the last row's padding left out", lastPaddingMissing, 3, 2, pf24bit,
         kThreeByTwo24},
        {"1-bit", made([](BmpFile& f) {
             f.width = 3;
             f.height = 2;
             f.bitCount = 1;
             f.table = tableOf(2);
             // Rows are 4 bytes; 0x60 = 0110 gives the bottom row indices 0, 1, 1 and 0xA0 = 1010
             // the top row 1, 0, 1, the high bit being the leftmost pixel.
             f.pixels = fromHex("60 00 00 00 A0 00 00 00");
         }),
         3, 2, pf1bit, entry(1) + entry(0) + entry(1) + entry(0) + entry(1) + entry(1)},
        {"4-bit, 3 colours used, an index past them", made([](BmpFile& f) {
             f.width = 3;
             f.bitCount = 4;
             f.coloursUsed = 3;
             f.table = tableOf(3);
             // 0x20 0x50 gives indices 2, 0, 5, high nibble first; 5 lies past the three colours
             // used and comes out as opaque black.
             f.pixels = fromHex("20 50 00 00");
         }),
         3, 1, pf4bit, entry(2) + entry(0) + fromHex("00 00 00 FF")},
        {"8-bit", made([](BmpFile& f) {
             f.width = 2;
             f.bitCount = 8;
             f.coloursUsed = 2;
             f.table = tableOf(2);
             f.pixels = fromHex("01 00 00 00");
         }),
         2, 1, pf8bit, entry(1) + entry(0)},
        {"8-bit, OS/2 core header", made([](BmpFile& f) {
             f.headerSize = 12;
             f.width = 2;
             f.bitCount = 8;
             // The core header uses 3-byte table entries.
             f.table = tableOf(2, 3);
             f.pixels = fromHex("01 00 00 00");
         }),
         2, 1, pf8bit, entry(1) + entry(0)},
        {"16-bit, 5-5-5", made([](BmpFile& f) {
             f.width = 2;
             f.bitCount = 16;
             // 0x7C00 has all five red bits set, giving 00 00 FF FF; 0x0010 has blue 16 of 31,
             // which scales to 0x84.
             f.pixels = fromHex("00 7C 10 00");
         }),
         2, 1, pf15bit, fromHex("00 00 FF FF 84 00 00 FF")},
        {"16-bit, 5-6-5 bit fields", made([](BmpFile& f) {
             f.width = 2;
             f.bitCount = 16;
             f.compression = 3;
             f.masks = {0xF800, 0x07E0, 0x001F};
             // 0x07E0 is full green and 0xF81F full red and blue, giving 00 FF 00 FF and FF 00 FF
             // FF.
             f.pixels = fromHex("E0 07 1F F8");
         }),
         2, 1, pf16bit, fromHex("00 FF 00 FF FF 00 FF FF")},
        {"32-bit bit fields, no alpha mask", made([](BmpFile& f) {
             f.bitCount = 32;
             f.compression = 3;
             f.masks = {0xFF0000, 0xFF00, 0xFF};
             // The pixel 0x44332211 yields red 0x33, green 0x22 and blue 0x11; with no alpha mask
             // the stored 0x44 is dropped and alpha becomes 0xFF.
             f.pixels = fromHex("11 22 33 44");
         }),
         1, 1, pf32bit, fromHex("11 22 33 FF")},
        {"32-bit bit fields, no blue mask", made([](BmpFile& f) {
             f.bitCount = 32;
             f.compression = 3;
             // A zero mask leaves its channel at 0.
             f.masks = {0xFF0000, 0xFF00, 0};
             f.pixels = fromHex("11 22 33 44");
         }),
         1, 1, pf32bit, fromHex("00 22 33 FF")},
        {"32-bit, V4 header, red-green-blue-alpha masks", made([](BmpFile& f) {
             f.headerSize = 108;
             f.bitCount = 32;
             f.compression = 3;
             // These masks lie inside the 108-byte header; red 0x11, green 0x22, blue 0x33 and
             // alpha 0x44 land in memory as 33 22 11 44.
             f.masks = {0xFF, 0xFF00, 0xFF0000, 0xFF000000};
             f.pixels = fromHex("11 22 33 44");
         }),
         1, 1, pf32bit, fromHex("33 22 11 44")},
        {"32-bit, V5 header, alpha as stored", made([](BmpFile& f) {
             f.headerSize = 124;
             f.bitCount = 32;
             // With no compression and a 124-byte header the fourth byte is kept as alpha, yet the
             // format stays afIgnored.
             f.pixels = fromHex("11 22 33 44");
         }),
         1, 1, pf32bit, fromHex("11 22 33 44")},
        {"32-bit, alpha bit fields after the header", made([](BmpFile& f) {
             f.bitCount = 32;
             // Compression 6 with all four masks appended after the 40-byte header.
             f.compression = 6;
             f.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
             f.pixels = fromHex("11 22 33 44");
         }),
         1, 1, pf32bit, fromHex("11 22 33 44")},
        // Bottom row: a run of three 1s; middle: three pixels as they are; top: a skip to
        // x 2, a run of two 3s. What no code sets is entry 0.
        {"RLE8", made([](BmpFile& f) {
             f.width = 4;
             f.height = 3;
             f.bitCount = 8;
             f.compression = 1;
             f.coloursUsed = 4;
             f.table = tableOf(4);
             // 03 01 is a run of three 1s and 00 00 ends the line; 00 03 02 03 02 copies three
             // pixels, with a pad byte to keep the count even; 00 02 02 00 moves two pixels right;
             // 02 03 is two 3s; 00 01 ends the picture.
             f.pixels = fromHex("03 01 00 00  00 03 02 03 02 00 00 00  00 02 02 00 02 03 00 01");
         }),
         4, 3, pf8bit,
         entry(0) + entry(0) + entry(3) + entry(3) + entry(2) + entry(3) + entry(2) + entry(0) +
             entry(1) + entry(1) + entry(1) + entry(0)},
        {"RLE4", made([](BmpFile& f) {
             f.width = 4;
             f.height = 2;
             f.bitCount = 4;
             f.compression = 2;
             f.coloursUsed = 4;
             f.table = tableOf(4);
             // 04 12 is four pixels alternating 1 and 2; 00 03 12 30 copies the nibbles 1, 2, 3 in
             // two bytes, which need no pad; 00 01 ends the picture, so the top row's last pixel
             // is never set.
             f.pixels = fromHex("04 12 00 00  00 03 12 30 00 01");
         }),
         4, 2, pf4bit,
         entry(1) + entry(2) + entry(3) + entry(0) + entry(1) + entry(2) + entry(1) + entry(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap bitmap;
        // Decoding must succeed for the shape checks that follow to mean anything, so a failure
        // ends the case.
        ASSERT_EQ(failureOf([&] { bitmap = decode(c.file.bytes()); }), "");
        EXPECT_EQ(bitmap.Width(), c.width);
        EXPECT_EQ(bitmap.Height(), c.height);
        EXPECT_EQ(bitmap.PixelFormat(), c.format);
        // Every variant, including those that carry alpha, comes back as afIgnored.
        EXPECT_EQ(bitmap.AlphaFormat(), afIgnored);
        EXPECT_EQ(toHex(topFirst(bitmap)), toHex(c.topFirst));
    }
}

TEST(BmpCodec, AnUncompressed32BitPictureKeepsPointingIntoTheFile) {
    const wire::SharedBytes file = wire::SharedBytes::copyOf(kTwoByTwoSerialForm);
    const TBitmap bitmap = bmp::Decode(file);
    // The decoded pixels point at offset 54 of the same shared bytes instead of at a copy.
    EXPECT_EQ(bitmap.Pixels(), reinterpret_cast<const std::uint8_t*>(file.data()) + 54);
    EXPECT_EQ(topFirst(bitmap), kTwoByTwoPixels);
}

TEST(BmpCodec, ClaimsAreCheckedAgainstTheBytesPresentBeforeAnythingIsAllocated) {
    const BmpFile good = made([](BmpFile& f) {
        f.width = 2;
        f.height = 2;
        // 2×2 at 24 bits: 6-byte rows padded to 8, so 16 bytes in a 70-byte file.
        f.pixels = std::string(16, '\x7F');
    });
    auto with = [&good](auto change) {
        BmpFile f = good;
        change(f);
        return f.bytes();
    };
    // Overwrites a 32-bit field of the finished bytes; at offset 10 that is the pixel offset,
    // which good sets to 54.
    auto patched = [](std::string bytes, std::size_t at, std::uint32_t value) {
        wire::putLittle32(bytes.data() + at, value);
        return bytes;
    };
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"not BM", "PK" + good.bytes().substr(2)},
        {"a file header alone", good.bytes().substr(0, 14)},
        {"header size 20", with([](BmpFile& f) { f.headerSize = 20; })},
        {"header longer than the file", good.bytes().substr(0, 40)},
        {"planes 0", with([](BmpFile& f) { f.planes = 0; })},
        {"planes 2", with([](BmpFile& f) { f.planes = 2; })},
        {"0 bits a pixel", with([](BmpFile& f) { f.bitCount = 0; })},
        {"7 bits a pixel", with([](BmpFile& f) { f.bitCount = 7; })},
        {"64 bits a pixel", with([](BmpFile& f) { f.bitCount = 64; })},
        {"JPEG inside", with([](BmpFile& f) { f.compression = 4; })},
        {"PNG inside", with([](BmpFile& f) { f.compression = 5; })},
        {"compression 7", with([](BmpFile& f) { f.compression = 7; })},
        {"RLE8 on 24 bits", with([](BmpFile& f) { f.compression = 1; })},
        {"RLE4 top row first", with([](BmpFile& f) {
             f.bitCount = 4;
             f.compression = 2;
             // A negative height together with run-length coding is refused.
             f.height = -2;
             f.table = tableOf(16);
         })},
        {"bit fields on 24 bits", with([](BmpFile& f) {
             f.compression = 3;
             f.masks = {0xFF0000, 0xFF00, 0xFF};
         })},
        {"bit fields cut short", with([](BmpFile& f) {
             f.bitCount = 32;
             f.compression = 3;
             // No masks are written, so the 8 bytes after the header are all there is where three
             // 4-byte masks would be read.
             f.pixels = std::string(8, '\0');
         })},
        {"overlapping masks", with([](BmpFile& f) {
             f.bitCount = 32;
             f.compression = 3;
             // 0xFF0000 and 0xFFFF00 share bits 16–23.
             f.masks = {0xFF0000, 0xFFFF00, 0xFF};
         })},
        {"a mask in two runs", with([](BmpFile& f) {
             f.bitCount = 32;
             f.compression = 3;
             // 0xFF00FF has a gap, so its set bits do not form one run.
             f.masks = {0xFF00FF, 0xFF00, 0};
         })},
        {"a mask wider than 16 bits", with([](BmpFile& f) {
             f.bitCount = 16;
             f.compression = 3;
             // 0x1F0000 lies above bit 15, outside a 16-bit pixel.
             f.masks = {0x1F0000, 0x07E0, 0x001F};
         })},
        {"negative width", with([](BmpFile& f) { f.width = -2; })},
        {"height -2^31",
         with([](BmpFile& f) { f.height = std::numeric_limits<std::int32_t>::min(); })},
        {"60000 × 60000 in 100 bytes", with([](BmpFile& f) {
             f.width = 60000;
             f.height = 60000;
             // 60000·3 = 180000 bytes a row times 60000 rows is 10.8·10^9 bytes, against 14 + 40 +
             // 46 = 100 bytes in the file.
             f.pixels.resize(46);
         })},
        {"60000 × 60000 top row first", with([](BmpFile& f) {
             f.width = 60000;
             // Only the 16 pixel bytes of good follow the header.
             f.height = -60000;
         })},
        {"a row short of its pixels", good.bytes().substr(0, good.bytes().size() - 4)},
        {"pixels past the end", patched(good.bytes(), 10, 1000)},
        {"pixels inside the header", patched(good.bytes(), 10, 20)},
        {"colour table missing", with([](BmpFile& f) {
             f.bitCount = 8;
             f.pixels.clear();
             // An 8-bit picture needs a colour table, but pixel offset 54 leaves no room for one
             // and no bytes follow.
             f.pixelOffset = 54;
         })},
        {"RLE8 claiming 60000 × 60000 in 10 bytes", with([](BmpFile& f) {
             f.width = 60000;
             f.height = 60000;
             f.bitCount = 8;
             f.compression = 1;
             f.table = tableOf(2);
             f.coloursUsed = 2;
             // Two runs of two pixels and an end code in 10 bytes, against a claimed 60000·60000 =
             // 3.6·10^9 pixels.
             f.pixels = fromHex("02 01 00 00 02 01 00 00 00 01");
         })},
        {"OS/2 2.x Huffman coding", with([](BmpFile& f) {
             f.headerSize = 64;
             f.bitCount = 16;
             // With a 64-byte header, compression 3 is not taken as bit fields, and the file is
             // refused.
             f.compression = 3;
         })},
    };
    for (const auto& c : cases) {
        // Each case must fail with the same EInvalidGraphic message.
        EXPECT_EQ(failureOf([&] { decode(c.bytes); }), "EInvalidGraphic: Bitmap image is not valid")
            << c.name;
    }
}

TEST(BmpCodec, AZeroSizedPictureIsAnEmptyBitmap) {
    // A zero width or a zero height gives an empty bitmap, not an error.
    EXPECT_TRUE(decode(made([](BmpFile& f) { f.width = 0; }).bytes()).Empty());
    EXPECT_TRUE(decode(made([](BmpFile& f) { f.height = 0; }).bytes()).Empty());
}

}  // namespace
}  // namespace tovimar::test
