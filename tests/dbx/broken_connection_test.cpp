// A connection whose server has gone stays broken with the error that broke it, until the
// program closes it.

#include "platform/dbx/dbx_command.h"
#include "platform/dbx/dbx_errors.h"
#include "platform/dbx/provider_connection.h"
#include "tests/dbx/connected_fixture.h"

namespace tovimar::test {
namespace {

// Every use after the server dies must throw this exact text, in which "\r\n" separates the error
// number from its text.
constexpr const char* kReset = "Socket Error # 10054\r\nConnection reset by peer.";

// This test registers the driver and starts its own server, without the shared fixture, because it
// kills that server halfway through.
TEST(BrokenConnectionTest, EveryRequestAfterTheServerWentCarriesTheSocketErrorUntilClosed) {
    dbx::RegisterDataSnapDriver();
    ServerProcess server;
    dbx::TSQLConnection connection("SQLConnection1");
    dbx::TDSProviderConnection provider("DSProviderConnection1");
    remote::ApplyConnectionSettings(connection, server.port());
    remote::ApplyProviderConnectionSettings(provider, connection);
    connection.Open();

    // A first successful call proves the connection worked before the server goes away.
    const auto echo = connection.DBXConnection()->CreateCommand();
    echo->SetCommandType(dbx::TDBXCommandTypes::DSServerMethod);
    echo->SetText("TServerMethods1.EchoString");
    echo->Prepare();
    echo->GetParameters().GetParameterByOrdinal(0).GetValue().SetWideString(u"before");
    echo->ExecuteUpdate();

    server.kill();
    // The new command is created after the kill, and creating it does not throw. Only its Prepare
    // is expected to fail.
    const auto fresh = connection.DBXConnection()->CreateCommand();
    fresh->SetCommandType(dbx::TDBXCommandTypes::DSServerMethod);
    fresh->SetText("TServerMethods1.ReverseString");
    const std::pair<const char*, std::function<void()>> uses[] = {
        {"the call that meets the gone server", [&] { echo->ExecuteUpdate(); }},
        {"the same command again", [&] { echo->ExecuteUpdate(); }},
        {"a new command", [&] { fresh->Prepare(); }},
        {"a provider call", [&] { provider.ProviderCommand("AS_GetRecords"); }},
    };
    // Each use must throw ESocketError with number 10054. Returning normally counts as a failure,
    // and SCOPED_TRACE names the use that went wrong.
    for (const auto& [what, use] : uses) {
        SCOPED_TRACE(what);
        try {
            use();
            ADD_FAILURE() << "succeeded without a server";
        } catch (const dbx::ESocketError& e) {
            EXPECT_EQ(e.Message(), kReset);
            EXPECT_EQ(e.LastError(), 10054);
        }
    }
    EXPECT_TRUE(connection.Connected()) << "only the program closes it";

    // Only an explicit Close ends the broken state, after which the same command reports the
    // closed connection instead of the socket error.
    connection.Close();
    EXPECT_FALSE(connection.Connected());
    EXPECT_EQ(messageOf([&] { echo->ExecuteUpdate(); }),
              "Operation failed.  Connection was closed");
}

}  // namespace
}  // namespace tovimar::test
