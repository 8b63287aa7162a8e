#pragma once
// The real window against a real tovimar-server, and the pictures the tests put in its table.

#include "ClientMainUnit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QTest>
#include <QToolTip>

#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/wic_image.h"
#include "platform/vcl/application.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "tests/app/remote_table.h"
#include "tests/graphics/image_files.h"
#include "tests/graphics/pictures.h"
#include "tests/support/scripted_dialogs.h"

namespace tovimar::test {

// The serial form a picture gets when the window adds it from a PNG file.
inline std::string storedFormOf(const QImage& image) {
    graphics::TWICImage decoded;
    decoded.LoadFromBytes(wire::SharedBytes::copyOf(encoded(image, "png")));
    graphics::TBitmap bitmap;
    bitmap.Assign(decoded);
    return serialFormOf(bitmap);
}

// Left half opaque red, right half fully transparent.
inline QImage redAndClear(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, x < width / 2 ? QColor(255, 0, 0) : QColor(0, 0, 255, 0));
    return image;
}

class WindowFixture : public ::testing::Test {
  protected:
    std::unique_ptr<TForm2> openWindow(std::uint16_t port) {
        auto form = std::make_unique<TForm2>(vcl::Application, port);
        form->show();
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        return form;
    }

    static int pictureColumn(TForm2& form) {
        const QAbstractItemModel& model = *form.DBGrid1->model();
        for (int c = 0; c < model.columnCount(); ++c) {
            if (model.headerData(c, Qt::Horizontal).toString() == "Picture") return c;
        }
        return -1;
    }
    static std::vector<int> keysShown(TForm2& form) {
        std::vector<int> keys;
        const QAbstractItemModel& grid = *form.DBGrid1->model();
        for (int row = 0; row < grid.rowCount(); ++row)
            keys.push_back(grid.data(grid.index(row, 0)).toInt());
        return keys;
    }
    // Rests the pointer on the Picture cell of `row`: the tooltip event Qt sends then.
    static void hover(TForm2& form, int row) {
        QWidget* viewport = form.DBGrid1->viewport();
        const QRect cell =
            form.DBGrid1->visualRect(form.DBGrid1->model()->index(row, pictureColumn(form)));
        QHelpEvent event(QEvent::ToolTip, cell.center(), viewport->mapToGlobal(cell.center()));
        QApplication::sendEvent(viewport, &event);
    }

    // Qt hides a tooltip a moment after it is told to; waits for that.
    [[nodiscard]] static bool hideTooltip() {
        QToolTip::hideText();
        return QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2'000);
    }

    std::string file(const char* name, const std::string& bytes) {
        const std::filesystem::path path = dir_ / name;
        writeFile(path, bytes);
        return path.string();
    }

    ScriptedDialogs dialogs_;
    TempDir dir_;
};

}  // namespace tovimar::test
