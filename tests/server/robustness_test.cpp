// A server under bad, vanishing, many and large clients keeps serving the good ones.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/server_process.h"
#include "tests/server/raw_client.h"

namespace tovimar::test {
namespace {

using ::testing::HasSubstr;
using wire::Value;

// Odd, so that a request carrying text (its overhead is odd) can fill a frame to the byte.
constexpr std::uint32_t kMaxFrame = (1 << 20) + 1;

// Only the 4-byte header, unlike frameOf, so a test can announce a length and then send fewer body
// bytes or none.
std::string lengthHeader(std::uint32_t length) {
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
            static_cast<char>(length >> 8), static_cast<char>(length)};
}

// A MessagePack body built by hand, for messages no encoder of ours would produce.
class Body {
  public:
    // Each method appends one MessagePack item to the same buffer and returns the Body, so chained
    // calls write the message in call order.
    Body& array(std::uint32_t n) {
        return packed([&](auto& pk) { pk.pack_array(n); });
    }
    Body& integer(std::int64_t i) {
        return packed([&](auto& pk) { pk.pack(i); });
    }
    // A bin item is its byte count followed by the bytes themselves.
    Body& bin(std::string_view b) {
        return packed([&](auto& pk) {
            pk.pack_bin(static_cast<std::uint32_t>(b.size()));
            pk.pack_bin_body(b.data(), static_cast<std::uint32_t>(b.size()));
        });
    }
    // Appends bytes unchanged, for junk after a message or hand-made headers whose lengths the
    // body does not back.
    Body& raw(std::string_view bytes) {
        buffer_.write(bytes.data(), bytes.size());
        return *this;
    }
    std::string str() const { return std::string(buffer_.data(), buffer_.size()); }

  private:
    template <typename F>
    Body& packed(F f) {
        msgpack::packer<msgpack::sbuffer> pk(buffer_);
        f(pk);
        return *this;
    }
    msgpack::sbuffer buffer_;
};

// Builds a three-element message of 3, 1 and a one-value array whose value nests depth two-element
// arrays each tagged 9, ending in an array holding 0; at depth 200 the nesting is what the server
// should reject.
std::string deeplyNestedExecute(int depth) {
    Body body;
    body.array(3).integer(3).integer(1).array(1);
    for (int i = 0; i < depth; ++i) body.array(2).integer(9);  // variant of variant of ...
    body.array(1).integer(0);
    return body.str();
}

class ServerRobustnessTest : public ::testing::Test {
  protected:
    // A client that stays connected through the test and must be served throughout.
    void expectGoodClientServed() {
        // The counter makes every echo text distinct, so a stale reply from an earlier call cannot
        // pass for the current one.
        const std::string text = "still served " + std::to_string(++calls_);
        // The second value is a null placeholder; the echoed text is read back at index 1.
        const auto reply = good_.execute(echo_, {Value::textUtf8(text), Value()});
        EXPECT_EQ(ok(reply).values.at(1).asTextUtf8(), text);
    }

    // Connects the long-lived client and prepares the echo method once; every check in the test
    // reuses echo_.
    void SetUp() override {
        ok(good_.connect());
        echo_ = ok(good_.prepare("TServerMethods1.EchoString")).serverHandle;
    }

    static ServerConfig limited() {
        ServerConfig config;
        config.args = {"--max-frame", std::to_string(kMaxFrame)};
        return config;
    }

