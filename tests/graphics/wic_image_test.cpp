// TWICImage: image files of every kind the pictures come in, recognised by content, first
// frame only, and the failures of opening and decoding.

#include "platform/graphics/wic_image.h"

#include <gtest/gtest.h>

#include <QImageReader>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/graphics/alpha.h"
#include "support/temp_dir.h"
#include "tests/graphics/image_files.h"
#include "tests/graphics/pictures.h"
#include "tests/midas/failure_of.h"

namespace tovimar::test {
namespace {

using namespace graphics;

// Tests TWICImage, which decodes image bytes from a file or a buffer into a 32-bit bitmap. Most
// tests write fixture bytes into a temporary directory, load them with LoadFromFile and copy the
// result into a TBitmap with Assign. They then compare pixels as blue-green-red-alpha hex.
// Fixtures come from Qt encoders and image helpers. Several tests first check with QImageReader or
// the raw bytes that a fixture really has the property under test, so a pass cannot rest on a
// fixture that lacks it.
class WICImageTest : public ::testing::Test {
  protected:
    // Returns the full path as a string, the form LoadFromFile takes.
    std::string file(const char* name, const std::string& bytes) {
        const std::filesystem::path path = dir_ / name;
        writeFile(path, bytes);
        return path.string();
    }
    // The picture of `bytes` through the pipeline: loaded from a file, assigned to a bitmap.
    TBitmap picture(const std::string& bytes, const char* name = "picture") {
        TWICImage image;
        image.LoadFromFile(file(name, bytes));
        TBitmap bitmap;
        bitmap.Assign(image);
        return bitmap;
    }

