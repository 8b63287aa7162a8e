// The real program: installed with its desktop entry and icon, and on a real screen, under
// Xvfb against tovimar-server on port 211 in a private network namespace, where the fixed port
// is free. The screenshot stays in the build folder (TOVIMAR_SCREENSHOT_PATH) for people to
// look at.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QStandardPaths>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dbx/driver_registry.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "tests/app/remote_table.h"

namespace tovimar::test {
namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs of pixel rows in `area` that hold dark (text) pixels: one per line of text.
std::vector<std::pair<int, int>> textBands(const QImage& shot, const QRect& area) {
    std::vector<std::pair<int, int>> bands;
    bool inBand = false;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        bool dark = false;
        for (int x = area.left(); x <= area.right() && !dark; ++x)
            dark = qGray(shot.pixel(x, y)) < 80;
        if (dark && !inBand) bands.push_back({y, y});
        if (dark) bands.back().second = y;
        inBand = dark;
    }
    return bands;
}

TEST(RealProgram, InstallsWithItsDesktopEntryAndItsIconInFiveSizes) {
    TempDir prefix;
    const ProcessResult install =
        runProcess({TOVIMAR_CMAKE_COMMAND, "--install", TOVIMAR_APP_BUILD_DIR, "--prefix",
                    prefix.path().string()});
    ASSERT_EQ(install.exitCode, 0) << install.output;
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix / "bin/tovimar"));
    const std::string entry = readFile(prefix / "share/applications/tovimar.desktop");
    for (const char* line :
         {"\nName=Tovimar\n", "\nExec=tovimar\n", "\nIcon=tovimar\n", "\nType=Application\n"}) {
        EXPECT_NE(entry.find(line), std::string::npos) << line << " in\n" << entry;
    }
    for (int size : {16, 24, 32, 48, 256}) {
        const std::filesystem::path icon = prefix.path() / "share/icons/hicolor" /
                                           (std::to_string(size) + "x" + std::to_string(size)) /
                                           "apps/tovimar.png";
        EXPECT_EQ(QImage(QString::fromStdString(icon.string())).size(), QSize(size, size)) << icon;
    }
}

TEST(RealProgram, ShowsItsWindowWithTheRemoteTableOnAScreen) {
    const QString unshare = QStandardPaths::findExecutable("unshare");
    if (unshare.isEmpty() || runProcess({unshare.toStdString(), "-rn", "true"}).exitCode != 0) {
        GTEST_SKIP() << "no private network namespace here (unshare -rn), and port 211 is not a "
                        "test's to take";
    }
    ASSERT_FALSE(QStandardPaths::findExecutable("Xvfb").isEmpty())
        << "scripts/install-deps installs xvfb";
    ASSERT_FALSE(QStandardPaths::findExecutable("import").isEmpty())
        << "scripts/install-deps installs imagemagick";

    dbx::RegisterDataSnapDriver();
    TempDir dir;
    const std::filesystem::path database = dir / "pictures.db";
    {
        ServerConfig config;
        config.args = {"--database", "sqlite:" + database.string()};
        config.temporaryDatabase = false;
        ServerProcess server(config);
        RemoteTable(server.port()).add({1, 2});
    }

    const std::string png = TOVIMAR_SCREENSHOT_PATH;
    std::filesystem::remove(png);
    const ProcessResult run =
        runProcess({unshare.toStdString(), "-rn", TOVIMAR_SCREENSHOT_SCRIPT, serverBinary(),
                    TOVIMAR_CLIENT_BINARY, database.string(), png, dir.path().string()},
                   {}, 60s);
    ASSERT_EQ(run.exitCode, 0) << run.output << "\nclient:\n"
                               << readFile(dir / "client.log") << "\nserver:\n"
                               << readFile(dir / "server.log");

    const QImage shot(QString::fromStdString(png));
    ASSERT_FALSE(shot.isNull()) << png;
    // No window manager: the window's client area starts at the screen's corner.
    EXPECT_EQ(QColor(shot.pixel(400, 300)), QColor(0xF0, 0xF0, 0xF0)) << "the window's face";
    EXPECT_EQ(textBands(shot, QRect(32, 24, 193, 25)).size(), 1u) << "a button's caption";
    // The grid without its indicator column: the title row, then the two records, then
    // nothing but empty space.
    const std::vector<std::pair<int, int>> grid = textBands(shot, QRect(776, 0, 184, 411));
    ASSERT_EQ(grid.size(), 3u) << "title row and two records";
    EXPECT_LT(grid[0].second, 24) << "the title row is at the top";
}

}  // namespace
}  // namespace tovimar::test
