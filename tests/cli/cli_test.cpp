// tovimar-cli as a user runs it, against a real server.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/midas/fields.h"
#include "remote/apply_updates.h"
#include "remote/picture_client.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "tests/graphics/image_files.h"

namespace tovimar::test {
namespace {

ProcessResult runCli(std::uint16_t port, std::vector<std::string> args) {
    args.insert(args.begin(), {TOVIMAR_CLI_BINARY, "--port", std::to_string(port)});
    return runProcess(args);
}

// The Cyrillic text checks that non-ASCII input goes through the server unchanged, and that the
// CLI adds one trailing newline to what it prints.
TEST(Cli, EchoAndReversePrintTheServersAnswer) {
    ServerProcess server;
    EXPECT_EQ(runCli(server.port(), {"echo", "Привет, мир"}).output, "Привет, мир\n");
    const ProcessResult reversed = runCli(server.port(), {"reverse", "abc"});
    EXPECT_EQ(reversed.exitCode, 0);
    EXPECT_EQ(reversed.output, "cba\n");
}

// Stopping the server after reading its port leaves a port that nothing listens on, so the connect
// is refused. The expected text keeps the "\r\n" between the error number and its text, and the
// CLI adds only the final "\n". Since `output` is compared with an error message here,
// runProcess's result evidently holds what the CLI writes for failures too.
TEST(Cli, FailuresGoToStandardErrorWithExitCodeOne) {
    ServerProcess server;
    const std::uint16_t port = server.port();
    server.stop();
    const ProcessResult r = runCli(port, {"echo", "hi"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, "Socket Error # 10061\r\nConnection refused.\n");
}

// Adds records with the given keys and picture sizes through a client dataset of our own.
void addRecords(std::uint16_t port, const std::vector<std::pair<int, std::size_t>>& records) {
    // Each record is appended and posted locally, and all of them go to the server in a single
    // ApplyUpdatesReportingRejection call after the loop. Each picture is `size` bytes of 'p', so
    // its length is known but it is never a valid bitmap. A size of 0 stores an empty picture,
    // which later commands report as no picture.
    remote::PictureClient client(port);
    midas::TClientDataSet& table = client.Table();
    table.Open();
    for (const auto& [key, size] : records) {
        table.Append();
        table.FieldByName("Primary_key").SetAsInteger(key);
        // The reference form of dynamic_cast throws std::bad_cast if "Picture" is not a blob
        // field, so a schema mismatch fails the test loudly instead of storing nothing.
        dynamic_cast<midas::TBlobField&>(table.FieldByName("Picture"))
            .SetAsBytes(wire::SharedBytes::copyOf(std::string(size, 'p')));
        table.Post();
    }
    remote::ApplyUpdatesReportingRejection(table, 0);
    table.Close();
}

// `list` prints one "key<TAB>picture size" line per record, in key order. The 0-byte and
// 70,000-byte pictures cover the empty and the large case. Deleting the same key a second time
// must fail with exit code 1 and name the key.
TEST(Cli, ListsAndDeletesRecords) {
    ServerProcess server;
    addRecords(server.port(), {{1, 10}, {2, 0}, {3, 70'000}});
    EXPECT_EQ(runCli(server.port(), {"list"}).output, "1\t10\n2\t0\n3\t70000\n");

    const ProcessResult deleted = runCli(server.port(), {"delete", "2"});
    EXPECT_EQ(deleted.exitCode, 0) << deleted.output;
    EXPECT_EQ(runCli(server.port(), {"list"}).output, "1\t10\n3\t70000\n");

    const ProcessResult missing = runCli(server.port(), {"delete", "2"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.output, "No record with Primary_key 2\n");
}

// Only the two readable files get keys, so text.png does not use up key 2. A failure is reported
// as "path: Invalid image" while later files are still added. Sizes follow from the stored bitmap:
// two.png is 54 + 16 = 70 bytes, and the 3 × 1 gradient is 54 + 12 = 66 bytes. wide.jpg holds PNG
// data, so it is decoded by its content and not by its extension.
TEST(Cli, AddStoresEachFileAsABitmapUnderTheNextKeyAndGoesOnPastABadOne) {
    ServerProcess server;
    TempDir dir;
    // A 2 × 2 PNG with a half-transparent pixel; its serial form is 54 + 16 bytes.
    QImage image(2, 2, QImage::Format_ARGB32);
    image.setPixelColor(0, 0, QColor(255, 0, 0, 255));
    image.setPixelColor(1, 0, QColor(0, 255, 0, 128));
    image.setPixelColor(0, 1, QColor(0, 0, 255, 0));
    image.setPixelColor(1, 1, QColor(255, 255, 255, 255));
    writeFile(dir / "two.png", encoded(image, "png"));
    writeFile(dir / "text.png", "not a picture");
    writeFile(dir / "wide.jpg", encoded(gradient(3, 1), "png"));  // named by content, not name

    const ProcessResult added =
        runCli(server.port(), {"add", (dir / "two.png").string(), (dir / "text.png").string(),
                               (dir / "wide.jpg").string()});
    EXPECT_EQ(added.exitCode, 1) << "one of three failed";
    EXPECT_EQ(added.output, "1\t" + (dir / "two.png").string() + "\n" +
                                (dir / "text.png").string() + ": Invalid image\n2\t" +
                                (dir / "wide.jpg").string() + "\n");
    EXPECT_EQ(runCli(server.port(), {"list"}).output, "1\t70\n2\t66\n");

    // The stored bytes come back exactly, and encoded in another format they keep their alpha.
    const ProcessResult stored = runCli(server.port(), {"export", "1", "-"});
    EXPECT_EQ(stored.exitCode, 0);
    ASSERT_EQ(stored.output.size(), 70u);
    EXPECT_EQ(stored.output.substr(0, 2), "BM");
    // The upper-case ".BMP" extension still counts as a bitmap target: the file must equal the
    // stored bytes exactly, with no re-encoding.
    EXPECT_EQ(runCli(server.port(), {"export", "1", (dir / "back.BMP").string()}).exitCode, 0);
    EXPECT_EQ(readFile(dir / "back.BMP"), stored.output);
    // Exporting to ".png" re-encodes the picture. The half-transparent pixel must keep alpha 128,
    // and for the fully transparent one only the alpha is compared, because its colour channels
    // need not survive.
    EXPECT_EQ(runCli(server.port(), {"export", "1", (dir / "back.png").string()}).exitCode, 0);
    const QImage back(QString::fromStdString((dir / "back.png").string()));
    ASSERT_EQ(back.size(), QSize(2, 2));
    EXPECT_EQ(back.pixelColor(1, 0), QColor(0, 255, 0, 128));
    EXPECT_EQ(back.pixelColor(0, 1).alpha(), 0);
}

// Record 1 holds 20 bytes that are not a bitmap and record 2 holds nothing, so one.png is added
// under the next key, 3. Each refusal must exit with code 1 and print exactly its message.
TEST(Cli, ExportRefusesWhatItCannotWriteAndExportAllWritesEveryPicture) {
    ServerProcess server;
    TempDir dir;
    addRecords(server.port(), {{1, 20}, {2, 0}});  // 20 bytes that are no bitmap, and none
    writeFile(dir / "one.png", encoded(gradient(4, 3), "png"));
    ASSERT_EQ(runCli(server.port(), {"add", (dir / "one.png").string()}).exitCode, 0);

    const struct {
        std::vector<std::string> args;
        std::string message;
    } refusals[] = {
        {{"export", "9", "x.png"}, "No record with Primary_key 9\n"},
        {{"export", "2", "x.png"}, "The record with Primary_key 2 has no picture\n"},
        {{"export", "1", "x.png"}, "Bitmap image is not valid\n"},
        {{"export", "3", (dir / "x.nope").string()}, "Unknown picture file extension (.nope)\n"},
    };
    for (const auto& refusal : refusals) {
        const ProcessResult r = runCli(server.port(), refusal.args);
        EXPECT_EQ(r.exitCode, 1) << refusal.message;
        EXPECT_EQ(r.output, refusal.message);
    }
    // The refused extension must be detected before any file is created.
    EXPECT_FALSE(std::filesystem::exists(dir / "x.nope"));

    // `--all` writes each picture as "<key>.png" in the given directory. A record that fails is
    // reported as "key: message", and the command goes on with the others. A record with no
    // picture is skipped without a message or a file. Any failure makes the exit code 1.
    const ProcessResult all = runCli(server.port(), {"export", "--all", (dir / "all").string()});
    EXPECT_EQ(all.exitCode, 1) << "record 1 holds no bitmap";
    EXPECT_EQ(all.output, "1: Bitmap image is not valid\n");
    const QImage three(QString::fromStdString((dir / "all" / "3.png").string()));
    EXPECT_EQ(three.size(), QSize(4, 3));
    EXPECT_FALSE(std::filesystem::exists(dir / "all" / "2.png"));
}

// Both commands read the same 2 × 2 PNG and store it as a 70-byte bitmap. `send-stream` prints the
// size the server reports, and `send-string` prints the server method's text answer. The two
// exports are compared to show that both paths store identical bytes under keys 1 and 2.
TEST(Cli, SendStreamAndSendStringHandThePictureToTheServerMethods) {
    ServerProcess server;
    TempDir dir;
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(qRgb(10, 20, 30));
    writeFile(dir / "two.png", encoded(image, "png"));

    const ProcessResult stream = runCli(server.port(), {"send-stream", (dir / "two.png").string()});
    EXPECT_EQ(stream.exitCode, 0);
    EXPECT_EQ(stream.output, "70\n");
    const ProcessResult text = runCli(server.port(), {"send-string", (dir / "two.png").string()});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.output, "string on client 70\n");
    EXPECT_EQ(runCli(server.port(), {"list"}).output, "1\t70\n2\t70\n");
    EXPECT_EQ(runCli(server.port(), {"export", "1", "-"}).output,
              runCli(server.port(), {"export", "2", "-"}).output);
}

// `script -qec` runs the list command under a pseudo-terminal: -q keeps script's own messages out,
// -e passes on the child's exit code, -c gives the command, and the typescript goes to /dev/null.
// The progress line must appear there but not in the piped run, where the output must be exactly
// the listing.
TEST(Cli, ALongTransferShowsItsProgressOnATerminalAndNothingElsewhere) {
    // script(1) gives the CLI a terminal of its own.
    const std::string script = "/usr/bin/script";
    if (!std::filesystem::exists(script)) GTEST_SKIP() << "no script(1) here";
    ServerConfig config;
    config.args = {"--pace-replies", "400000"};
    ServerProcess server(config);
    {
        remote::PictureClient client(server.port());
        client.Table().Open();
        client.Table().Append();
        client.Table().FieldByName("Primary_key").SetAsInteger(1);
        client.Table().FieldByName("Picture").SetAsString(std::string(600'000, 'p'));
        client.Table().Post();
        ASSERT_EQ(client.Table().ApplyUpdates(0), 0);
    }
    const std::string list =
        std::string(TOVIMAR_CLI_BINARY) + " --port " + std::to_string(server.port()) + " list";

    const ProcessResult onTerminal = runProcess({script, "-qec", list, "/dev/null"}, {}, 60s);
    EXPECT_EQ(onTerminal.exitCode, 0) << onTerminal.output;
    EXPECT_NE(onTerminal.output.find("Receiving "), std::string::npos) << onTerminal.output;
    // Only the leading digit of the frame length is checked, not the full number.
    EXPECT_NE(onTerminal.output.find(" of 5"), std::string::npos) << "the frame's length";
    EXPECT_NE(onTerminal.output.find("1\t600000"), std::string::npos) << onTerminal.output;

    const ProcessResult piped = runCli(server.port(), {"list"});
    EXPECT_EQ(piped.output, "1\t600000\n");
}

}  // namespace
}  // namespace tovimar::test
