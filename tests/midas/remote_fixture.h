#pragma once
// Client datasets with the window's stored settings, on a real tovimar-server, and the
// provider calls that the server's log shows them making.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/dbx/driver_registry.h"
#include "platform/midas/client_dataset.h"
#include "remote/picture_client.h"
#include "support/server_process.h"
#include "tests/midas/failure_of.h"

namespace tovimar::test {

using remote::PictureClient;

class RemoteDataSetTest : public ::testing::Test {
  protected:
    // A server of its own for each test, so that each starts with an empty table.
    // `args` go to the server's command line; a --database among them replaces the
    // temporary one.
    void start(std::vector<std::string> args = {}) {
        ServerConfig config;
        config.args = std::move(args);
        server_ = std::make_unique<ServerProcess>(std::move(config));
        client_ = std::make_unique<PictureClient>(server_->port());
    }
    void TearDown() override {
        client_.reset();
        server_.reset();
    }

    ServerProcess& server() { return *server_; }
    midas::TClientDataSet& ds() { return client_->Table(); }

    // Stores pictures keyed 1..count ("picture <key>") straight into the server's database
    // file, past whatever the provider would refuse; keys already there are left alone.
    void seed(int count) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(server_->databasePath().c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 10'000);
        sqlite3_stmt* insert = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO pictures VALUES (?, ?)", -1,
                                     &insert, nullptr),
                  SQLITE_OK);
        for (int key = 1; key <= count; ++key) {
            const std::string picture = "picture " + std::to_string(key);
            sqlite3_bind_int(insert, 1, key);
            sqlite3_bind_blob(insert, 2, picture.data(), static_cast<int>(picture.size()),
                              SQLITE_TRANSIENT);
            EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }

    std::vector<int> keys() {
        std::vector<int> out;
        const int at = ds().RecNo();
        for (ds().First(); !ds().Eof(); ds().Next()) {
            out.push_back(ds().FieldByName("Primary_key").AsInteger());
        }
        if (at > 0) ds().SetRecNo(at);
        return out;
    }

    void moveToKey(int key) {
        for (ds().First(); !ds().Eof(); ds().Next()) {
            if (ds().FieldByName("Primary_key").AsInteger() == key) return;
        }
        FAIL() << "no row keyed " << key;
    }

    // Where the log ends now: callsSince(mark()) are the calls made after this point.
    std::size_t mark() const { return server_->log().size(); }

    // The provider calls in the log from `from` on, as "AS_GetRecords(Count=-1, ...)" with
    // the provider name left out and byte counts as "bytes".
    std::vector<std::string> callsSince(std::size_t from) const {
        const std::string log = server_->log().substr(from);
        static const std::regex call(
            R"(execute TServerMethods1\.(AS_\w+)\(ProviderName='DataSetProvider1', ([^\n]*)\))");
        static const std::regex bytes(R"(bytes\(\d+\))");
        std::vector<std::string> calls;
        for (auto it = std::sregex_iterator(log.begin(), log.end(), call);
             it != std::sregex_iterator(); ++it) {
            calls.push_back((*it)[1].str() + "(" +
                            std::regex_replace((*it)[2].str(), bytes, "bytes") + ")");
        }
        return calls;
    }

    static constexpr const char* kOpenCall =
        "AS_GetRecords(Count=-1, RecsOut=0, Options=1, CommandText='', Params=variant(null), "
        "OwnerData=variant(empty))";
    static constexpr const char* kResetCall =
        "AS_GetRecords(Count=0, RecsOut=0, Options=2, CommandText='', Params=variant([]), "
        "OwnerData=variant(empty))";
    static constexpr const char* kRefreshCall =
        "AS_GetRecords(Count=-1, RecsOut=0, Options=2, CommandText='', Params=variant([]), "
        "OwnerData=variant(empty))";
    static std::string applyCall(int maxErrors) {
        return "AS_ApplyUpdates(Delta=variant(bytes), MaxErrors=" + std::to_string(maxErrors) +
               ", ErrorCount=0, OwnerData=variant(empty))";
    }
    static constexpr const char* kRowRequestCall =
        "AS_RowRequest(Row=variant(bytes), RequestType=2, OwnerData=variant(empty))";

    std::unique_ptr<ServerProcess> server_;
    std::unique_ptr<PictureClient> client_;
};

}  // namespace tovimar::test
