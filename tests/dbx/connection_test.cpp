// The server connection and the provider connection against a real server.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/dbx/dbx_errors.h"
#include "platform/dbx/provider_connection.h"
#include "tests/dbx/connected_fixture.h"

namespace tovimar::test {
namespace {

using namespace std::chrono_literals;

// A peer that accepts connections and never answers: what a hung server looks like.
class SilentPeer {
  public:
    // Binding to port 0 (sin_port stays zero from value-initialisation) lets the system pick a
    // free loopback port, which getsockname then reads back. Connections complete in the kernel's
    // queue but are never accepted, so a client sees a connected socket that never replies.
    SilentPeer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    // Closing the socket releases the port when the test's peer goes out of scope.
    ~SilentPeer() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

  private:
    int fd_;
    std::uint16_t port_;
};

// A second Open on an open connection must change nothing. SetConnected(false) closes just as
// Close does and clears the handle. The handle number is used to find the server's "client N
// disconnected" log line, which is polled for up to 5 s because the server writes it in its own
// process.
TEST_F(ConnectedTest, OpenAndCloseSetTheHandleAndTheServerSeesTheDisconnect) {
    EXPECT_FALSE(connection_.Connected());
    EXPECT_EQ(connection_.DBXConnection(), nullptr);

    connection_.Open();
    ASSERT_TRUE(connection_.Connected());
    ASSERT_NE(connection_.DBXConnection(), nullptr);
    EXPECT_EQ(connection_.DBXConnection()->ProductName(), "Tovimar DataSnap Server");
    const std::string client =
        "client " + std::to_string(connection_.DBXConnection()->ConnectionHandle());

    connection_.Open();  // already open: nothing happens
    connection_.SetConnected(false);
    EXPECT_FALSE(connection_.Connected());
    EXPECT_EQ(connection_.DBXConnection(), nullptr);
    EXPECT_TRUE(server().waitForLog(client + " disconnected", 5s)) << server().log();
}

// The expected texts carry Windows socket error numbers: 10061 for the refused port, and 11001
// once the host is changed. The ".invalid" top-level domain never resolves, so the host lookup
// fails even though the port is still closed. Each failed Open leaves the handle null.
TEST_F(ConnectedTest, SocketFailuresCarryWindowsNumbersAndTexts) {
    connection_.Params.SetValues("Port", std::to_string(closedPort()));
    EXPECT_EQ(messageOf([&] { connection_.Open(); }),
              "Socket Error # 10061\r\nConnection refused.");
    EXPECT_FALSE(connection_.Connected());
    EXPECT_EQ(connection_.DBXConnection(), nullptr);

    connection_.Params.SetValues("HostName", "no-such-host.invalid");
    EXPECT_EQ(messageOf([&] { connection_.Open(); }), "Socket Error # 11001\r\nHost not found.");
    EXPECT_EQ(connection_.DBXConnection(), nullptr);
}

// An empty CommunicationProtocol falls back to TCP/IP and opens normally. "http" is refused at
// Open with a message naming the protocol, and the connection stays closed.
TEST_F(ConnectedTest, CommunicationProtocolEmptyMeansTcpIpAndOthersFail) {
    connection_.Params.SetValues("CommunicationProtocol", "");
    connection_.Open();
    EXPECT_TRUE(connection_.Connected());
    connection_.Close();

    connection_.Params.SetValues("CommunicationProtocol", "http");
    EXPECT_EQ(messageOf([&] { connection_.Open(); }),
              "Protocol http can be used after an adequate instance of TDBXCommunicationLayer is "
              "registered with TDBXCommunicationLayerFactory.");
    EXPECT_FALSE(connection_.Connected());
}

// Any transport filter in the Filters JSON is refused at Open, with the filter named in the
// message.
TEST_F(ConnectedTest, FiltersOtherThanNoneAreRefused) {
    connection_.Params.SetValues("Filters", R"({"ZLibCompression":{"CompressMoreThan":"1024"}})");
    EXPECT_EQ(messageOf([&] { connection_.Open(); }),
              "Transport filter 'ZLibCompression' is not available");
    EXPECT_FALSE(connection_.Connected());
}

// BufferKBSize is multiplied by 1024, so "1000" gives 1,024,000 bytes and "1" gives 1024. Zero,
// negative, empty and non-numeric values all fall back to 32 × 1024 = 32,768.
TEST(BufferSize, FollowsBufferKBSizeWith32AsTheFallback) {
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"1000", 1'024'000}, {"1", 1024},     {"0", 32 * 1024},
        {"-4", 32 * 1024},   {"", 32 * 1024}, {"x", 32 * 1024},
    };
    for (const auto& [param, bytes] : cases) {
        EXPECT_EQ(dbx::BufferSizeFromParam(param), bytes) << "BufferKBSize '" << param << "'";
    }
}

// The stored settings give 1,024,000 bytes, the "1000" case above. "0" falls back to 32 KiB, and
// the new value applies only at the next Open.
TEST_F(ConnectedTest, ConnectionUsesTheBufferSizeOfItsParams) {
    connection_.Open();
    EXPECT_EQ(connection_.DBXConnection()->BufferSize(), 1'024'000u);
    connection_.Close();
    connection_.Params.SetValues("BufferKBSize", "0");
    connection_.Open();
    EXPECT_EQ(connection_.DBXConnection()->BufferSize(), 32u * 1024);
}

