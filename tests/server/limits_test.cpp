// What clients may make the server hold, and for how long: connections, deadlines, memory,
// descriptors and file sizes are bounded, and a client past a bound costs only itself while
// a good client goes on being served.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <sqlite3.h>

#include "support/server_process.h"
#include "tests/server/raw_client.h"
#include "tests/support/test_database.h"

namespace tovimar::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using wire::Value;

std::string lengthHeader(std::uint32_t length) {
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
            static_cast<char>(length >> 8), static_cast<char>(length)};
}

std::string encoded(const wire::Request& request) {
    wire::OutgoingFrame frame = wire::encode(request);
    std::string bytes;
    for (const iovec& s : frame.finish())
        bytes.append(static_cast<const char*>(s.iov_base), s.iov_len);
    return bytes;
}

// A client that connects, prepares EchoString and must be answered whenever it asks.
class GoodClient {
  public:
    explicit GoodClient(std::uint16_t port) : client_(port) {
        ok(client_.connect());
        echo_ = ok(client_.prepare("TServerMethods1.EchoString")).serverHandle;
    }
    void expectServed() {
        const std::string text = "still served " + std::to_string(++calls_);
        const auto reply = client_.execute(echo_, {Value::textUtf8(text), Value()});
        EXPECT_EQ(ok(reply).values.at(1).asTextUtf8(), text);
    }
    RawClient& raw() { return client_; }
    std::uint32_t echo() const { return echo_; }

  private:
    RawClient client_;
    std::uint32_t echo_ = 0;
    int calls_ = 0;
};

// A text value of `bytes` bytes of UTF-16 units, shared by whoever sends it.
Value largeText(std::size_t bytes) {
    auto units = wire::SharedBytes::allocate(bytes);
    for (std::size_t i = 0; i < bytes; ++i) units[i] = static_cast<char>('a' + i % 26);
    const char* data = units.get();
    return Value::textUnits(wire::SharedBytes(std::move(units), data, bytes));
}

// This process's descriptor limit raised to at least `wanted`; false when the hard limit is
// lower.
bool allowDescriptors(rlim_t wanted) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur >= wanted) return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
    limit.rlim_cur = wanted;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

[[maybe_unused]] std::size_t openDescriptors(pid_t pid) {
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(fds),
                                                  std::filesystem::directory_iterator()));
}

