// Drawing a bitmap into another size: nearest neighbour, and alpha over the background.

#include "platform/graphics/stretch_draw.h"

#include <gtest/gtest.h>

#include "tests/graphics/pictures.h"

namespace tovimar::test {
namespace {

using namespace graphics;

const QColor kBackground(0xF0, 0xF0, 0xF0);

TEST(StretchDraw, RepeatsAndDropsPixelsWithoutSmoothing) {
    const TBitmap bitmap = bitmapOf(2, 2, kTwoByTwoPixels);
    const QImage shown = StretchDraw(bitmap, QSize(5, 3), kBackground);
    ASSERT_EQ(shown.size(), QSize(5, 3));
    // Columns 0-1 take the left pixel, 2-4 the right; row 0 the top, rows 1-2 the bottom.
    const QRgb expected[3][5] = {
        {qRgb(255, 0, 0), qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 255, 0), qRgb(0, 255, 0)},
        {qRgb(0, 0, 255), qRgb(0, 0, 255), qRgb(255, 255, 255), qRgb(255, 255, 255),
         qRgb(255, 255, 255)},
        {qRgb(0, 0, 255), qRgb(0, 0, 255), qRgb(255, 255, 255), qRgb(255, 255, 255),
         qRgb(255, 255, 255)},
    };
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(shown.pixel(x, y), expected[y][x]) << x << "," << y;

    const QImage smaller = StretchDraw(bitmapOf(4, 1, kTwoByTwoPixels), QSize(2, 1), kBackground);
    EXPECT_EQ(smaller.pixel(0, 0), qRgb(0, 255, 0)) << "the pixel under each centre";
    EXPECT_EQ(smaller.pixel(1, 0), qRgb(255, 255, 255));
}

TEST(StretchDraw, BlendsAPremultipliedPictureOverTheBackground) {
    // A transparent pixel, red at alpha 128, and opaque blue.
    TBitmap bitmap = bitmapOf(3, 1, fromHex("11 22 33 00  00 00 FF 80  FF 00 00 FF"));
    bitmap.SetAlphaFormat(afDefined);
    const QImage shown = StretchDraw(bitmap, QSize(3, 1), kBackground);
    EXPECT_EQ(shown.pixel(0, 0), qRgb(0xF0, 0xF0, 0xF0));
    // 128 + 240 · 127/255 = 128 + 120 for red; 120 for the others: about an even mix.
    EXPECT_EQ(shown.pixel(1, 0), qRgb(248, 120, 120));
    EXPECT_EQ(shown.pixel(2, 0), qRgb(0, 0, 255));
}

TEST(StretchDraw, DrawsEveryOtherPictureOpaque) {
    const std::string pixels = fromHex("11 22 33 00");
    for (const auto& [format, alpha] :
         {std::pair{pf32bit, afIgnored}, std::pair{pf24bit, afDefined}}) {
        TBitmap bitmap = bitmapOf(1, 1, pixels, format);
        bitmap.SetAlphaFormat(alpha);
        EXPECT_EQ(StretchDraw(bitmap, QSize(2, 2), kBackground).pixel(1, 1), qRgb(0x33, 0x22, 0x11))
            << format;
    }
    EXPECT_TRUE(StretchDraw(TBitmap(), QSize(2, 2), kBackground).isNull());
}

}  // namespace
}  // namespace tovimar::test
