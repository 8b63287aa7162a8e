// The picture box and the open-file dialog, as the window's commands will use them.

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <optional>
#include <string>

#include "platform/vcl/image.h"
#include "platform/vcl/open_dialog.h"
#include "tests/support/scripted_dialogs.h"

namespace tovimar::test {
namespace {

TEST(Image, DrawsNothingWhileEmptyAndStretchesAPictureOverItsWholeArea) {
    QWidget form;
    form.setAutoFillBackground(true);
    QPalette palette = form.palette();
    palette.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
    form.setPalette(palette);
    form.resize(300, 200);
    vcl::TImage image(&form, "Image1");
    image.SetBounds(10, 10, 100, 50);
    image.Stretch = true;
    EXPECT_EQ(form.grab().toImage().pixelColor(60, 35), QColor(0xF0, 0xF0, 0xF0));

    QImage picture(2, 2, QImage::Format_RGB32);
    picture.fill(Qt::red);
    image.SetPicture(picture);
    const QImage shot = form.grab().toImage();
    for (const QPoint p : {QPoint(10, 10), QPoint(109, 59), QPoint(60, 35)}) {
        EXPECT_EQ(shot.pixelColor(p), QColor(Qt::red)) << p.x() << "," << p.y();
    }
    EXPECT_EQ(shot.pixelColor(111, 35), QColor(0xF0, 0xF0, 0xF0));
}

TEST(OpenDialog, GoesThroughTheSeamAndStartsFromTheFileChosenLast) {
    ScriptedDialogs dialogs;
    vcl::TOpenDialog dialog("OpenDialog1");
    dialogs.answerOpenFile("/pictures/a.png");
    dialogs.answerOpenFile(std::nullopt);

    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, "/pictures/a.png");
    EXPECT_FALSE(dialog.Execute()) << "cancelled";
    EXPECT_EQ(dialog.FileName, "/pictures/a.png");

    ASSERT_EQ(dialogs.openFileRequests().size(), 2u);
    EXPECT_EQ(dialogs.openFileRequests()[0].fileName, "");
    EXPECT_EQ(dialogs.openFileRequests()[1].fileName, "/pictures/a.png");
    EXPECT_EQ(dialogs.openFileRequests()[1].filter, "") << "every file";
}

}  // namespace
}  // namespace tovimar::test