std::size_t countOf(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

TEST(ServerLimitsTest, AThousandIdleConnectionsLeaveAGoodClientServed) {
    constexpr int kIdle = 1000;
    if (!allowDescriptors(2 * kIdle + 200)) GTEST_SKIP() << "too few descriptors allowed";
    ServerConfig config;
    // Long enough that no deadline falls inside the test: the idle ones must be idle only.
    config.args = {"--log-level", "info", "--connect-timeout", "600"};
    ServerProcess server(config);
    std::vector<RawClient> idle;
    idle.reserve(kIdle);
    // Half of them have connected and wait, like windows left open; half never said a word.
    for (int i = 0; i < kIdle; ++i) {
        idle.emplace_back(server.port());
        if (i % 2 == 0) ok(idle.back().connect());
    }
    ASSERT_TRUE(server.waitForLog("client " + std::to_string(kIdle) + " connected from"));

    GoodClient good(server.port());
    for (int i = 0; i < 20; ++i) good.expectServed();
    EXPECT_FALSE(idle.front().closedByServer(1ms));
    EXPECT_FALSE(idle.back().closedByServer(1ms));
    const auto echo = ok(idle.front().prepare("TServerMethods1.EchoString")).serverHandle;
    EXPECT_EQ(ok(idle.front().execute(echo, {Value::textUtf8("awake"), Value()}))
                  .values.at(1)
                  .asTextUtf8(),
              "awake");
    EXPECT_EQ(server.stop(), 0);
}

TEST(ServerLimitsTest, DeadlinesEndStalledConnectionsButNeverQuietOnes) {
    ServerConfig config;
    config.args = {"--connect-timeout", "0.5", "--frame-timeout", "0.5"};
    ServerProcess server(config);
    GoodClient quiet(server.port());

    RawClient silent(server.port());  // never sends a byte
    RawClient stalledHeader(server.port());
    ok(stalledHeader.connect());
    stalledHeader.sendBytes(std::string("\x00\x00", 2));
    RawClient stalledBody(server.port());
    ok(stalledBody.connect());
    stalledBody.sendBytes(lengthHeader(100) + "0123456789");

    // A connect trickled a byte at a time is still a connect that never arrives.
    RawClient trickling(server.port());
    const std::string connect =
        encoded(wire::ConnectRequest{{{"Filters", "{}"}, {"padding", std::string(100, 'p')}}});
    for (const char c : connect) {
        if (!trickling.sendBytes(std::string(1, c))) break;
        std::this_thread::sleep_for(50ms);
    }

    // A frame that keeps moving is served, however long it takes as a whole.
    RawClient slow(server.port());
    ok(slow.connect());
    const std::uint32_t handle = ok(slow.prepare("TServerMethods1.EchoString")).serverHandle;
    const std::string close = encoded(wire::CloseCommandRequest{handle});
    for (const char c : close) {
        ASSERT_TRUE(slow.sendBytes(std::string(1, c)));
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_NO_THROW(ok(wire::decodeAckReply(slow.readFrame())));

    EXPECT_TRUE(silent.closedByServer(5s));
    EXPECT_TRUE(trickling.closedByServer(5s));
    EXPECT_TRUE(stalledHeader.closedByServer(5s));
    EXPECT_TRUE(stalledBody.closedByServer(5s));
    // By now the quiet client has said nothing for several times either deadline.
    quiet.expectServed();
    const std::string log = server.log();
    EXPECT_EQ(countOf(log, "did not connect within 500 ms; connection closed"), 2u);
    EXPECT_EQ(countOf(log, "sent nothing more of its frame for 500 ms; connection closed"), 2u);
    EXPECT_EQ(server.stop(), 0);
}

TEST(ServerLimitsTest, ClientsPastTheConnectionCapAreRefusedAndLogged) {
    ServerConfig config;
    config.args = {"--max-connections", "3"};
    ServerProcess server(config);
    GoodClient good(server.port());
    RawClient second(server.port());
    ok(second.connect());
    RawClient third(server.port());
    ok(third.connect());

    RawClient refused(server.port());
    const wire::ErrorReply busy = failed(wire::decodeConnectReply(refused.readFrame()));
    EXPECT_THAT(busy.message, HasSubstr("The server is busy: it serves 3 clients at once"));
    EXPECT_TRUE(refused.closedByServer());
    EXPECT_TRUE(server.waitForLog("refused a client from 127.0.0.1:"));
    good.expectServed();

    second.close();
    ASSERT_TRUE(server.waitForLog("client 2 closed the connection"));
    RawClient later(server.port());
    EXPECT_NO_THROW(ok(later.connect()));
    EXPECT_EQ(server.stop(), 0);
}

TEST(ServerLimitsTest, AFrameHoldsWhatArrivedNotWhatItsHeaderClaims) {
    constexpr std::size_t kBudget = 32u << 20;
    ServerConfig config;
    config.args = {"--memory-budget", std::to_string(kBudget), "--log-level", "info"};
    ServerProcess server(config);
    GoodClient good(server.port());

    // Each claims the largest frame allowed and sends one byte of it: together they claim
    // 200 GiB, far past the budget, and hold a few KiB each.
    std::vector<RawClient> claimers;
    for (int i = 0; i < 200; ++i) {
        claimers.emplace_back(server.port());
        ok(claimers.back().connect());
        claimers.back().sendBytes(lengthHeader(1u << 30) + "x");
    }
    good.expectServed();
    const Value fits = largeText(4u << 20);
    EXPECT_TRUE(ok(good.raw().execute(good.echo(), {fits, Value()})).values.at(1) == fits);

    // A message past what the budget has left is read to its end, dropped and answered; the
    // connection goes on.
    const Value tooLarge = largeText(kBudget + (8u << 20));
    const wire::ErrorReply refused = failed(good.raw().execute(good.echo(), {tooLarge, Value()}));
    EXPECT_THAT(refused.message, HasSubstr("short of memory"));
    good.expectServed();
    EXPECT_THAT(server.log(), HasSubstr("more than the memory budget can take now"));
    EXPECT_EQ(countOf(server.log(), "frame dropped"), 1u);
    EXPECT_EQ(server.stop(), 0);
}

TEST(ServerLimitsTest, WhatAClientSendsBeforeConnectingIsBoundedAndLoggedAsAnExcerpt) {
    ServerProcess server;
    GoodClient good(server.port());

    RawClient large(server.port());
    large.sendBytes(lengthHeader(64 * 1024 + 1) + "x");
    EXPECT_TRUE(large.closedByServer());
    EXPECT_TRUE(server.waitForLog(
        "sent a frame of 65537 bytes before connecting, over the limit of 65536"));

    // Not JSON, some 60,000 bytes of it, with control characters and bytes past ASCII.
    std::string filters = "\x01\x1b[31m";
    while (filters.size() < 60'000) filters += "\xc3\xa9\xff\n";
    RawClient hostile(server.port());
    const wire::ErrorReply error = failed(hostile.connect({{"Filters", filters}}));
    EXPECT_THAT(error.message,
                HasSubstr("The Filters parameter is not valid JSON: \\x01\\x1B[31m"));
    EXPECT_THAT(error.message, HasSubstr("... (" + std::to_string(filters.size()) + " bytes)"));
    EXPECT_LT(error.message.size(), 600u);
    good.expectServed();

    // Once connected, what a client names comes back, and is logged, bounded as well.
    const std::string longName(100'000, 'N');
    const wire::ErrorReply unknown = failed(good.raw().prepare("TServerMethods1." + longName));
    EXPECT_THAT(unknown.message, HasSubstr("... (100016 bytes)"));
    EXPECT_LT(unknown.message.size(), 600u);
    const auto getRecords = ok(good.raw().prepare("TServerMethods1.AS_GetRecords")).serverHandle;
    const wire::ErrorReply noProvider = failed(good.raw().execute(
        getRecords, {Value::textUtf8(longName), Value::int32(-1), Value::int32(0), Value::int32(0),
                     Value::textUtf8(""), Value(), Value(), Value()}));
    EXPECT_THAT(noProvider.message, HasSubstr("bytes)"));
    EXPECT_LT(noProvider.message.size(), 1100u);
    good.expectServed();

    EXPECT_TRUE(server.waitForLog("connect refused"));
    const std::string log = server.log();
    EXPECT_TRUE(std::all_of(log.begin(), log.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= 0x20 && u < 0x7F) || c == '\n';
    })) << "the log holds control characters or bytes past ASCII";
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 2000u) << line;
    EXPECT_EQ(server.stop(), 0);
}

TEST(ServerLimitsTest, PreparedCommandsPerConnectionAreCapped) {
    ServerConfig config;
    config.args = {"--max-commands", "3"};
    ServerProcess server(config);
    RawClient client(server.port());
    ok(client.connect());
    std::vector<std::uint32_t> handles;
    for (int i = 0; i < 3; ++i) {
        handles.push_back(ok(client.prepare("TServerMethods1.EchoString")).serverHandle);
    }
    const wire::ErrorReply full = failed(client.prepare("TServerMethods1.EchoString"));
    EXPECT_THAT(full.message, HasSubstr("Too many prepared commands"));
    ok(client.closeCommand(handles.front()));
    const auto again = ok(client.prepare("TServerMethods1.EchoString")).serverHandle;
    EXPECT_EQ(
        ok(client.execute(again, {Value::textUtf8("after"), Value()})).values.at(1).asTextUtf8(),
        "after");
    EXPECT_EQ(server.stop(), 0);
}

TEST(ServerLimitsTest, QuickCallsAreAnsweredWhileEveryWorkerWaitsForTheDatabase) {
    const std::unique_ptr<TestDatabase> database = sqliteDatabase().make();
    ServerConfig config;
    // One worker for small requests, which the upload below holds.
    config.args = {"--workers", "2", "--database", database->url()};
    ServerProcess server(config);
    GoodClient good(server.port());
    RawClient writer(server.port());
    ok(writer.connect());
    const std::uint32_t upload = ok(writer.prepare("TServerMethods1.GetPicture")).serverHandle;

    // Another program holds the database's write lock, so the upload waits for it.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(database->url().substr(std::string("sqlite:").size()).c_str(), &other),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto uploaded = std::async(std::launch::async, [&] {
        return writer.execute(upload, {Value::bytes(wire::SharedBytes::copyOf("picture"))});
    });
    ASSERT_TRUE(server.waitForLog("execute TServerMethods1.GetPicture("));

    good.expectServed();
    EXPECT_EQ(uploaded.wait_for(0s), std::future_status::timeout)
        << "the echo was answered while the upload still waited";
    EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_NO_THROW(ok(uploaded.get()));
    EXPECT_EQ(server.stop(), 0);
}

