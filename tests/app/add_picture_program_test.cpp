// The real program adding a picture with transparency as a person would: under Xvfb against
// tovimar-server on port 211 in a private network namespace, "AddPicture" clicked, the file's
// path typed into the real open-file dialog, then the show button clicked, all with xdotool
// (tests/app/add_picture_window.sh). The screenshot stays in the build folder
// (TOVIMAR_ADD_PICTURE_SCREENSHOT_PATH) for people to look at.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QStandardPaths>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/server_process.h"
#include "support/temp_dir.h"

namespace tovimar::test {
namespace {

// Image1's place on the window, whose client area starts at the screen's corner: there is no
// window manager.
constexpr int kBoxLeft = 272;
constexpr int kBoxTop = 24;
constexpr int kBoxWidth = 465;
constexpr int kBoxHeight = 369;
constexpr int kBorder = 40;
const QColor kFace(0xF0, 0xF0, 0xF0);

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The size of the box, so that every pixel of it shows one of the picture's: a fully
// transparent border, then red at alpha 128 on the left and opaque blue on the right.
QImage pictureWithTransparency() {
    QImage picture(kBoxWidth, kBoxHeight, QImage::Format_ARGB32);
    picture.fill(QColor(0x20, 0xC0, 0x20, 0));
    for (int y = kBorder; y < kBoxHeight - kBorder; ++y) {
        for (int x = kBorder; x < kBoxWidth - kBorder; ++x) {
            picture.setPixel(x, y,
                             x < kBoxWidth / 2 ? qRgba(255, 0, 0, 128) : qRgba(0, 0, 255, 255));
        }
    }
    return picture;
}

QColor shown(const QImage& shot, int x, int y) {
    return QColor(shot.pixel(kBoxLeft + x, kBoxTop + y));
}

bool near(int a, int b) {
    return std::abs(a - b) <= 3;
}

TEST(RealProgram, AddsAPictureWithTransparencyThroughTheOpenFileDialogAndShowsIt) {
    const QString unshare = QStandardPaths::findExecutable("unshare");
    if (unshare.isEmpty() || runProcess({unshare.toStdString(), "-rn", "true"}).exitCode != 0) {
        GTEST_SKIP() << "no private network namespace here (unshare -rn), and port 211 is not a "
                        "test's to take";
    }
    for (const char* tool : {"Xvfb", "import", "convert", "xdotool"}) {
        ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty())
            << tool << ": scripts/install-deps installs it";
    }

    TempDir dir;
    const std::filesystem::path picture = dir / "translucent.png";
    ASSERT_TRUE(pictureWithTransparency().save(QString::fromStdString(picture.string())));
    const std::string png = TOVIMAR_ADD_PICTURE_SCREENSHOT_PATH;
    std::filesystem::remove(png);
    const ProcessResult run =
        runProcess({unshare.toStdString(), "-rn", TOVIMAR_ADD_PICTURE_SCRIPT, serverBinary(),
                    TOVIMAR_CLIENT_BINARY, (dir / "pictures.db").string(), picture.string(), png,
                    dir.path().string()},
                   {}, 90s);
    ASSERT_EQ(run.exitCode, 0) << run.output << "\nclient:\n"
                               << readFile(dir / "client.log") << "\nserver:\n"
                               << readFile(dir / "server.log");

    const QImage shot(QString::fromStdString(png));
    ASSERT_FALSE(shot.isNull()) << png;
    // Where the picture is fully transparent, the window's face shows through.
    for (const auto& [x, y] : {std::pair{5, 5},
                               {kBoxWidth - 6, 5},
                               {5, kBoxHeight - 6},
                               {kBoxWidth - 6, kBoxHeight - 6},
                               {kBoxWidth / 2, kBorder / 2}}) {
        EXPECT_EQ(shown(shot, x, y), kFace) << "border at " << x << ", " << y;
    }
    // Alpha 128: red and the face in about equal parts, 255 · 128/255 + 240 · 127/255.
    for (const auto& [x, y] : {std::pair{kBorder + 5, kBorder + 5},
                               {120, 184},
                               {kBoxWidth / 2 - 5, kBoxHeight - kBorder - 5}}) {
        const QColor mix = shown(shot, x, y);
        EXPECT_TRUE(near(mix.red(), 248) && near(mix.green(), 120) && near(mix.blue(), 120))
            << "mix at " << x << ", " << y << ": " << mix.name().toStdString();
    }
    EXPECT_EQ(shown(shot, 330, 184), QColor(0, 0, 255)) << "opaque blue";
    EXPECT_EQ(QColor(shot.pixel(kBoxLeft - 10, 300)), kFace) << "left of the box";
}

}  // namespace
}  // namespace tovimar::test
