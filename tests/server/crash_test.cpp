// tovimar-server killed with SIGKILL at random moments while clients apply batches of inserts
// and deletes, fifty times over one SQLite file. After every restart the file passes SQLite's
// integrity check, every apply a client saw succeed is there, and the one apply each client
// had in flight at the kill is there whole or not at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "support/server_process.h"
#include "support/temp_dir.h"
#include "tests/server/provider_client.h"
#include "tests/support/test_database.h"

namespace tovimar::test {
namespace {

constexpr int kKills = 50;
constexpr int kClients = 3;
constexpr int kBatchRows = 3;
// The server is killed this long after it starts listening: sometimes before the clients have
// connected, mostly in the middle of their applies.
constexpr int kMaxLifeMs = 250;

std::string pictureOf(int key) {
    return "picture of row " + std::to_string(key);
}

struct Batch {
    std::vector<int> inserts;
    std::vector<int> deletes;
};

// What one client knows: the rows its confirmed applies left, and the apply it had in flight
// when the server went away.
struct ClientRows {
    std::vector<int> present;  // oldest first
    std::optional<Batch> inFlight;
};

// Applies batches until the server goes away: each inserts fresh keys and deletes the oldest
// rows this client's own confirmed applies left.
void applyBatches(std::uint16_t port, ClientRows& rows, std::atomic<int>& nextKey,
                  std::mutex& mutex) {
    try {
        ProviderClient client(port);
        for (int n = 0; n < 100'000; ++n) {
            Batch batch;
            std::vector<wire::DeltaChange> changes;
            {
                const std::lock_guard lock(mutex);
                for (int i = 0; i < kBatchRows && i < static_cast<int>(rows.present.size()); ++i) {
                    batch.deletes.push_back(rows.present[i]);
                }
                for (int i = 0; i < kBatchRows; ++i) batch.inserts.push_back(nextKey++);
                rows.inFlight = batch;
            }
            for (int key : batch.deletes) {
                changes.push_back(deleted(static_cast<std::uint32_t>(changes.size() + 1), key,
                                          picture(pictureOf(key))));
            }
            for (int key : batch.inserts) {
                changes.push_back(inserted(static_cast<std::uint32_t>(changes.size() + 1), key,
                                           picture(pictureOf(key))));
            }
            const ProviderClient::Applied applied = client.applyUpdates(deltaOf(changes), 0);
            const std::lock_guard lock(mutex);
            EXPECT_EQ(applied.errorCount, 0) << "an apply was rejected";
            rows.present.erase(rows.present.begin(),
                               rows.present.begin() + static_cast<long>(batch.deletes.size()));
            rows.present.insert(rows.present.end(), batch.inserts.begin(), batch.inserts.end());
            rows.inFlight.reset();
        }
    } catch (const std::runtime_error&) {
        // The server was killed: whatever was in flight is now for the check to judge.
    }
}

// Compares the table with what the clients know, and settles each apply that was in flight.
// Returns how many were.
int checkAndSettle(const std::map<int, std::string>& table, std::vector<ClientRows>& clients) {
    std::map<int, std::string> expected;
    int inFlight = 0;
    for (ClientRows& c : clients) {
        if (c.inFlight) {
            ++inFlight;
            const Batch& b = *c.inFlight;
            const auto there = [&](int key) { return table.count(key) == 1; };
            const bool allInserted = std::all_of(b.inserts.begin(), b.inserts.end(), there);
            const bool noneInserted = std::none_of(b.inserts.begin(), b.inserts.end(), there);
            const bool allDeleted = std::none_of(b.deletes.begin(), b.deletes.end(), there);
            const bool noneDeleted = std::all_of(b.deletes.begin(), b.deletes.end(), there);
            const bool committed = allInserted && allDeleted;
            EXPECT_TRUE(committed || (noneInserted && noneDeleted))
                << "an apply of " << b.inserts.size() << " inserts and " << b.deletes.size()
                << " deletes is half there";
            if (committed) {
                c.present.erase(c.present.begin(),
                                c.present.begin() + static_cast<long>(b.deletes.size()));
                c.present.insert(c.present.end(), b.inserts.begin(), b.inserts.end());
            }
            c.inFlight.reset();
        }
        for (int key : c.present) expected[key] = pictureOf(key);
    }
    EXPECT_EQ(table, expected);
    return inFlight;
}

TEST(CrashTest, KilledDuringAppliesKeepsEveryConfirmedApplyAndNoHalfApply) {
    TempDir dir;
    const std::filesystem::path database = dir / "pictures.db";
    ServerConfig config;
    config.temporaryDatabase = false;
    config.args = {"--database", "sqlite:" + database.string(), "--log-level", "warning"};

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> lifeMs(0, kMaxLifeMs);

    std::vector<ClientRows> clients(kClients);
    std::atomic<int> nextKey{1};
    std::mutex mutex;
    int interrupted = 0;
    for (int kill = 0; kill <= kKills && !::testing::Test::HasFailure(); ++kill) {
        ServerProcess server(config);
        if (kill > 0) interrupted += checkAndSettle(intactSqliteTable(database), clients);
        if (kill == kKills) break;
        std::vector<std::thread> threads;
        for (ClientRows& c : clients) {
            threads.emplace_back(applyBatches, server.port(), std::ref(c), std::ref(nextKey),
                                 std::ref(mutex));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(lifeMs(random)));
        server.kill();
        for (std::thread& t : threads) t.join();
    }
    // Most kills must have cut an apply short; a kill between applies proves little.
    EXPECT_GE(interrupted, kKills / 5) << "applies cut short by a kill";
    RecordProperty("applies_cut_short", interrupted);
}

}  // namespace
}  // namespace tovimar::test