TEST(ServerLimitsTest, AWritePastTheFileSizeLimitFailsThatRequestOnly) {
    constexpr rlim_t kFileSizeLimit = 8u << 20;
    ServerConfig config;
    config.limits = {{RLIMIT_FSIZE, kFileSizeLimit}};
    ServerProcess server(config);
    GoodClient good(server.port());
    RawClient client(server.port());
    ok(client.connect());
    const std::uint32_t upload = ok(client.prepare("TServerMethods1.GetPicture")).serverHandle;

    const wire::SharedBytes tooLarge = wire::SharedBytes::copyOf(std::string(16u << 20, 'P'));
    const wire::ErrorReply error = failed(client.execute(upload, {Value::bytes(tooLarge)}));
    EXPECT_FALSE(error.message.empty());
    EXPECT_TRUE(server.waitForLog("GetPicture failed: " + error.message));
    good.expectServed();

    const wire::SharedBytes small = wire::SharedBytes::copyOf(std::string(1000, 'p'));
    EXPECT_NO_THROW(ok(client.execute(upload, {Value::bytes(small)})));
    EXPECT_EQ(server.stop(), 0);
}

// The sanitizers' runtime opens descriptors of its own (a pipe to check that memory can be
// read), and finds none here.
#if !defined(__SANITIZE_ADDRESS__)
TEST(ServerLimitsTest, AtTheDescriptorLimitAcceptingBacksOffAndLogsOnce) {
    std::size_t idleDescriptors = 0;
    {
        ServerProcess probe;
        idleDescriptors = openDescriptors(probe.pid());
    }
    ServerConfig config;
    // Room for the good client and two more.
    config.limits = {{RLIMIT_NOFILE, idleDescriptors + 3}};
    ServerProcess server(config);
    GoodClient good(server.port());
    std::vector<RawClient> waiting;
    for (int i = 0; i < 10; ++i) waiting.emplace_back(server.port());
    ASSERT_TRUE(server.waitForLog("cannot accept a client: Too many open files"));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(countOf(server.log(), "cannot accept a client"), 1u);
    good.expectServed();

    // Descriptors freed, the clients waiting are taken.
    good.raw().close();
    waiting.front().close();
    for (std::size_t i = 1; i < waiting.size(); ++i) {
        EXPECT_NO_THROW(ok(waiting[i].connect()));
        waiting[i].close();
    }
    EXPECT_EQ(server.stop(), 0);
}
#endif

