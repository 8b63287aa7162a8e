// The proxy on a connection whose server has gone: every call carries the socket error of the
// broken connection until the program closes it, and what was handed over is still released
// exactly once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/dbx/driver_registry.h"
#include "remote/stored_settings.h"
#include "tests/proxy/proxy_fixture.h"

namespace tovimar::test {
namespace {

using ::testing::ElementsAre;

// What every call gets while the connection is broken but not yet closed.
constexpr const char* kReset = "Socket Error # 10054\r\nConnection reset by peer.";
// What every call gets once the program has closed the connection.
constexpr const char* kClosed = "Operation failed.  Connection was closed";

TEST(ProxyOnABrokenConnectionTest, EveryCallCarriesTheSocketErrorUntilTheConnectionCloses) {
    dbx::RegisterDataSnapDriver();
    ServerProcess server;
    dbx::TSQLConnection connection("SQLConnection1");
    remote::ApplyConnectionSettings(connection, server.port());
    connection.Open();
    Releases releases;
    {
        // Prepares its commands while the server is still alive.
        TServerMethods1Client early(connection.DBXConnection());
        early.EchoString(u"before");
        // GetPicture's command keeps "first" after the call.
        early.GetPicture(new RecordingStream("first", releases, "BM"));
        server.kill();

        EXPECT_EQ(messageOf([&] { early.EchoString(u"after"); }), kReset);
        // Repeating a call changes nothing: the socket error stays.
        EXPECT_EQ(messageOf([&] { early.EchoString(u"again"); }), kReset);
        std::unique_ptr<rtl::TMemoryStream> second =
            std::make_unique<RecordingStream>("second", releases, "BM");
        EXPECT_EQ(messageOf([&] { early.GetPicture(second); }), kReset);
        // The prepared command takes "second" before the send fails, which releases the "first" it
        // held.
        EXPECT_EQ(second, nullptr) << "the prepared command took it before the call failed";
        EXPECT_THAT(releases, ElementsAre("first"));
        // A first prepare that meets the broken connection leaves its command unprepared.
        EXPECT_EQ(messageOf([&] { early.ReverseString(u"x"); }), kReset);
        // The failed prepare is not retried, so the next call fails at the first parameter.
        EXPECT_EQ(messageOf([&] { early.ReverseString(u"x"); }), "Invalid Ordinal:  0");

        // A new proxy has no commands prepared yet.
        TServerMethods1Client late(connection.DBXConnection());
        std::unique_ptr<rtl::TMemoryStream> third =
            std::make_unique<RecordingStream>("third", releases, "BM");
        EXPECT_EQ(messageOf([&] { late.GetPicture(third); }), kReset);
        EXPECT_NE(third, nullptr) << "never reached its command: still the caller's";
        EXPECT_EQ(
            messageOf([&] { late.DSServerModuleCreate(new RecordingObject("sender", releases)); }),
            kReset);
        // The sender is released even though the call fails.
        EXPECT_THAT(releases, ElementsAre("first", "sender"));

        connection.Close();
        EXPECT_EQ(messageOf([&] { early.EchoString(u"closed"); }), kClosed);
        EXPECT_EQ(messageOf([&] { late.GetString(u"closed"); }), kClosed);
        // Closing releases "second", which GetPicture's command still held.
        EXPECT_THAT(releases, ElementsAre("first", "sender", "second"))
            << "the closing connection released what the commands held";
    }
    // "third" stayed with its unique_ptr and is released as the block ends.
    EXPECT_THAT(releases, ElementsAre("first", "sender", "second", "third"));
}

}  // namespace
}  // namespace tovimar::test
