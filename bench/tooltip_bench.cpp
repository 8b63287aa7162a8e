// The thumbnail tooltip of a 12-megapixel picture (4000 × 3000, alpha everywhere) in the real
// window against a real tovimar-server: the time from resting the pointer on its Picture cell
// to the tooltip showing, cold (nothing cached) and cached, and the GUI thread's longest stall
// meanwhile, which must stay under 50 ms.
//
// Baseline, in the same rounds: the same thumbnail made on the GUI thread as the tooltip is
// asked for (the content read, decoded, scaled and shown at once), which stalls the window for
// all of it. A picture left out of the packet is measured too: its row request, like every
// request of the window, is made on the GUI thread, which paints while it waits.

#include <QApplication>
#include <QHelpEvent>
#include <QSignalSpy>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ClientMainUnit.h"
#include "bench/bench_support.h"
#include "bench/photograph.h"
#include "platform/dbx/driver_registry.h"
#include "platform/graphics/bitmap.h"
#include "platform/vcl/application.h"
#include "remote/picture_client.h"
#include "support/server_process.h"
#include "window/picture_tips.h"
#include "window/thumbnail.h"

namespace {

using tovimar::test::ServerConfig;
using tovimar::test::ServerProcess;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int kRounds = 5;

void store(std::uint16_t port, const wire::SharedBytes& picture) {
    remote::PictureClient client(port);
    midas::TClientDataSet& table = client.Table();
    table.Open();
    table.Append();
    table.FieldByName("Primary_key").SetAsInteger(1);
    dynamic_cast<midas::TBlobField&>(table.FieldByName("Picture")).SetAsBytes(picture);
    table.Post();
    table.ApplyUpdates(0);
    table.Close();
}

// The longest time the GUI thread went without running its event loop, seen by a timer that
// asks to run every millisecond.
class StallWatch {
  public:
    StallWatch() {
        timer_.setInterval(1);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = bench::Clock::now();
            longest_ = std::max(longest_, std::chrono::duration<double>(now - last_).count());
            last_ = now;
        });
    }
    void start() {
        longest_ = 0;
        last_ = bench::Clock::now();
        timer_.start();
    }
    // The longest stall, the time since the timer last ran included. Work done in an event
    // that runs the loop inside itself counts only between the times the loop ran.
    double stop() {
        timer_.stop();
        return std::max(longest_, bench::secondsSince(last_));
    }

  private:
    QTimer timer_;
    bench::Clock::time_point last_;
    double longest_ = 0;
};

struct Sample {
    double seconds = 0;
    double stall = 0;
};

class Window {
  public:
    explicit Window(std::uint16_t port)
        : form_(std::make_unique<TForm2>(vcl::Application, port)),
          tips_(*form_->DBGrid1->findChild<window::PictureTips*>()) {
        form_->show();
        QCoreApplication::processEvents();
    }

    // Rests the pointer on the first Picture cell and waits for the tooltip.
    Sample hover() {
        hideTooltip();
        QSignalSpy finished(&tips_, &window::PictureTips::thumbnailFinished);
        StallWatch watch;
        watch.start();
        const auto start = bench::Clock::now();
        sendToolTip();
        while (!QToolTip::isVisible() && finished.isEmpty()) finished.wait(10);
        Sample s;
        s.seconds = bench::secondsSince(start);
        s.stall = watch.stop();
        return s;
    }

    // The baseline: the thumbnail made and shown on the GUI thread at once.
    Sample onTheGuiThread() {
        hideTooltip();
        const auto start = bench::Clock::now();
        midas::TClientDataSet& table = *form_->ClientDataSet1;
        const wire::SharedBytes content = table.BlobAtDisplayRow(0, table.FieldByName("Picture"));
        const window::Thumbnail thumbnail =
            window::MakeThumbnail(content, QToolTip::palette().color(QPalette::ToolTipBase));
        QToolTip::showText(cellCentre(), thumbnail.html, form_->DBGrid1->viewport());
        Sample s;
        s.seconds = bench::secondsSince(start);
        s.stall = s.seconds;
        return s;
    }

    // Fetches the table anew, which drops every thumbnail (not measured).
    void reload() {
        form_->ClientDataSet1->Close();
        form_->ClientDataSet1->Open();
        QCoreApplication::processEvents();
    }

  private:
    // Qt hides a tooltip a moment after it is told to.
    static void hideTooltip() {
        QToolTip::hideText();
        const auto start = bench::Clock::now();
        while (QToolTip::isVisible() && bench::secondsSince(start) < 2) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    QPoint cellCentre() const {
        const QRect cell = form_->DBGrid1->visualRect(form_->DBGrid1->model()->index(0, 1));
        return form_->DBGrid1->viewport()->mapToGlobal(cell.center());
    }
    void sendToolTip() {
        QWidget* viewport = form_->DBGrid1->viewport();
        const QRect cell = form_->DBGrid1->visualRect(form_->DBGrid1->model()->index(0, 1));
        QHelpEvent event(QEvent::ToolTip, cell.center(), viewport->mapToGlobal(cell.center()));
        QApplication::sendEvent(viewport, &event);
    }

    std::unique_ptr<TForm2> form_;
    window::PictureTips& tips_;
};

void report(const char* what, std::vector<Sample> samples) {
    std::vector<double> seconds;
    double stall = 0;
    for (const Sample& s : samples) {
        seconds.push_back(s.seconds);
        stall = std::max(stall, s.stall);
    }
    std::printf("  %-44s median %7.1f ms   longest GUI stall %7.1f ms\n", what,
                bench::median(seconds) * 1000, stall * 1000);
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    dbx::RegisterDataSnapDriver();
    vcl::TApplication application(argc, argv);
    application.Initialize();
    application.setQuitOnLastWindowClosed(false);

    const wire::SharedBytes picture = bench::SerialFormOf(bench::Photograph(
        kWidth, kHeight, [](int x, int y) { return static_cast<std::uint8_t>((x + y) & 0xFF); }));
    std::printf("tooltip of a %d x %d picture (%s stored), %d rounds each, alternating\n", kWidth,
                kHeight, bench::mib(static_cast<double>(picture.size())).c_str(), kRounds);

    std::vector<Sample> cold, cached, baseline, leftOutCold;
    {
        ServerProcess server;
        store(server.port(), picture);
        Window window(server.port());
        for (int round = 0; round < kRounds; ++round) {
            window.reload();
            cold.push_back(window.hover());
            cached.push_back(window.hover());
            window.reload();
            baseline.push_back(window.onTheGuiThread());
        }
    }
    {
        ServerConfig config;
        config.args = {"--blobs", "on-demand"};
        ServerProcess server(config);
        store(server.port(), picture);
        Window window(server.port());
        for (int round = 0; round < kRounds; ++round) {
            window.reload();
            leftOutCold.push_back(window.hover());
        }
    }
    report("ours, cold (decoded on a worker)", cold);
    report("ours, cached", cached);
    report("baseline: made on the GUI thread", baseline);
    report("ours, cold, left out (row request + worker)", leftOutCold);
    return 0;
}