#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory needs all address space
TEST(ServerLimitsTest, RunningOutOfMemoryFailsTheRequestsNotTheServer) {
    constexpr std::size_t kTextBytes = 400u << 20;
    ServerConfig config;
    // Room for the server and a little over one of the large requests below, and a budget
    // that does not step in first: the memory itself runs out.
    config.limits = {{RLIMIT_AS, rlim_t{1} << 30}};
    config.env = {"MALLOC_ARENA_MAX=2"};
    config.args = {"--memory-budget", std::to_string(std::uint64_t{1} << 40)};
    ServerProcess server(config);
    GoodClient good(server.port());

    const Value text = largeText(kTextBytes);
    std::vector<std::future<std::string>> outcomes;
    for (int i = 0; i < 4; ++i) {
        outcomes.push_back(std::async(std::launch::async, [&]() -> std::string {
            RawClient client(server.port());
            ok(client.connect());
            const auto echo = ok(client.prepare("TServerMethods1.EchoString")).serverHandle;
            const auto reply = client.execute(echo, {text, Value()});
            if (const auto* e = std::get_if<wire::ErrorReply>(&reply)) return e->message;
            return std::get<wire::ExecuteReply>(reply).values.at(1) == text ? "echoed"
                                                                            : "wrong echo";
        }));
    }
    int refusals = 0;
    for (auto& outcome : outcomes) {
        const std::string what = outcome.get();  // a dropped connection throws here
        if (what != "echoed") {
            EXPECT_THAT(what, HasSubstr("memory"));
            ++refusals;
        }
    }
    EXPECT_GT(refusals, 0);
    good.expectServed();
    GoodClient later(server.port());
    later.expectServed();
    EXPECT_EQ(server.stop(), 0);
}
#endif

}  // namespace
}  // namespace tovimar::test