// Each Open reports true and then false, a failed Open included, while Close reports nothing; that
// gives true, false, true, false. The hook is static and captures the local `seen`, so it is
// cleared before the test returns.
TEST_F(ConnectedTest, HourglassShowsWhileOpeningAndGoesAwayOnFailureToo) {
    std::vector<bool> seen;
    dbx::TSQLConnection::SetHourglassHook([&](bool busy) { seen.push_back(busy); });
    connection_.Open();
    connection_.Close();
    connection_.Params.SetValues("Port", std::to_string(closedPort()));
    EXPECT_THROW(connection_.Open(), dbx::ESocketError);
    dbx::TSQLConnection::SetHourglassHook(nullptr);
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false}));
}

// The peer accepts the connection but never answers, so only CommunicationTimeout can end the
// Open. The 5 s bound shows that the timeout, not a hang, ends it.
TEST_F(ConnectedTest, SilentServerTimesOut) {
    SilentPeer peer;
    connection_.Params.SetValues("Port", std::to_string(peer.port()));
    connection_.Params.SetValues("CommunicationTimeout", "300");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(messageOf([&] { connection_.Open(); }), "Communication timeout error");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(connection_.DBXConnection(), nullptr);
}

// With a backlog of 0, the four non-blocking connects fill the accept queue, so the system drops
// the client's connection attempt and its connect never completes. This exercises ConnectTimeout,
// which fails with a different message from the communication timeout above. The queued sockets
// and the listener are closed at the end.
TEST_F(ConnectedTest, ConnectThatNeverCompletesTimesOut) {
    // A listener whose accept queue is full drops further connection attempts unanswered.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::vector<int> queued;
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        queued.push_back(fd);
    }
    connection_.Params.SetValues("Port", std::to_string(ntohs(addr.sin_port)));
    connection_.Params.SetValues("ConnectTimeout", "300");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(messageOf([&] { connection_.Open(); }), "Connection timeout error");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(connection_.DBXConnection(), nullptr);
    for (int fd : queued) ::close(fd);
    ::close(listener);
}

// Open fails with the same message with neither setting given and with only SQLConnection given,
// and it must not open the SQL connection as a side effect.
TEST_F(ConnectedTest, ProviderConnectionNeedsBothSettings) {
    dbx::TDSProviderConnection provider("DSProviderConnection1");
    EXPECT_EQ(messageOf([&] { provider.Open(); }),
              "Cannot connect DSProviderConnection1 to server, SQLConnection and ServerClassName "
              "must both be set.");
    provider.SetSQLConnection(&connection_);
    EXPECT_EQ(messageOf([&] { provider.Open(); }),
              "Cannot connect DSProviderConnection1 to server, SQLConnection and ServerClassName "
              "must both be set.");
    EXPECT_FALSE(connection_.Connected());
}

// A second Open keeps the same connection handle. ProviderCommand prepares one command per
// operation name, prefixed with the server class, and returns the same object on later calls.
// Setting the same class name keeps the cache, while a different class clears it. Closing the SQL
// connection clears the cache too.
TEST_F(ConnectedTest, ProviderConnectionOpensOnceAndKeepsOneCommandPerOperation) {
    dbx::TDSProviderConnection provider("DSProviderConnection1");
    remote::ApplyProviderConnectionSettings(provider, connection_);
    provider.Open();
    const auto handle = connection_.DBXConnection()->ConnectionHandle();
    provider.Open();
    EXPECT_EQ(connection_.DBXConnection()->ConnectionHandle(), handle) << "no second connect";

    dbx::TDBXCommand& echo = provider.ProviderCommand("EchoString");
    EXPECT_EQ(&provider.ProviderCommand("EchoString"), &echo) << "prepared once, then reused";
    EXPECT_EQ(echo.GetText(), "TServerMethods1.EchoString");
    provider.ProviderCommand("ReverseString");
    EXPECT_EQ(provider.PreparedCommandCount(), 2u);

    provider.SetServerClassName("TServerMethods1");  // unchanged: commands stay
    EXPECT_EQ(provider.PreparedCommandCount(), 2u);
    provider.SetServerClassName("TOther");
    EXPECT_EQ(provider.PreparedCommandCount(), 0u);
    provider.SetServerClassName("TServerMethods1");

    provider.ProviderCommand("EchoString");
    connection_.Close();
    EXPECT_EQ(provider.PreparedCommandCount(), 0u) << "commands go with the disconnect";
}

// The server class name is checked only by the server on the first call, so the error names the
// class. The SQL connection that the provider opened stays open.
TEST_F(ConnectedTest, MissingServerClassFailsAtFirstCallWithTheServersMessage) {
    dbx::TDSProviderConnection provider("DSProviderConnection1");
    remote::ApplyProviderConnectionSettings(provider, connection_);
    provider.SetServerClassName("TNoSuchClass");
    const std::string message = messageOf([&] { provider.ProviderCommand("AS_GetRecords"); });
    EXPECT_NE(message.find("TNoSuchClass"), std::string::npos) << message;
    EXPECT_TRUE(connection_.Connected()) << "the connection itself opened and stays open";
}

}  // namespace
}  // namespace tovimar::test
