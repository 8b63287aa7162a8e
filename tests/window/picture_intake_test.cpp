// Pictures dropped on the window or pasted into it, added as AddPicture adds a chosen file, in
// the real window against a real tovimar-server.

#include <QClipboard>
#include <QMimeData>
#include <QUrl>

#include "tests/window/window_fixture.h"

namespace tovimar::test {
namespace {

class PictureIntakeTest : public WindowFixture {
  protected:
    std::unique_ptr<QMimeData> filesData(const std::vector<std::string>& files) {
        // Carries the files as local-file URLs; the caller owns the returned data.
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const std::string& f : files)
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(f)));
        data->setUrls(urls);
        return data;
    }
    // Drops `data` on the middle of the window, as a drag that ends there delivers it.
    static void drop(TForm2& form, const QMimeData& data) {
        const QPoint at(100, 300);
        // Both events are sent straight to the form, and each acceptance is asserted, so a refused
        // drag or drop fails the test here.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &dropped);
        ASSERT_TRUE(dropped.isAccepted());
    }
    // Waits until the window shows `count` records.
    static bool waitForRecords(TForm2& form, int count) {
        // Waits while processing events for up to 10 000 ms, because records appear only after the
        // window has exchanged them with the server.
        return QTest::qWaitFor([&] { return form.DBGrid1->model()->rowCount() == count; }, 10'000);
    }

    std::string png(const char* name, QColor colour) {
        // A 5 × 3 picture of one colour, written to a PNG file whose path is returned.
        QImage image(5, 3, QImage::Format_ARGB32);
        image.fill(colour);
        return file(name, encoded(image, "png"));
    }
};

TEST_F(PictureIntakeTest, ADropOfTwoGoodFilesAndABadOneAddsTwoRecordsAndShowsOneMessage) {
    ServerProcess server;
    auto form = openWindow(server.port());
    const std::string red = png("red.png", Qt::red);
    const std::string bad = file("bad.png", "no picture in here");
    const std::string blue = png("blue.png", Qt::blue);

    // The middle file holds no picture. The expected result is two records keyed 1 and 2 in drop
    // order, a single "Invalid image." message, and no request for the open dialog.
    drop(*form, *filesData({red, bad, blue}));
    ASSERT_TRUE(waitForRecords(*form, 2));
    // One more round of events, so a message shown after the last record arrives is recorded too.
    QCoreApplication::processEvents();

    EXPECT_EQ(dialogs_.texts(), std::vector<std::string>{"Invalid image."});
    RemoteTable table(server.port());
    EXPECT_EQ(table.keys(), (std::vector<int>{1, 2}));
    // QImage loads the file from its path, so each stored form is compared with the picture as
    // read from disk.
    EXPECT_EQ(table.content(1), storedFormOf(QImage(red.c_str())));
    EXPECT_EQ(table.content(2), storedFormOf(QImage(blue.c_str())));
    EXPECT_TRUE(dialogs_.openFileRequests().empty()) << "no dialog";
}

TEST_F(PictureIntakeTest, PastingAnImageOrAFileListAddsEachPictureOnce) {
    // A picture with partial alpha, to be pasted as image data.
    QImage image(7, 2, QImage::Format_ARGB32);
    image.fill(QColor(10, 200, 30, 100));
    const std::string red = png("red.png", Qt::red);
    const std::string blue = png("blue.png", Qt::blue);
    const struct {
        const char* name;
        std::function<QMimeData*()> data;
        std::vector<std::string> stored;
    } cases[] = {
        {"image",
         [&] {
             // QClipboard takes ownership of the mime data it is given, so it is made with new
             // here and handed over with release() below.
             auto* data = new QMimeData;
             data->setImageData(image);
             return data;
         },
         {storedFormOf(image)}},
        {"files, listed twice, with an icon beside them",
         [&] {
             // Red is listed twice, with image data beside the files. The expected storage has
             // only red then blue, so the file list is used, each file is added once, and the
             // image data is ignored.
             auto* data = filesData({red, blue, red}).release();
             data->setImageData(image);
             return data;
         },
         {storedFormOf(QImage(red.c_str())), storedFormOf(QImage(blue.c_str()))}},
    };
    for (const auto& c : cases) {
        // Each case has its own server and window, and its stored pictures are read back from key
        // 1 up.
        ServerProcess server;
        auto form = openWindow(server.port());
        QGuiApplication::clipboard()->setMimeData(c.data());
        form->DBGrid1->setFocus();
        // Ctrl+V, with the grid focused, is the paste.
        QTest::keyClick(form.get(), Qt::Key_V, Qt::ControlModifier);
        ASSERT_TRUE(waitForRecords(*form, static_cast<int>(c.stored.size()))) << c.name;

        EXPECT_TRUE(dialogs_.boxes().empty()) << c.name << ": " << dialogs_.texts().front();
        RemoteTable table(server.port());
        ASSERT_EQ(table.keys().size(), c.stored.size()) << c.name;
        for (std::size_t i = 0; i < c.stored.size(); ++i)
            EXPECT_EQ(table.content(static_cast<int>(i) + 1), c.stored[i]) << c.name;
    }
}

}  // namespace
}  // namespace tovimar::test
