// Thumbnails as the tooltips of the window's Picture cells, against a real tovimar-server.

#include <QDialog>
#include <QSignalSpy>
#include <QTimer>
#include <QToolTip>

#include "tests/window/window_fixture.h"
#include "window/picture_tips.h"
#include "window/transfer_progress_dialog.h"

namespace tovimar::test {
namespace {

class PictureTipsTest : public WindowFixture {
  protected:
    static window::PictureTips& tips(TForm2& form) {
        return *form.DBGrid1->findChild<window::PictureTips*>();
    }
    // Rests on `row` and waits for its thumbnail; true when it was shown.
    static bool hoverAndWait(TForm2& form, int row) {
        // The second argument of thumbnailFinished is a bool that tells whether the tooltip was
        // shown. first() reads the earliest emission, and a 10-second timeout makes the helper
        // return false.
        QSignalSpy finished(&tips(form), &window::PictureTips::thumbnailFinished);
        hover(form, row);
        if (!finished.wait(10'000)) return false;
        return finished.first().at(1).toBool();
    }
    // The image inside the tooltip's text.
    static QImage tooltipImage() {
        // The thumbnail sits in the tooltip HTML as a base64 data URL. The payload starts 7
        // characters after "base64," (that marker's length) and runs to the next double quote. A
        // null image is returned when the text has no such marker.
        const QString html = QToolTip::text();
        const qsizetype from = html.indexOf("base64,");
        if (from < 0) return {};
        const qsizetype to = html.indexOf('"', from);
        return QImage::fromData(
            QByteArray::fromBase64(html.mid(from + 7, to - from - 7).toLatin1()));
    }
    // Counts how often "AS_RowRequest(" appears in the server's log. Each search restarts one
    // character past the previous match, so every occurrence is counted once.
    static std::size_t rowRequests(const ServerProcess& server) {
        const std::string log = server.log();
        std::size_t n = 0;
        for (std::size_t at = log.find("AS_RowRequest("); at != std::string::npos;
             at = log.find("AS_RowRequest(", at + 1))
            ++n;
        return n;
    }
};

// A 320×200 picture fitted into 160×160 is halved to 160×100. Pixel x=20 lies in the red left
// half, and x=140 in the clear right half, which must show the tooltip background colour. The grid
// cell itself still reads "(BLOB)", and no message box may appear.
TEST_F(PictureTipsTest, AnInlinePictureShowsScaledOverTheTooltipBackgroundWithItsSize) {
    ServerProcess server;
    const std::string stored = storedFormOf(redAndClear(320, 200));
    RemoteTable(server.port()).put(1, stored);
    auto form = openWindow(server.port());

    ASSERT_TRUE(hoverAndWait(*form, 0));
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_NE(QToolTip::text().indexOf("320 × 200 · 250 KB"), -1) << QToolTip::text().toStdString();
    const QImage thumbnail = tooltipImage();
    ASSERT_EQ(thumbnail.size(), QSize(160, 100)) << "fit into 160 × 160, as it was shaped";
    EXPECT_EQ(thumbnail.pixelColor(20, 50), QColor(255, 0, 0));
    EXPECT_EQ(thumbnail.pixelColor(140, 50), QToolTip::palette().color(QPalette::ToolTipBase))
        << "the clear half shows the tooltip's background";
    const QAbstractItemModel& grid = *form->DBGrid1->model();
    EXPECT_EQ(grid.data(grid.index(0, pictureColumn(*form))).toString(), "(BLOB)");
    EXPECT_TRUE(dialogs_.boxes().empty());
}

// Opening the grid must send no row request. The first hover sends exactly one. After the tooltip
// is hidden, a second hover must show the tooltip immediately and send nothing more. 40×30 already
// fits within 160×160, so it keeps its size.
TEST_F(PictureTipsTest, ALeftOutPictureIsFetchedByOneRowRequestAndThenComesFromTheCache) {
    ServerConfig config;
    config.args = {"--blobs", "on-demand"};
    ServerProcess server(config);
    RemoteTable(server.port()).put(1, storedFormOf(redAndClear(40, 30)));
    auto form = openWindow(server.port());
    EXPECT_EQ(rowRequests(server), 0u) << "showing the grid fetches no picture";

    ASSERT_TRUE(hoverAndWait(*form, 0));
    EXPECT_EQ(rowRequests(server), 1u);
    EXPECT_NE(QToolTip::text().indexOf("40 × 30"), -1);

    ASSERT_TRUE(hideTooltip());
    hover(*form, 0);
    EXPECT_TRUE(QToolTip::isVisible()) << "at once, from the cache";
    EXPECT_EQ(tooltipImage().size(), QSize(40, 30)) << "never enlarged";
    EXPECT_EQ(rowRequests(server), 1u);
    EXPECT_EQ(form->ClientDataSet1->RecNo(), 1) << "the cursor stays where it was";
}

TEST_F(PictureTipsTest, TheWindowKeepsPaintingWhileALeftOutPictureIsFetched) {
    ServerConfig config;
    // About half a second for the picture's reply.
    config.args = {"--blobs", "on-demand", "--pace-replies", "200000"};
    ServerProcess server(config);
    RemoteTable(server.port()).put(1, storedFormOf(redAndClear(160, 160)));
    auto form = openWindow(server.port());

    // Long work shows a progress dialog that runs the loop too, but only after a while.
    const auto progressShown = [&form] {
        // Looks the dialog up by its object name among the form's children; it counts only while
        // it is actually visible.
        const auto* dialog = form->findChild<QDialog*>(window::TransferProgressDialog::kObjectName);
        return dialog != nullptr && dialog->isVisible();
    };
    int ticks = 0;
    QTimer timer;
    timer.setInterval(5);
    // Ticks are counted only while no progress dialog is showing. A positive count therefore
    // proves the window's own wait ran the event loop, and not the dialog's.
    QObject::connect(&timer, &QTimer::timeout, [&] { ticks += progressShown() ? 0 : 1; });
    timer.start();
    QSignalSpy finished(&tips(*form), &window::PictureTips::thumbnailFinished);
    hover(*form, 0);
    // Checked right after hover() returns and before waiting for the thumbnail, so the ticks come
    // from the time the row request was waiting.
    EXPECT_GT(ticks, 0) << "the event loop ran as soon as the row request waited";
    ASSERT_TRUE(finished.wait(10'000));
    EXPECT_TRUE(finished.first().at(1).toBool());
    EXPECT_EQ(rowRequests(server), 1u);
    EXPECT_TRUE(dialogs_.boxes().empty());
}

// Text that is not an image reaches the tooltip as the decoder's message, and it does not raise a
// message box.
TEST_F(PictureTipsTest, ContentThatIsNoBitmapShowsItsMessageInTheTooltip) {
    ServerProcess server;
    RemoteTable(server.port()).put(1, "this is no picture at all");
    auto form = openWindow(server.port());

    ASSERT_TRUE(hoverAndWait(*form, 0));
    EXPECT_EQ(QToolTip::text(), "Bitmap image is not valid.");
    EXPECT_TRUE(dialogs_.boxes().empty()) << "never a message box";
}

// Each case hovers the second row and then deletes or refreshes before the event loop delivers the
// thumbnail. The late thumbnail must report that it was not shown, leave no tooltip, and leave
// nothing in the cache.
TEST_F(PictureTipsTest, ATooltipForARowDeletedOrReloadedMeanwhileIsNotShown) {
    const struct {
        const char* name;
        void (*change)(TForm2&);
    } cases[] = {
        {"deleted", [](TForm2& f) { f.ClientDataSet1->Delete(); }},
        {"refreshed", [](TForm2& f) { f.ClientDataSet1->Refresh(); }},
    };
    for (const auto& c : cases) {
        ServerProcess server;
        const std::string stored = storedFormOf(redAndClear(64, 64));
        RemoteTable table(server.port());
        table.put(1, stored);
        table.put(2, stored);
        auto form = openWindow(server.port());
        // Any tooltip from opening the window is hidden first, so the visibility check further
        // down reflects only this hover.
        ASSERT_TRUE(hideTooltip());

        QSignalSpy finished(&tips(*form), &window::PictureTips::thumbnailFinished);
        hover(*form, 1);
        // Before the window sees the thumbnail: it is delivered through the event loop.
        c.change(*form);
        ASSERT_TRUE(finished.wait(10'000)) << c.name;
        EXPECT_FALSE(finished.first().at(1).toBool()) << c.name;
        EXPECT_FALSE(QToolTip::isVisible()) << c.name;
        EXPECT_EQ(tips(*form).CachedCount(), 0u) << c.name;
    }
}

}  // namespace
}  // namespace tovimar::test