    // Members are initialised in declaration order, so the server is running before good_ connects
    // to its port.
    ServerProcess server{limited()};
    RawClient good_{server.port()};
    std::uint32_t echo_ = 0;
    int calls_ = 0;
};

TEST_F(ServerRobustnessTest, AMalformedMessageIsAnsweredAndItsConnectionDropped) {
    struct Case {
        const char* name;
        std::string body;
        const char* reason;
    };
    // A hand-built connect message sent raw, so each case starts from a connection the server has
    // accepted.
    const std::string connect = Body().array(2).integer(1).array(0).str();
    const Case cases[] = {
        {"garbage", "\xC1\xC1\xC1\xC1", "expected an array"},
        {"empty body", "", "message ends early"},
        {"unknown request", Body().array(1).integer(99).str(), "unknown request 99"},
        {"trailing bytes", Body().array(1).integer(5).raw("x").str(), "trailing bytes"},
        {"text of odd length",
         Body().array(3).integer(3).integer(1).array(1).array(2).integer(5).bin("abc").str(),
         "odd byte length"},
        {"nesting too deep", deeplyNestedExecute(200), ""},
        {"array claiming more than the body holds",
         Body().array(3).integer(3).integer(1).raw("\xDD\xFF\xFF\xFF\xFF").str(), ""},
        {"bin claiming more than the body holds",
         Body()
             .array(3)
             .integer(3)
             .integer(1)
             .array(1)
             .array(2)
             .integer(6)
             .raw("\xC6\x7F\xFF\xFF\xFF")
             .str(),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh connection for each case, since every malformed message costs the connection it
        // came on.
        RawClient bad(server.port());
        bad.sendBytes(frameOf(connect));
        ASSERT_NO_THROW(ok(wire::decodeConnectReply(bad.readFrame())));
        bad.sendBytes(frameOf(c.body));
        // Decoded as an ack reply because only the error form is expected and failed() throws
        // otherwise.
        const wire::ErrorReply error = failed(wire::decodeAckReply(bad.readFrame()));
        EXPECT_EQ(error.code, static_cast<std::int32_t>(wire::ErrorCode::BadRequest));
        EXPECT_THAT(error.message, HasSubstr(c.reason));
        EXPECT_TRUE(bad.closedByServer());
        // Checked after every case, so a fault that stalls the server shows up at the case that
        // caused it.
        expectGoodClientServed();
    }
    EXPECT_THAT(server.log(), HasSubstr("sent a malformed message"));
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(ServerRobustnessTest, FramingFaultsCostOnlyTheirConnection) {
    struct Case {
        const char* name;
        std::string bytes;
        bool vanish;  // the client closes right after sending
        std::string logged;
    };
    // kMaxFrame is 1048577, so this is 1048578, the smallest length over the limit.
    const std::string overLimit = std::to_string(kMaxFrame + 1);
    const Case cases[] = {
        {"frame one byte over the limit", lengthHeader(kMaxFrame + 1), false,
         "sent a frame of " + overLimit + " bytes, over the limit of " + std::to_string(kMaxFrame)},
        {"largest length a header can claim", lengthHeader(0xFFFFFFFF), false,
         "sent a frame of 4294967295 bytes, over the limit"},
        {"gone in the middle of a body", lengthHeader(100) + "0123456789", true,
         "lost in the middle of a frame of 100 bytes"},
        {"gone in the middle of a header", std::string("\x00\x00", 2), true,
         "lost in the middle of a frame header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient bad(server.port());
        bad.sendBytes(c.bytes);
        // A client that vanishes closes its own end, so there is no reply to wait for and the
        // server's log is the only evidence.
        if (c.vanish) {
            bad.close();
        } else {
            EXPECT_TRUE(bad.closedByServer());
        }
        // The log line shows the server took the path for this particular fault rather than merely
        // dropping the client.
        EXPECT_TRUE(server.waitForLog(c.logged));
        expectGoodClientServed();
    }
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(ServerRobustnessTest, AFrameOfExactlyTheLimitIsServed) {
    // Encodes a real echo request to measure the body length for a text of the given number of
    // UTF-16 units, 2 bytes each.
    auto bodySize = [&](std::size_t units) {
        wire::OutgoingFrame frame = wire::encode(
            wire::ExecuteRequest{echo_, {Value::text(std::u16string(units, u'a')), Value()}});
        frame.finish();
        return frame.size() - wire::kFrameHeaderSize;
    };
    const std::size_t probe = 100'000;
    // Overhead is measured at a 100,000-unit probe and taken to stay the same up to the limit; the
    // assertion below checks that assumption.
    const std::size_t overhead = bodySize(probe) - 2 * probe;
    // kMaxFrame and the overhead are both odd, so their difference is even and halving it loses
    // nothing.
    const std::size_t units = (kMaxFrame - overhead) / 2;
    ASSERT_EQ(bodySize(units), kMaxFrame);

    const std::u16string text(units, u'a');
    EXPECT_EQ(ok(good_.execute(echo_, {Value::text(text), Value()})).values.at(1).asText(), text);
}

TEST_F(ServerRobustnessTest, ManyClientsAtOnceEachGetTheirOwnAnswers) {
    // 50 clients making 20 calls each is 1000 echoes, every text naming its client and call so a
    // crossed reply is caught.
    constexpr int kClients = 50;
    constexpr int kCallsEach = 20;
    std::vector<std::thread> threads;
    std::mutex failuresMutex;
    std::vector<std::string> failures;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            // Exceptions are caught inside the thread, since one escaping a std::thread calls
            // std::terminate; their messages go to the shared list under the mutex.
            try {
                RawClient client(server.port());
                ok(client.connect());
                const std::uint32_t handle =
                    ok(client.prepare("TServerMethods1.EchoString")).serverHandle;
                for (int call = 0; call < kCallsEach; ++call) {
                    const std::string text =
                        "client " + std::to_string(i) + " call " + std::to_string(call);
                    const auto reply = ok(client.execute(handle, {Value::textUtf8(text), Value()}));
                    if (reply.values.at(1).asTextUtf8() != text) {
                        throw std::runtime_error("answered " + reply.values.at(1).asTextUtf8() +
                                                 " to " + text);
                    }
                }
                // After disconnect the server is expected to close the connection from its side.
                client.disconnect();
                if (!client.closedByServer())
                    throw std::runtime_error("not closed after disconnect");
            } catch (const std::exception& e) {
                const std::lock_guard lock(failuresMutex);
                failures.push_back("client " + std::to_string(i) + ": " + e.what());
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_THAT(failures, ::testing::IsEmpty());
    // The long-lived client is checked last, after every other client has finished.
    expectGoodClientServed();
}

// Reads VmHWM, the peak resident set in KiB, from /proc and returns 0 when the field is missing;
// it is maybe_unused because the sanitizer build drops its only use.
[[maybe_unused]] std::size_t peakResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6));
    }
    return 0;
}

TEST_F(ServerRobustnessTest, ALargeEchoIsHeldOnceOnItsWayThrough) {
    constexpr std::size_t kTextBytes = 64u << 20;
    // A second server at its default limit, since this 64 MiB request is far over the fixture's 1
    // MiB limit.
    ServerProcess large;  // the default limit of 1 GiB
    RawClient client(large.port());
    ok(client.connect());
    const std::uint32_t handle = ok(client.prepare("TServerMethods1.EchoString")).serverHandle;

    auto units = wire::SharedBytes::allocate(kTextBytes);
    // Fills with a to z repeating, so the text is not all one byte value.
    for (std::size_t i = 0; i < kTextBytes; ++i) units[i] = static_cast<char>('a' + i % 26);
    const char* data = units.get();
    const Value text = Value::textUnits(wire::SharedBytes(std::move(units), data, kTextBytes));

    const wire::ExecuteReply reply = ok(client.execute(handle, {text, Value()}));
    EXPECT_TRUE(reply.values.at(1) == text);
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's own memory would hide what the server holds
    // The bound is 256 MiB for a 64 MiB text, so a server that made several full copies of it on
    // the way through would exceed it.
    EXPECT_LT(peakResidentKiB(large.pid()) * 1024, 4 * kTextBytes);
#endif
}

}  // namespace
}  // namespace tovimar::test