    TempDir dir_;
};

// Blue, green, red and alpha of pixel (x, y), y from the top.
std::string pixelOf(const TBitmap& bitmap, int x, int y) {
    // Each scan line holds 4 bytes per pixel, so pixel x starts at offset 4·x; pixel 3 is bytes 12
    // to 15 of its row.
    return toHex(std::string(reinterpret_cast<const char*>(bitmap.ScanLine(y)) + 4 * x, 4));
}

TEST_F(WICImageTest, APngComesOutPremultipliedAndSerialisesToTheSeventyBytesOfItsPicture) {
    // Format_RGB32 has no alpha, so the PNG is opaque, and its pixels match the hand-made 2 × 2
    // picture.
    QImage image(2, 2, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(255, 0, 0));
    image.setPixel(1, 0, qRgb(0, 255, 0));
    image.setPixel(0, 1, qRgb(0, 0, 255));
    image.setPixel(1, 1, qRgb(255, 255, 255));
    const TBitmap bitmap = picture(encoded(image, "png"));
    EXPECT_EQ(bitmap.PixelFormat(), pf32bit);
    EXPECT_EQ(bitmap.AlphaFormat(), afDefined);
    // Though marked afDefined, the bitmap serialises to exactly the bytes the picture field stores
    // for the same picture.
    EXPECT_EQ(toHex(serialFormOf(bitmap)), toHex(kTwoByTwoSerialForm));
}

TEST_F(WICImageTest, FindsTheFormatByContentNeverByName) {
    // A .jpg name on PNG bytes and a .png name on JPEG bytes would mislead a lookup by extension;
    // the right sizes show each was decoded by its real format.
    const TBitmap png = picture(encoded(gradient(5, 3), "png"), "picture.jpg");
    EXPECT_EQ(png.Width(), 5);
    EXPECT_EQ(png.Height(), 3);
    const TBitmap jpeg = picture(encoded(gradient(7, 2), "jpeg"), "picture.png");
    EXPECT_EQ(jpeg.Width(), 7);

    // A text file, an empty file and text that begins with the letters BM all fail the same way.
    for (const auto& [name, bytes] : {std::pair<const char*, std::string>{"text.png", "hello\n"},
                                      {"empty.png", ""},
                                      {"BMW.bmp", "BMW motorcycles and cars\n"}}) {
        EXPECT_EQ(failureOf([&] { picture(bytes, name); }), "EInvalidGraphic: Invalid image")
            << name;
    }
}

TEST_F(WICImageTest, ATruncatedFileIsNoPicture) {
    const std::string png = encoded(gradient(64, 64), "png");
    const std::string jpeg = encoded(gradient(64, 64), "jpeg");
    // Each file is cut short: half of each encoded file, and 60 bitmap bytes, which keep the 54
    // bytes before the pixels but only 6 of the 16 pixel bytes.
    for (const auto& [name, bytes] :
         {std::pair<const char*, std::string>{"png", png.substr(0, png.size() / 2)},
          {"jpeg", jpeg.substr(0, jpeg.size() / 2)},
          {"bmp", kTwoByTwoSerialForm.substr(0, 60)}}) {
        EXPECT_EQ(failureOf([&] { picture(bytes); }), "EInvalidGraphic: Invalid image") << name;
    }
}

TEST_F(WICImageTest, TakesOnlyTheFirstFrameOfAnAnimationOrTheFirstPage) {
    const TBitmap gif = picture(twoFrameGif());
    ASSERT_EQ(gif.Width(), 4);
    ASSERT_EQ(gif.Height(), 2);
    EXPECT_EQ(pixelOf(gif, 3, 1), "00 00 FF FF") << "red, not the second frame's blue";

    QImageReader reader(QString::fromStdString(file("pages.tiff", twoPageTiff())));
    ASSERT_EQ(reader.imageCount(), 2) << "the fixture has two pages";
    const TBitmap tiff = picture(twoPageTiff());
    EXPECT_EQ(tiff.Width(), 2);
    EXPECT_EQ(tiff.Height(), 1);
    EXPECT_EQ(pixelOf(tiff, 1, 0), "0A 0A 0A FF");
}

TEST_F(WICImageTest, IgnoresTheOrientationTag) {
    const std::string jpeg =
        withOrientation(encoded(halves(4, 2, Qt::red, Qt::blue), "jpeg", 100), 6);
    QImageReader turning(QString::fromStdString(file("turned.jpg", jpeg)));
    turning.setAutoTransform(true);
    ASSERT_EQ(turning.read().size(), QSize(2, 4)) << "the fixture's tag turns the picture";

    // The decoder keeps the stored 4 × 2 size, so it ignores the tag.
    const TBitmap bitmap = picture(jpeg);
    EXPECT_EQ(bitmap.Width(), 4);
    EXPECT_EQ(bitmap.Height(), 2);
}

TEST_F(WICImageTest, AJpegComesOutAsQtDecodesItOpaque) {
    const std::string jpeg = encoded(gradient(61, 37), "jpeg", 90);
    TWICImage image;
    image.LoadFromBytes(wire::SharedBytes::copyOf(jpeg));
    // Qt's own decode, converted to ARGB32, is the reference; on a little-endian machine its rows
    // hold blue, green, red, alpha, the same byte order as the bitmap's scan lines.
    QImage qt = QImage::fromData(QByteArray::fromStdString(jpeg), "JPEG");
    qt.convertTo(QImage::Format_ARGB32);
    const TBitmap& bitmap = image.Bitmap();
    ASSERT_EQ(bitmap.Width(), qt.width());
    ASSERT_EQ(bitmap.Height(), qt.height());
    for (int y = 0; y < qt.height(); ++y) {
        // memcmp over whole rows allows no rounding difference from Qt's result.
        ASSERT_EQ(std::memcmp(bitmap.ScanLine(y), qt.constScanLine(y), 4 * std::size_t(qt.width())),
                  0)
            << "row " << y;
    }
}

TEST_F(WICImageTest, ACmykJpegComesOutAsInvertedCmyk) {
    // No cyan, all the magenta, no yellow, no black: (k · ink) div 255 gives red 255,
    // green 0, blue 255.
    const std::string jpeg = cmykJpeg(8, 8, 255, 0, 255, 255);
    const TBitmap bitmap = picture(jpeg);
    QImage qt = QImage::fromData(QByteArray::fromStdString(jpeg), "JPEG");
    ASSERT_FALSE(qt.isNull());
    qt.convertTo(QImage::Format_ARGB32);
    for (int y = 0; y < 8; ++y) {
        // 32 bytes is one full row of 8 pixels.
        EXPECT_EQ(std::memcmp(bitmap.ScanLine(y), qt.constScanLine(y), 32), 0) << "row " << y;
    }
    // Offset 16 is pixel 4 of row 4; the tolerances allow for JPEG loss while still requiring blue
    // and red near full, green near zero and full alpha.
    const std::uint8_t* p = bitmap.ScanLine(4) + 16;
    EXPECT_GE(p[0], 250);
    EXPECT_LE(p[1], 5);
    EXPECT_GE(p[2], 250);
    EXPECT_EQ(p[3], 255);
}

TEST_F(WICImageTest, SixteenBitsAChannelBecomeEight) {
    QImage image(2, 1, QImage::Format_RGBA64);
    image.setPixelColor(0, 0, QColor::fromRgba64(0x1111, 0x2222, 0x3333, 0xFFFF));
    image.setPixelColor(1, 0, QColor::fromRgba64(0xFFFF, 0x0000, 0x8080, 0x8080));
    const std::string png = encoded(image, "png");
    ASSERT_EQ(png[24], 16) << "the fixture has 16 bits a channel";
    const TBitmap bitmap = picture(png);
    // The 16-bit channels 0x1111, 0x2222 and 0x3333 come back as 0x11, 0x22 and 0x33, stored blue
    // first.
    EXPECT_EQ(pixelOf(bitmap, 0, 0), "33 22 11 FF");
    // At alpha 0x80 the colours come back premultiplied: PremultipliedChannel scales blue 0x80 and
    // red 0xFF by 0x80, and green stays 0.
    EXPECT_EQ(pixelOf(bitmap, 1, 0),
              toHex(std::string{char(PremultipliedChannel(0x80, 0x80)), 0,
                                char(PremultipliedChannel(0xFF, 0x80)), char(0x80)}));
}

TEST_F(WICImageTest, APalettePngKeepsItsTransparency) {
    QImage image(3, 1, QImage::Format_Indexed8);
    // The palette holds opaque red, fully transparent blue and half-transparent green.
    image.setColorTable({qRgba(255, 0, 0, 255), qRgba(0, 0, 255, 0), qRgba(0, 255, 0, 128)});
    for (int x = 0; x < 3; ++x) image.setPixel(x, 0, static_cast<uint>(x));
    const std::string png = encoded(image, "png");
    ASSERT_EQ(png[25], 3) << "the fixture is a palette PNG";
    const TBitmap bitmap = picture(png);
    EXPECT_EQ(pixelOf(bitmap, 0, 0), "00 00 FF FF");
    // Premultiplying by alpha 0 turns the transparent blue entry into four zero bytes.
    EXPECT_EQ(pixelOf(bitmap, 1, 0), "00 00 00 00");
    // Green 255 at alpha 128 is premultiplied to 0x80.
    EXPECT_EQ(pixelOf(bitmap, 2, 0), "00 80 00 80");
}

TEST_F(WICImageTest, ABmpKeepsItsAlphaUnlessAllOfItIsZero) {
    const struct {
        const char* name;
        std::string pixels;
        std::string first;
    } cases[] = {
        {"alpha used", fromHex("10 20 30 00  10 20 30 FF  10 20 30 FF  10 20 30 FF"),
         "00 00 00 00"},
        {"alpha all 0", fromHex("10 20 30 00  10 20 30 00  10 20 30 00  10 20 30 00"),
         "10 20 30 FF"},
    };
    for (const auto& c : cases) {
        // The first 54 bytes of the 2 × 2 serial form are reused as headers, and each case
        // supplies its own 16 pixel bytes.
        std::string bmp = kTwoByTwoSerialForm.substr(0, 54) + c.pixels;
        const TBitmap bitmap = picture(bmp);
        // The first stored pixel lands on the bottom row. With some alpha in use, its alpha 0
        // makes it premultiplied to zeros. With every alpha zero, the alpha is treated as unused
        // and the pixel comes back opaque.
        EXPECT_EQ(pixelOf(bitmap, 0, 1), c.first) << c.name;  // the first stored pixel
        EXPECT_EQ(bitmap.PixelFormat(), pf32bit);
    }
}

TEST_F(WICImageTest, AFileThatCannotBeOpenedIsNamedInFullWithTheSystemsReason) {
    const std::filesystem::path cwd = std::filesystem::current_path();
    // The relative path resolves inside the temporary directory; the old directory is restored
    // before any check, since failureOf catches the failure.
    std::filesystem::current_path(dir_.path());
    const std::string relative = failureOf([] { TWICImage().LoadFromFile("sub/../missing.png"); });
    std::filesystem::current_path(cwd);
    // The message shows the path made absolute, with sub/.. removed.
    EXPECT_EQ(relative, "EFOpenError: Cannot open file \"" + (dir_ / "missing.png").string() +
                            "\". No such file or directory");

    EXPECT_EQ(failureOf([] { TWICImage().LoadFromFile(""); }),
              "EFOpenError: Cannot open file \"\". No such file or directory");
    EXPECT_EQ(failureOf([&] { TWICImage().LoadFromFile(dir_.path().string()); }),
              "EFOpenError: Cannot open file \"" + dir_.path().string() + "\". Is a directory");

    // A process running as root can still open a file with no permissions, so this case runs only
    // for other users.
    if (::geteuid() != 0) {
        const std::string locked = file("locked.png", encoded(gradient(2, 2), "png"));
        ::chmod(locked.c_str(), 0);
        EXPECT_EQ(failureOf([&] { TWICImage().LoadFromFile(locked); }),
                  "EFOpenError: Cannot open file \"" + locked + "\". Permission denied");
    }
}

TEST_F(WICImageTest, AFailedLoadLeavesTheImageEmpty) {
    TWICImage image;
    // A good load comes first, so the check below shows a failed load emptying an image that had
    // content.
    image.LoadFromBytes(wire::SharedBytes::copyOf(kTwoByTwoSerialForm));
    EXPECT_FALSE(image.Empty());
    EXPECT_EQ(failureOf([&] { image.LoadFromBytes(wire::SharedBytes::copyOf("nothing")); }),
              "EInvalidGraphic: Invalid image");
    EXPECT_TRUE(image.Empty());
    EXPECT_TRUE(image.Bitmap().Empty());
}

TEST_F(WICImageTest, AJpegClaimingAHugePictureIsRefusedBeforeItIsDecoded) {
    std::string jpeg = encoded(gradient(16, 16), "jpeg");
    // The frame header's height and width, big-endian after its marker, length and precision.
    const std::size_t sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // Both dimensions become 60000, 3.6 billion pixels, and the decoder must refuse from the
    // header alone.
    wire::putBigEndian<2>(jpeg.data() + sof + 5, 60000);
    wire::putBigEndian<2>(jpeg.data() + sof + 7, 60000);
    EXPECT_EQ(failureOf([&] { TWICImage().LoadFromBytes(wire::SharedBytes::copyOf(jpeg)); }),
              "EInvalidGraphic: Invalid image");
}

}  // namespace
}  // namespace tovimar::test
