// A full disk under tovimar-server: an apply and an upload that do not fit fail with the
// database's own message, the server goes on serving, and nothing of either is left behind.
//
// The disk is a small tmpfs mounted in a mount namespace of this test process's own, which the
// server and the CLI it starts inherit: nothing outside sees it, and it goes away with the
// process however the test ends. Mounting needs root (CAP_SYS_ADMIN); without it the test
// fails and says so.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

#include "support/server_process.h"
#include "support/temp_dir.h"
#include "tests/server/provider_client.h"
#include "tests/support/test_database.h"
#include "wire/coding.h"
#include "wire/server_class.h"

namespace tovimar::test {
namespace {

using ::testing::HasSubstr;

constexpr std::size_t kDiskBytes = 4u << 20;
// SQLite's message for SQLITE_FULL.
constexpr const char* kDiskFull = "database or disk is full";

class SmallDisk {
  public:
    explicit SmallDisk(std::size_t bytes) {
        if (unshare(CLONE_NEWNS) != 0) fail("cannot make a mount namespace of its own");
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            fail("cannot keep its mounts private");
        }
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (mount("tovimar-small-disk", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                  options.c_str()) != 0) {
            fail("cannot mount a tmpfs of " + std::to_string(bytes) + " bytes");
        }
    }
    ~SmallDisk() { umount2(dir_.path().c_str(), MNT_DETACH); }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    std::filesystem::path operator/(std::string_view name) const { return dir_ / name; }

  private:
    [[noreturn]] static void fail(const std::string& what) {
        throw std::runtime_error("the disk-full test " + what + ": " + std::strerror(errno) +
                                 ". It mounts a small tmpfs and needs root (CAP_SYS_ADMIN) "
                                 "for that");
    }

    TempDir dir_;
};

// An uncompressed 24-bit BMP file, grey, of `width` × `height` pixels.
std::string bmpFile(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t stride = (width * 3 + 3) / 4 * 4;
    std::string file(54 + std::size_t{stride} * height, '\x80');
    auto* p = reinterpret_cast<unsigned char*>(file.data());
    p[0] = 'B';
    p[1] = 'M';
    wire::putLittle32(p + 2, static_cast<std::uint32_t>(file.size()));
    wire::putLittle32(p + 6, 0);
    wire::putLittle32(p + 10, 54);
    wire::putLittle32(p + 14, 40);
    wire::putLittle32(p + 18, width);
    wire::putLittle32(p + 22, height);
    wire::putLittle16(p + 26, 1);
    wire::putLittle16(p + 28, 24);
    std::memset(p + 30, 0, 24);
    return file;
}

ProcessResult cli(std::uint16_t port, std::vector<std::string> args) {
    args.insert(args.begin(), {TOVIMAR_CLI_BINARY, "--port", std::to_string(port)});
    return runProcess(args);
}

TEST(DiskFullTest, ApplyAndUploadFailWithTheDatabasesMessageAndLeaveNothingBehind) {
    const SmallDisk disk(kDiskBytes);
    const std::filesystem::path database = disk / "pictures.db";
    ServerConfig config;
    config.temporaryDatabase = false;
    config.args = {"--database", "sqlite:" + database.string()};
    ServerProcess server(config);
    ProviderClient client(server.port());
    const std::string small(1000, 's');
    client.applyUpdates(deltaOf({inserted(1, 1, picture(small))}), 0);
    const std::map<int, std::string> before{{1, small}};

    // An apply whose picture does not fit, and then the next request on the same connection.
    const std::string large(2 * kDiskBytes, 'L');
    const auto applied = client.call(
        "AS_ApplyUpdates",
        {wire::Value::textUtf8("DataSetProvider1"),
         wire::Value::bytes(wire::encodePacket(
             deltaOf({inserted(1, 2, picture(small)), inserted(2, 3, picture(large))}))),
         wire::Value::int32(0), wire::Value::int32(0), wire::Value::empty(), wire::Value::null()});
    EXPECT_THAT(failed(applied).message, HasSubstr(kDiskFull));
    EXPECT_TRUE(server.waitForLog(kDiskFull));
    EXPECT_EQ(intactSqliteTable(database), before);
    const auto echoed =
        client.raw().execute(ok(client.raw().prepare("TServerMethods1.EchoString")).serverHandle,
                             {wire::Value::textUtf8("still there"), wire::Value::null()});
    EXPECT_EQ(ok(echoed).values.at(1).asTextUtf8(), "still there");

    // Uploads that do not fit, by either method, through the CLI as a user makes them.
    TempDir files;
    std::ofstream(files / "large.bmp", std::ios::binary) << bmpFile(1500, 1000);
    std::ofstream(files / "small.bmp", std::ios::binary) << bmpFile(4, 4);
    for (const char* command : {"send-stream", "send-string"}) {
        SCOPED_TRACE(command);
        const ProcessResult upload = cli(server.port(), {command, (files / "large.bmp").string()});
        EXPECT_NE(upload.exitCode, 0);
        EXPECT_THAT(upload.output, HasSubstr(kDiskFull));
        EXPECT_EQ(intactSqliteTable(database), before);
        EXPECT_EQ(cli(server.port(), {"echo", "after the upload"}).output, "after the upload\n");
    }

    // Space that a failed write took is free again for writes that fit.
    const ProcessResult smallUpload =
        cli(server.port(), {"send-stream", (files / "small.bmp").string()});
    EXPECT_EQ(smallUpload.exitCode, 0) << smallUpload.output;
    client.applyUpdates(deltaOf({inserted(1, 5, picture(small))}), 0);
    const std::map<int, std::string> after = intactSqliteTable(database);
    EXPECT_EQ(after.size(), 3u);
    EXPECT_EQ(after.count(5), 1u);
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace tovimar::test
