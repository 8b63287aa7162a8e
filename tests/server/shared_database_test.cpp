// Two tovimar-server processes over one database, each with several clients adding and
// deleting at once, as many desktops and many application servers share one PostgreSQL.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "support/server_process.h"
#include "tests/server/provider_client.h"
#include "tests/support/test_database.h"
#include "wire/server_class.h"

namespace tovimar::test {
namespace {

using wire::Value;
namespace methods = wire::TServerMethods1;

constexpr int kServers = 2;
constexpr int kClientsPerServer = 3;
constexpr int kRounds = 12;

// Each client adds its rows under negative keys of its own, so that they never meet the keys
// uploads are given one past the largest; the row kept at 0 keeps those positive.
int clientKey(int client, int n) {
    return -(1000 * (client + 1) + n);
}
std::string clientPicture(int client, int n) {
    return "client " + std::to_string(client) + " row " + std::to_string(n);
}
std::string upload(int client, int round) {
    return "upload " + std::to_string(client) + "/" + std::to_string(round);
}

class SharedDatabaseTest : public ::testing::TestWithParam<TestDatabaseKind> {
  protected:
    SharedDatabaseTest() : database_(GetParam().make()) {}

    ServerConfig config() const {
        ServerConfig c;
        c.args = {"--database", database_->url(), "--log-level", "warning"};
        return c;
    }

    // What goes wrong in a client's thread, where assertions cannot stop the test.
    void fail(const std::string& what) {
        const std::lock_guard lock(failuresMutex_);
        failures_.push_back(what);
    }

    std::unique_ptr<TestDatabase> database_;
    std::mutex failuresMutex_;
    std::vector<std::string> failures_;
};

// A client's round: one update that adds two rows and deletes one it added the round before,
// checked at once through the other server; then an upload, through GetPicture and GetString
// by turns. Every update
// must be made whole, with no rejection: no client touches another's rows.
TEST_P(SharedDatabaseTest, NoChangeIsLostDuplicatedOrHalfMadeAndEachServerSeesTheOthers) {
    database_->execute("CREATE TABLE pictures (\"Primary_key\" INTEGER PRIMARY KEY, \"Picture\" " +
                       database_->blobType() + ")");
    database_->execute("INSERT INTO pictures VALUES (0, " + database_->literal("anchor") + ")");
    ServerProcess first(config());
    ServerProcess second(config());
    const std::uint16_t ports[kServers] = {first.port(), second.port()};

    const auto runClient = [&](int client) {
        const int own = client % kServers;
        try {
            ProviderClient mine(ports[own]);
            ProviderClient theirs(ports[1 - own]);
            const std::uint32_t getPicture =
                ok(mine.raw().prepare(methods::commandText<methods::GetPicture>())).serverHandle;
            const std::uint32_t getString =
                ok(mine.raw().prepare(methods::commandText<methods::GetString>())).serverHandle;
            for (int round = 0; round < kRounds; ++round) {
                const int a = 2 * round;
                const int b = 2 * round + 1;
                std::vector<wire::DeltaChange> changes{
                    inserted(1, clientKey(client, a), picture(clientPicture(client, a))),
                    inserted(2, clientKey(client, b), picture(clientPicture(client, b)))};
                if (round > 0) {
                    changes.push_back(deleted(3, clientKey(client, a - 2),
                                              picture(clientPicture(client, a - 2))));
                }
                const ProviderClient::Applied applied = mine.applyUpdates(deltaOf(changes), 0);
                if (applied.errorCount != 0) {
                    fail("client " + std::to_string(client) + " round " + std::to_string(round) +
                         ": " + applied.errors->errors.at(0).message);
                    return;
                }

                const std::vector<std::string> seen = shown(theirs.getRecords(-1, 2).packet);
                const auto has = [&seen](int key, const std::string& p) {
                    return std::find(seen.begin(), seen.end(), std::to_string(key) + "=" + p) !=
                           seen.end();
                };
                if (!has(clientKey(client, a), clientPicture(client, a)) ||
                    !has(clientKey(client, b), clientPicture(client, b)) ||
                    (round > 0 && has(clientKey(client, a - 2), clientPicture(client, a - 2)))) {
                    fail("the other server does not show round " + std::to_string(round) +
                         " of client " + std::to_string(client));
                }

                // The text of an upload is ASCII, which Windows-1252 turns back into the same
                // bytes.
                const std::string picture = upload(client, round);
                if (round % 2 == 0) {
                    ok(mine.raw().execute(getPicture,
                                          {Value::bytes(wire::SharedBytes::copyOf(picture))}));
                } else {
                    ok(mine.raw().execute(getString, {Value::textUtf8(picture)}));
                }
            }
        } catch (const std::exception& e) {
            fail("client " + std::to_string(client) + ": " + e.what());
        }
    };
    {
        std::vector<std::jthread> clients;
        for (int c = 0; c < kServers * kClientsPerServer; ++c) clients.emplace_back(runClient, c);
    }
    EXPECT_THAT(failures_, ::testing::IsEmpty());

    Pictures expected{{0, "anchor"}};
    std::multiset<std::string> uploads;
    for (int c = 0; c < kServers * kClientsPerServer; ++c) {
        for (int round = 0; round < kRounds; ++round) {
            expected.emplace(clientKey(c, 2 * round + 1), clientPicture(c, 2 * round + 1));
            uploads.insert(upload(c, round));
        }
        expected.emplace(clientKey(c, 2 * kRounds - 2), clientPicture(c, 2 * kRounds - 2));
    }
    // Uploads take the keys after 0 in the order they came, with none skipped or shared.
    Pictures stored = database_->pictures();
    std::multiset<std::string> uploaded;
    int nextKey = 1;
    for (auto at = stored.upper_bound(0); at != stored.end();) {
        EXPECT_EQ(at->first, nextKey++);
        uploaded.insert(at->second.value_or("NULL"));
        at = stored.erase(at);
    }
    EXPECT_EQ(uploaded, uploads);
    EXPECT_EQ(stored, expected);

    // And both servers deliver the whole table as the database holds it.
    std::vector<std::string> table;
    for (const auto& [key, p] : database_->pictures()) {
        table.push_back(std::to_string(key) + "=" + p.value_or("NULL"));
    }
    for (const std::uint16_t port : ports) {
        ProviderClient client(port);
        EXPECT_EQ(shown(client.open()), table);
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, SharedDatabaseTest,
                         ::testing::Values(sqliteDatabase(), postgresDatabase(),
                                           postgresSerializableDatabase()),
                         testDatabaseName);

}  // namespace
}  // namespace tovimar::test
