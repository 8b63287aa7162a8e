// TBitmap: its serial form byte for byte, its alpha formats, shared pixels, and what reading
// a stream refuses.

#include "platform/graphics/bitmap.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/classes.h"
#include "tests/graphics/pictures.h"
#include "tests/midas/failure_of.h"

namespace tovimar::test {
namespace {

using namespace graphics;

// 54 bytes of headers plus 2·2 pixels of 4 bytes each give 70, and every byte must match
// kTwoByTwoSerialForm.
TEST(Bitmap, TheTwoByTwoPictureSerialisesToSeventyBytes) {
    TBitmap bitmap = bitmapOf(2, 2, kTwoByTwoPixels);
    bitmap.SetAlphaFormat(afDefined);
    rtl::TMemoryStream stream;
    bitmap.SaveToStream(stream);
    EXPECT_EQ(toHex(stream.Bytes()), toHex(kTwoByTwoSerialForm));
    EXPECT_EQ(bitmap.SerialFormSize(), 70u);
}

// A 32-bit row is 3·4 = 12 bytes, already a multiple of 4, so no padding is added.
TEST(Bitmap, RowsOfAThreePixelWidePictureHaveNoPadding) {
    const std::string pixels = fromHex(
        "01 02 03 FF  04 05 06 FF  07 08 09 FF "   // top row
        "0A 0B 0C FF  0D 0E 0F FF  10 11 12 FF");  // bottom row
    const std::string form = serialFormOf(bitmapOf(3, 2, pixels));
    ASSERT_EQ(form.size(), 54u + 12 * 2);
    // 54 + 12·2 = 78 = 0x4E, stored little-endian at offset 2.
    EXPECT_EQ(toHex(form.substr(2, 4)), "4E 00 00 00") << "file size 54 + 12·H";
    EXPECT_EQ(toHex(form.substr(34, 4)), "18 00 00 00") << "image size 12·H";
    // Pixel data starts at offset 54 with the bottom row.
    EXPECT_EQ(form.substr(54, 12), pixels.substr(12, 12)) << "bottom row first";
    EXPECT_EQ(form.substr(66, 12), pixels.substr(0, 12));
}

TEST(Bitmap, AnAfDefinedPictureIsWrittenWithStraightColour) {
    // 200 with alpha 128 comes back as 199; alpha 0 keeps no colour.
    TBitmap bitmap = bitmapOf(2, 1, fromHex("C8 5A 64 80  11 22 33 00"));
    // Switching from afIgnored to afDefined premultiplies: 0xC8, 0x5A, 0x64 at alpha 0x80 become
    // 0x64, 0x2D, 0x32 (200→100, 90→45, 100→50), and alpha 0 zeroes the colour.
    bitmap.SetAlphaFormat(afDefined);
    EXPECT_EQ(toHex(topFirst(bitmap)), "64 2D 32 80 00 00 00 00") << "premultiplied in memory";
    // Saving un-premultiplies: 100·255/128 ≈ 199.2 → 0xC7, 45 → 89.6 → 0x5A, 50 → 99.6 → 0x64.
    EXPECT_EQ(toHex(serialFormOf(bitmap).substr(54)), "C7 5A 64 80 00 00 00 00");

    // Going from afDefined to afPremultiplied leaves the pixels as they are, so they are written
    // out still premultiplied.
    bitmap.SetAlphaFormat(afPremultiplied);
    EXPECT_EQ(toHex(serialFormOf(bitmap).substr(54)), "64 2D 32 80 00 00 00 00")
        << "only afDefined is un-premultiplied on the way out";
}

TEST(Bitmap, SettingTheAlphaFormatConvertsOnlyBetweenIgnoredAndTheOthers) {
    const std::string straight = fromHex("C8 5A 64 80");
    const std::string premultiplied = fromHex("64 2D 32 80");
    const struct {
        TPixelFormat format;
        TAlphaFormat from, to;
        std::string before, after;
    } cases[] = {
        {pf32bit, afIgnored, afDefined, straight, premultiplied},
        {pf32bit, afIgnored, afPremultiplied, straight, premultiplied},
        {pf32bit, afDefined, afIgnored, premultiplied, fromHex("C7 5A 64 80")},
        {pf32bit, afPremultiplied, afIgnored, premultiplied, fromHex("C7 5A 64 80")},
        {pf32bit, afDefined, afPremultiplied, premultiplied, premultiplied},
        {pf32bit, afDefined, afDefined, premultiplied, premultiplied},
        {pf24bit, afIgnored, afDefined, straight, straight},
    };
    for (const auto& c : cases) {
        TBitmap bitmap = bitmapOf(1, 1, c.before, c.format);
        // The setting alone, with the pixels as they are.
        bitmap.SetPixelFormat(pf8bit);
        bitmap.SetAlphaFormat(c.from);
        bitmap.SetPixelFormat(c.format);
        // Only this call is expected to convert: from afIgnored to either other format
        // premultiplies, from either of them to afIgnored un-premultiplies (0x64 → 0xC7), between
        // afDefined and afPremultiplied or to the same format nothing changes, and at pf24bit
        // nothing converts.
        bitmap.SetAlphaFormat(c.to);
        EXPECT_EQ(bitmap.AlphaFormat(), c.to);
        EXPECT_EQ(toHex(topFirst(bitmap)), toHex(c.after))
            << c.format << ": " << c.from << " -> " << c.to;
    }
}

TEST(Bitmap, CopiesSharePixelsUntilOneOfThemChanges) {
    const TBitmap original = bitmapOf(2, 2, kTwoByTwoPixels);
    TBitmap copy;
    // After Assign the copy shares the original's pixel block.
    copy.Assign(original);
    EXPECT_TRUE(copy.SharesPixelsWith(original));

    // Writing through ScanLine gives the copy a block of its own first, so the original keeps its
    // pixels.
    copy.ScanLine(0)[0] = 0x7F;
    EXPECT_FALSE(copy.SharesPixelsWith(original));
    EXPECT_EQ(topFirst(original), kTwoByTwoPixels);

    TBitmap blended = original;
    // Converting a copy whose pixels are shared writes into a new block and leaves the original's
    // format and pixels alone.
    blended.SetAlphaFormat(afDefined);
    EXPECT_FALSE(blended.SharesPixelsWith(original));
    EXPECT_EQ(original.AlphaFormat(), afIgnored);

    TBitmap alone = bitmapOf(1, 1, fromHex("10 20 30 40"));
    // The pointer is kept to show that a bitmap with an unshared block converts within that same
    // block.
    const std::uint8_t* block = alone.Pixels();
    alone.SetAlphaFormat(afDefined);
    EXPECT_EQ(alone.Pixels(), block) << "a bitmap that holds its pixels alone converts in place";
}

TEST(Bitmap, ReadsItsSerialFormBackWithStraightColour) {
    TBitmap bitmap;
    rtl::TMemoryStream stream("prefix" + kTwoByTwoSerialForm);
    // Loading starts at the stream's current position, just past the six-byte prefix.
    stream.SetPosition(6);
    bitmap.LoadFromStream(stream);
    EXPECT_EQ(bitmap.Width(), 2);
    EXPECT_EQ(bitmap.Height(), 2);
    EXPECT_EQ(bitmap.PixelFormat(), pf32bit);
    // The form was saved from an afDefined bitmap with straight colour, yet it reads back as
    // afIgnored with those same straight bytes and saves to the identical form.
    EXPECT_EQ(bitmap.AlphaFormat(), afIgnored);
    EXPECT_EQ(topFirst(bitmap), kTwoByTwoPixels);
    EXPECT_EQ(serialFormOf(bitmap), kTwoByTwoSerialForm);
}

TEST(Bitmap, ReadingRefusesWhatIsNoBitmapAndLeavesTheBitmapAsItWas) {
    std::string planes2 = kTwoByTwoSerialForm;
    // Byte 26 is the planes field: 14 bytes of file header plus 12 into the info header.
    planes2[26] = 2;
    const struct {
        std::string bytes;
        std::string failure;
    } cases[] = {
        {"B", "EReadError: Stream read error"},
        {kTwoByTwoSerialForm.substr(0, 13), "EReadError: Stream read error"},
        {kTwoByTwoSerialForm.substr(0, 14), "EInvalidGraphic: Bitmap image is not valid"},
        {kTwoByTwoSerialForm.substr(0, 69), "EInvalidGraphic: Bitmap image is not valid"},
        {fromHex("89 50 4E 47 0D 0A 1A 0A 00 00 00 0D 49 48 44 52"),
         "EInvalidGraphic: Bitmap image is not valid"},
        {planes2, "EInvalidGraphic: Bitmap image is not valid"},
    };
    // One byte and 13 bytes fall short of the 14-byte file header and fail as a read error; 14
    // bytes with no info header, 69 bytes one short of the pixels, a foreign header and two planes
    // fail as an invalid graphic.
    for (const auto& c : cases) {
        TBitmap bitmap = bitmapOf(2, 2, kTwoByTwoPixels);
        EXPECT_EQ(failureOf([&] { bitmap.LoadFromBytes(wire::SharedBytes::copyOf(c.bytes)); }),
                  c.failure)
            << c.bytes.size() << " bytes";
        // A failed load leaves the previous pixels in place.
        EXPECT_EQ(topFirst(bitmap), kTwoByTwoPixels);
    }

    TBitmap bitmap = bitmapOf(2, 2, kTwoByTwoPixels);
    // Empty content does not fail; it replaces the 2×2 pixels with an empty bitmap.
    bitmap.LoadFromBytes({});
    EXPECT_TRUE(bitmap.Empty()) << "empty content is an empty bitmap";
}

TEST(Bitmap, AnEmptyBitmapWritesAHeaderThatReadsBackEmpty) {
    const TBitmap empty;
    // An empty bitmap is written as the 54 header bytes alone, and loading that form empties a
    // bitmap that had a pixel.
    const std::string form = serialFormOf(empty);
    ASSERT_EQ(form.size(), 54u);
    TBitmap back = bitmapOf(1, 1, fromHex("01 02 03 04"));
    back.LoadFromBytes(wire::SharedBytes::copyOf(form));
    EXPECT_TRUE(back.Empty());
}

}  // namespace
}  // namespace tovimar::test
