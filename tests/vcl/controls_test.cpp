// The picture box and the open-file dialog, as the window's commands will use them.

#include <gtest/gtest.h>

#include <QImage>
#include <QPalette>
#include <QWidget>

#include <optional>
#include <string>

#include "platform/vcl/image.h"
#include "platform/vcl/open_dialog.h"
#include "tests/graphics/pictures.h"
#include "tests/support/scripted_dialogs.h"

namespace tovimar::test {
namespace {

// A form of the window's background colour with a picture box at (10, 10), 100 × 50.
class ImageTest : public ::testing::Test {
  protected:
    // form_ is declared before image_, so it already exists when image_ is built as its child, and
    // it outlives image_.
    ImageTest() {
        form_.setAutoFillBackground(true);
        QPalette palette = form_.palette();
        palette.setColor(QPalette::Window, kBackground);
        form_.setPalette(palette);
        form_.resize(300, 200);
        // The box covers x 10 to 109 and y 10 to 59, so its middle is (60, 35).
        image_.SetBounds(10, 10, 100, 50);
        image_.Stretch = true;
    }

    static inline const QColor kBackground{0xF0, 0xF0, 0xF0};
    QWidget form_;
    vcl::TImage image_{&form_, "Image1"};
};

TEST_F(ImageTest, DrawsNothingWhileEmptyAndStretchesAPictureOverItsWholeArea) {
    // With no picture, the middle of the box shows the form's background.
    EXPECT_EQ(form_.grab().toImage().pixelColor(60, 35), kBackground);

    const std::string red = fromHex("00 00 FF FF");
    image_.SetPicture(bitmapOf(2, 2, red + red + red + red));
    const QImage shot = form_.grab().toImage();
    // The corner (10,10), the opposite corner (109,59) and the middle are all red, showing that a
    // 2 × 2 picture is stretched over every pixel of the box. Point (111,35) lies past the right
    // edge at 109 and keeps the background.
    for (const QPoint p : {QPoint(10, 10), QPoint(109, 59), QPoint(60, 35)}) {
        EXPECT_EQ(shot.pixelColor(p), QColor(Qt::red)) << p.x() << "," << p.y();
    }
    EXPECT_EQ(shot.pixelColor(111, 35), kBackground);

    image_.ClearPicture();
    EXPECT_TRUE(image_.Picture().Empty());
    EXPECT_EQ(form_.grab().toImage().pixelColor(60, 35), kBackground);
}

TEST_F(ImageTest, KeepsItsOwnCopySharingThePixels) {
    graphics::TBitmap picture = bitmapOf(2, 2, kTwoByTwoPixels);
    // Right after SetPicture the pixels are shared, but the write through the caller's ScanLine
    // below leaves the image's copy as it was.
    image_.SetPicture(picture);
    EXPECT_TRUE(image_.Picture().SharesPixelsWith(picture));
    picture.ScanLine(0)[0] = 0x55;
    EXPECT_EQ(topFirst(image_.Picture()), kTwoByTwoPixels);
}

TEST_F(ImageTest, BlendsAPictureWithAlphaOverTheFormAndDrawsOthersOpaque) {
    // Left column transparent, right column red at alpha 128; top row only, bottom opaque.
    const std::string pixels = fromHex("00 00 00 00  00 00 FF 80  FF 00 00 FF  FF 00 00 FF");
    graphics::TBitmap picture = bitmapOf(2, 2, pixels);
    picture.SetAlphaFormat(graphics::afDefined);
    // Stretched over 100 × 50, each source pixel covers 50 × 25. So (20,15) falls in the top-left
    // pixel, (100,15) in the top-right one and (20,50) in the bottom-left one.
    image_.SetPicture(picture);
    QImage shot = form_.grab().toImage();
    EXPECT_EQ(shot.pixelColor(20, 15), kBackground) << "a transparent pixel shows the form";
    const QColor mix = shot.pixelColor(100, 15);
    // Worked numbers: half-alpha red over 240 gives 255·128/255 + 240·127/255 ≈ 128 + 119.5 =
    // 247.5, about 248. Green and blue each get 0 + 119.5, about 120.
    EXPECT_EQ(mix, QColor(248, 120, 120)) << "about an even mix of red and the form";
    EXPECT_EQ(shot.pixelColor(20, 50), QColor(Qt::blue));

    // Without afDefined the alpha byte is ignored, so the fully transparent pixel draws black and
    // the half-alpha one draws plain red.
    image_.SetPicture(bitmapOf(2, 2, pixels));  // afIgnored: the alpha means nothing
    shot = form_.grab().toImage();
    EXPECT_EQ(shot.pixelColor(20, 15), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(100, 15), QColor(Qt::red));
}

TEST(OpenDialog, GoesThroughTheSeamAndStartsFromTheFileChosenLast) {
    ScriptedDialogs dialogs;
    vcl::TOpenDialog dialog("OpenDialog1");
    // Scripted answers are used in order: the first Execute gets the file and the second gets a
    // cancel.
    dialogs.answerOpenFile("/pictures/a.png");
    dialogs.answerOpenFile(std::nullopt);

    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, "/pictures/a.png");
    EXPECT_FALSE(dialog.Execute()) << "cancelled";
    EXPECT_EQ(dialog.FileName, "/pictures/a.png");

    ASSERT_EQ(dialogs.openFileRequests().size(), 2u);
    // The first request starts from an empty name, and the second starts from the file chosen
    // before it.
    EXPECT_EQ(dialogs.openFileRequests()[0].fileName, "");
    EXPECT_EQ(dialogs.openFileRequests()[1].fileName, "/pictures/a.png");
    EXPECT_EQ(dialogs.openFileRequests()[1].filter, "") << "every file";
}

}  // namespace
}  // namespace tovimar::test
