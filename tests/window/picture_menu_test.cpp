// The grid's context menu on a record: saving its picture to a file and copying it, in the real
// window against a real tovimar-server.

#include <QClipboard>
#include <QMenu>

#include "tests/window/window_fixture.h"
#include "window/picture_image.h"
#include "window/picture_menu.h"

namespace tovimar::test {
namespace {

// Opaque, half-covering and clear pixels, so that alpha that is lost or doubled shows.
QImage withAlpha() {
    // Six columns by four rows, with the alpha set by column: columns 0 and 1 opaque (255), 2 and
    // 3 half (128), 4 and 5 clear (0). Red runs 40·x up to 200 and green 60·y up to 180, so every
    // pixel has its own colour within 0..255.
    QImage image(6, 4, QImage::Format_ARGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            image.setPixelColor(x, y, QColor(40 * x, 60 * y, 200, x < 2 ? 255 : x < 4 ? 128 : 0));
    return image;
}

// Comparing in premultiplied form multiplies each colour by its alpha, so a clear pixel becomes
// all zero whatever colour a file format or the clipboard kept for it. Only the colour that
// actually shows is compared.
QImage premultiplied(const QImage& image) {
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

class PictureMenuTest : public WindowFixture {
  protected:
    // Dereferences the grid's first PictureMenu child without a check, so each test relies on the
    // window having given the grid one.
    static window::PictureMenu& menuOf(TForm2& form) {
        return *form.DBGrid1->findChild<window::PictureMenu*>();
    }
    // Matches the action's text exactly against the UTF-8 constant and returns null when no action
    // carries it.
    static QAction* action(QMenu& menu, const char* text) {
        for (QAction* a : menu.actions())
            if (a->text() == QString::fromUtf8(text)) return a;
        return nullptr;
    }
};

// Record 1 holds a plain 3×3 picture and record 2 holds withAlpha(), so a save that took the wrong
// row would fail the pixel comparison. Each pass answers the next save dialog with a different
// file name in the temporary directory.
TEST_F(PictureMenuTest, SaveAsWritesPngAndBmpThatReadBackToTheSamePixels) {
    ServerProcess server;
    const std::string stored = storedFormOf(withAlpha());
    RemoteTable table(server.port());
    table.put(1, storedFormOf(QImage(3, 3, QImage::Format_RGB32)));
    table.put(2, stored);
    auto form = openWindow(server.port());

    for (const char* name : {"two.png", "two.BMP"}) {
        const std::string path = (dir_ / name).string();
        dialogs_.answerSaveFile(path);
        // Row index 1 is the second row. The RecNo check further down, which counts from 1,
        // expects 2, so opening the menu moves the cursor to the row it was opened on.
        const std::unique_ptr<QMenu> menu = menuOf(*form).MenuFor(1);
        ASSERT_NE(menu, nullptr);
        QAction* save = action(*menu, window::PictureMenu::kSavePictureAs);
        ASSERT_NE(save, nullptr);
        EXPECT_TRUE(save->isEnabled());
        save->trigger();

        EXPECT_TRUE(dialogs_.boxes().empty()) << name << ": " << dialogs_.texts().front();
        EXPECT_EQ(form->ClientDataSet1->RecNo(), 2) << "the record the menu was opened on";
        ASSERT_FALSE(dialogs_.saveFileRequests().empty());
        // The offered name comes from the record's key 2 and ends in .png even on the pass that
        // answers with a .BMP path.
        EXPECT_EQ(dialogs_.saveFileRequests().back().fileName, "2.png");
        graphics::TWICImage readBack;
        readBack.LoadFromFile(path);
        EXPECT_EQ(premultiplied(window::ImageOf(readBack.Bitmap())), premultiplied(withAlpha()))
            << name;
        // Only the bitmap file must equal the stored bytes exactly; the PNG is checked by its
        // pixels alone.
        if (std::string(name).ends_with(".BMP")) {
            EXPECT_EQ(readFile(path), stored) << "a bitmap is written as stored";
        }
    }
}

// With on-demand blobs the picture is left out of the grid's data. The Copy command must still be
// enabled and, when triggered, must put the fetched picture on the clipboard.
TEST_F(PictureMenuTest, CopyPutsThePictureWithItsAlphaOnTheClipboard) {
    ServerConfig config;
    config.args = {"--blobs", "on-demand"};
    ServerProcess server(config);
    RemoteTable(server.port()).put(1, storedFormOf(withAlpha()));
    auto form = openWindow(server.port());
    // Emptying the clipboard first means an image left there by earlier work cannot satisfy the
    // checks below.
    QGuiApplication::clipboard()->clear();

    const std::unique_ptr<QMenu> menu = menuOf(*form).MenuFor(0);
    QAction* copy = action(*menu, window::PictureMenu::kCopyPicture);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isEnabled()) << "a left-out picture is a picture";
    copy->trigger();

    EXPECT_TRUE(dialogs_.boxes().empty()) << dialogs_.texts().front();
    const QImage copied = QGuiApplication::clipboard()->image();
    EXPECT_TRUE(copied.hasAlphaChannel());
    EXPECT_EQ(premultiplied(copied), premultiplied(withAlpha()));
}

// An empty stored value counts as no picture, so both commands exist but are disabled. With only
// one row, asking for row 1 yields no menu at all.
TEST_F(PictureMenuTest, BothCommandsAreDisabledWhereTheRecordHasNoPicture) {
    ServerProcess server;
    RemoteTable(server.port()).put(1, "");
    auto form = openWindow(server.port());

    const std::unique_ptr<QMenu> menu = menuOf(*form).MenuFor(0);
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(action(*menu, window::PictureMenu::kSavePictureAs)->isEnabled());
    EXPECT_FALSE(action(*menu, window::PictureMenu::kCopyPicture)->isEnabled());
    EXPECT_EQ(menuOf(*form).MenuFor(1), nullptr) << "below the last row";
}

}  // namespace
}  // namespace tovimar::test
