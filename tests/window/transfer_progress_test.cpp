// Progress on long work, in the real window against a real tovimar-server that can be made to
// answer slowly.

#include "ClientMainUnit.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/application.h"
#include "support/server_process.h"
#include "tests/app/remote_table.h"
#include "tests/support/scripted_dialogs.h"

namespace tovimar::test {
namespace {

// What the progress dialog showed while the window was busy, read by a timer: timers run only
// when the window lets events through.
struct Watched {
    int ticks = 0;
    std::vector<std::string> texts;
    std::vector<int> values;
};

TEST(TransferProgressTest, ASlowOpenShowsTheBytesReceivedAndAFastOneShowsNothing) {
    // Half a megabyte of picture: three seconds at the slow pace, nothing without one.
    const std::string picture(512 * 1024, 'p');
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool shown;
    } cases[] = {{"slow", {"--pace-replies", "200000"}, true}, {"fast", {}, false}};
    for (const auto& c : cases) {
        ServerConfig config;
        config.args = c.args;
        ServerProcess server(config);
        RemoteTable(server.port()).put(1, picture);

        ScriptedDialogs dialogs;
        Watched watched;
        TForm2* form = nullptr;
        QTimer watch;
        watch.setInterval(50);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            ++watched.ticks;
            if (form == nullptr || form->TransferProgress().Dialog() == nullptr) return;
            watched.texts.push_back(form->TransferProgress().Text().toStdString());
            watched.values.push_back(form->TransferProgress().Value());
        });
        watch.start();
        auto window = std::make_unique<TForm2>(vcl::Application, server.port());
        form = window.get();
        // The table opens while the window is made, before it is shown; the refresh is the
        // same fetch again with the window up.
        window->show();
        window->ClientDataSet1->Refresh();
        watch.stop();

        EXPECT_TRUE(dialogs.boxes().empty()) << c.name << ": " << dialogs.texts().front();
        EXPECT_EQ(window->ClientDataSet1->RecordCount(), 1) << c.name;
        if (c.shown) {
            ASSERT_FALSE(watched.texts.empty()) << c.name;
            EXPECT_EQ(watched.texts.back().rfind("Receiving ", 0), 0u) << watched.texts.back();
            EXPECT_NE(watched.texts.back().find(" of 5"), std::string::npos)
                << "the frame's length is the total: " << watched.texts.back();
            EXPECT_GT(watched.values.back(), 0);
            EXPECT_LE(watched.values.back(), 1000);
        } else {
            EXPECT_TRUE(watched.texts.empty()) << c.name << ": " << watched.texts.front();
            EXPECT_EQ(watched.ticks, 0) << "short calls let no event through";
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(window->TransferProgress().Dialog(), nullptr) << c.name << ": gone once idle";
    }
}

}  // namespace
}  // namespace tovimar::test
