// The provider "DataSetProvider1" as a client dataset meets it: packets through a real server
// over each kind of database it keeps its table in.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "support/server_process.h"
#include "tests/server/provider_client.h"
#include "tests/support/test_database.h"
#include "wire/packet.h"

namespace tovimar::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using wire::ChangeKind;
using wire::DataPacket;
using wire::DeltaChange;
using wire::ErrorCode;
using wire::FieldKind;
using wire::ReconcileResponse;
using wire::Value;

// Gives the numeric value of an ErrorCode for comparison with an error reply's code.
constexpr auto code(ErrorCode c) {
    return static_cast<std::int32_t>(c);
}

// Each case runs against a database of its own of each kind.
class ProviderTest : public ::testing::TestWithParam<TestDatabaseKind> {
  protected:
    // Each fixture makes a fresh database of the parameter's kind, so no case sees rows written by
    // another test.
    ProviderTest() : database_(GetParam().make()) {}

    // A server over the test's database, with `args` besides.
    ServerConfig withArgs(const std::vector<std::string>& args) const {
        ServerConfig config;
        // The database location comes first and the test's own options follow, so every server a
        // test starts shares one database.
        config.args = {"--database", database_->url()};
        config.args.insert(config.args.end(), args.begin(), args.end());
        return config;
    }

    // Servers reach it only through its URL. Tests also use it directly to create tables, read
    // what was stored, or watch the bytes written.
    std::unique_ptr<TestDatabase> database_;
};

// Each parameter is rendered as its name and direction, and the whole list is compared in order.
// This matters because ProviderClient addresses arguments by position; getRecords, for one, reads
// RecsOut at index 2 and the packet at index 7.
TEST_P(ProviderTest, TheMethodsDeclareTheirParametersInTheOrderClientsAddressThem) {
    ServerProcess server(withArgs({}));
    RawClient client(server.port());
    ok(client.connect());
    const std::map<std::string, std::vector<std::string>> expected = {
        {"AS_GetRecords",
         {"ProviderName in", "Count in", "RecsOut in/out", "Options in", "CommandText in",
          "Params in/out", "OwnerData in/out", "ReturnParameter return"}},
        {"AS_ApplyUpdates",
         {"ProviderName in", "Delta in", "MaxErrors in", "ErrorCount in/out", "OwnerData in/out",
          "ReturnParameter return"}},
        {"AS_RowRequest",
         {"ProviderName in", "Row in", "RequestType in", "OwnerData in/out",
          "ReturnParameter return"}},
    };
    for (const auto& [method, params] : expected) {
        SCOPED_TRACE(method);
        const wire::PrepareReply reply = ok(client.prepare("TServerMethods1." + method));
        std::vector<std::string> declared;
        for (const wire::ParamDescriptor& p : reply.params) {
            declared.push_back(p.name + " " + wire::toString(p.direction));
        }
        EXPECT_EQ(declared, params);
    }
}

// Each case starts its own server over the same empty database. The picture field takes the kind
// set by --picture-kind, or Blob when none is given. An empty table yields no rows, RecsOut 0, no
// read-only mark and no packet parameters.
TEST_P(ProviderTest, TheMetadataDeclaresTheKeyAndThePictureOfTheKindChosen) {
    const std::pair<std::vector<std::string>, FieldKind> cases[] = {
        {{}, FieldKind::Blob},
        {{"--picture-kind", "blob"}, FieldKind::Blob},
        {{"--picture-kind", "graphic"}, FieldKind::Graphic},
    };
    for (const auto& [args, kind] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        ServerProcess server(withArgs(args));
        ProviderClient client(server.port());
        const ProviderClient::Records records = client.getRecords(-1, 1);
        EXPECT_EQ(
            records.packet.fields,
            (std::vector<wire::FieldDef>{{"Primary_key", FieldKind::Integer, true, false, true, 0},
                                         {"Picture", kind, false, false, false, 0}}));
        EXPECT_EQ(records.recsOut, 0);
        EXPECT_TRUE(records.packet.rows.empty());
        EXPECT_FALSE(records.packet.readOnly);
        EXPECT_TRUE(records.packet.params.empty());
    }
}

// Rows are inserted out of key order, with a null and an empty picture among them, and come back
// sorted by key. The null shows as NULL, and the empty picture as nothing after '='. Params and
// OwnerData return unchanged at indices 5 and 6.
TEST_P(ProviderTest, OpenDeliversEveryRowInKeyOrderAndHandsParamsAndOwnerDataBack) {
    ServerProcess server(withArgs({}));
    ProviderClient client(server.port());
    const auto applied = client.applyUpdates(
        deltaOf({inserted(1, 3, picture("three")), inserted(2, 1, picture("one")),
                 inserted(3, 2, Value::null()), inserted(4, 4, picture(""))}),
        0);
    EXPECT_EQ(applied.errorCount, 0);
    EXPECT_FALSE(applied.errors.has_value()) << "Null when nothing was rejected";

    // Params as a list of name-value pairs, here the single pair P = 5.
    const Value params = Value::array({Value::array({Value::textUtf8("P"), Value::int32(5)})});
    const Value ownerData = Value::textUtf8("mine");
    const ProviderClient::Records records = client.getRecords(-1, 1, params, ownerData);
    EXPECT_THAT(shown(records.packet), ElementsAre("1=one", "2=NULL", "3=three", "4="));
    EXPECT_EQ(records.recsOut, 4);
    EXPECT_EQ(records.reply.values.at(5), params);
    EXPECT_EQ(records.reply.values.at(6), ownerData);
    EXPECT_EQ(records.reply.values.at(7).kind(), wire::ValueKind::Bytes);
}

TEST_P(ProviderTest, RefreshReadsAfreshWhatAnotherClientCommitted) {
    ServerProcess server(withArgs({}));
    ProviderClient first(server.port());
    ProviderClient second(server.port());
    first.applyUpdates(deltaOf({inserted(1, 1, picture("one"))}), 0);
    EXPECT_THAT(shown(first.open()), ElementsAre("1=one"));

    // The first client's earlier read holds only its own row. Reading again with Options 2, Count
    // -1 and an empty Params list brings both rows.
    second.applyUpdates(deltaOf({inserted(1, 2, picture("two"))}), 0);
    const ProviderClient::Records refreshed = first.getRecords(-1, 2, Value::array({}));
    EXPECT_THAT(shown(refreshed.packet), ElementsAre("1=one", "2=two"));
    EXPECT_EQ(refreshed.recsOut, 2);

    // With Count 0, the call only restarts delivery and reads nothing, so RecsOut is 0.
    const ProviderClient::Records reset = first.getRecords(0, 2, Value::array({}));
    EXPECT_EQ(reset.recsOut, 0);
    EXPECT_TRUE(reset.packet.rows.empty()) << "the reset call costs no read";
}

// Options 0 continues where the previous call stopped, while Options 1 or 2 starts over from the
// first key. Traced: the first calls return 1,2, then 3,4, then 5, then nothing once the table is
// exhausted. Options 2 restarts at 1,2, Count -1 then takes the rest (3 to 5), and Options 1 with
// Count 3 starts over at 1 to 3. In every step, RecsOut equals the number of rows delivered.
TEST_P(ProviderTest, SmallerCountsDeliverTheTableInPartsUntilAResetStartsOver) {
    ServerProcess server(withArgs({}));
    ProviderClient client(server.port());
    std::vector<DeltaChange> five;
    for (int key = 1; key <= 5; ++key) five.push_back(inserted(key, key, picture("p")));
    client.applyUpdates(deltaOf(five), 0);

    struct Step {
        std::int32_t count;
        std::int32_t options;
        std::vector<std::string> rows;
    };
    const Step steps[] = {
        {2, 1, {"1=p", "2=p"}},
        {2, 0, {"3=p", "4=p"}},
        {2, 0, {"5=p"}},
        {2, 0, {}},
        {2, 2, {"1=p", "2=p"}},
        {-1, 0, {"3=p", "4=p", "5=p"}},
        {3, 1, {"1=p", "2=p", "3=p"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(::testing::Message()
                     << "Count " << step.count << ", Options " << step.options);
        const ProviderClient::Records records = client.getRecords(step.count, step.options);
        EXPECT_EQ(shown(records.packet), step.rows);
        EXPECT_EQ(records.recsOut, static_cast<std::int32_t>(step.rows.size()));
    }
}

// The block fills the database through one server, which is gone before the cases start servers of
// their own with other blob options. The pictures total 7 bytes (3 for "one" and 4 for "four"), so
// an inline limit of 7 sends them along and 6 leaves them out. Null and empty pictures arrive in
// place either way.
TEST_P(ProviderTest, InlineAndOnDemandDeliverTheSameRows) {
    {
        ServerProcess server(withArgs({}));
        ProviderClient client(server.port());
        client.applyUpdates(deltaOf({inserted(1, 1, picture("one")), inserted(2, 2, Value::null()),
                                     inserted(3, 3, picture("")), inserted(4, 4, picture("four"))}),
                            0);
    }
    const std::vector<std::string> complete{"1=one", "2=NULL", "3=", "4=four"};
    const std::vector<std::string> leftOut{"1=?", "2=NULL", "3=", "4=?"};
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> delivered;
    };
    const Case cases[] = {
        {{"--blobs", "inline"}, complete},
        {{"--blobs", "on-demand"}, leftOut},
        {{"--blobs", "auto", "--inline-limit", "7"}, complete},  // 7 picture bytes in all
        {{"--blobs", "auto", "--inline-limit", "6"}, leftOut},
        {{}, complete},  // auto, under the default limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ServerProcess server(withArgs(c.args));
        ProviderClient client(server.port());
        DataPacket packet = client.open();
        EXPECT_EQ(shown(packet), c.delivered);

        // What a client does with a left-out picture: asks for its row.
        for (wire::Row& r : packet.rows) {
            // A present cell, even a Null one, was delivered; only an absent one, shown as "?", is
            // fetched.
            if (r[1]) continue;
            // The row request's packet comes back in its return slot, index 4, with the same
            // fields and exactly the one row asked for.
            const wire::ExecuteReply reply = ok(client.rowRequest(r[0]->asInt32()));
            const DataPacket answer = wire::decodeDataPacket(reply.values.at(4).asBytes());
            ASSERT_EQ(answer.rows.size(), 1u);
            EXPECT_EQ(answer.fields, packet.fields);
            EXPECT_EQ(*answer.rows[0][0], *r[0]);
            // Patching in the fetched picture must make the packet equal the inline delivery.
            r[1] = answer.rows[0][1];
        }
        EXPECT_EQ(shown(packet), complete);
    }
}

// A delete whose picture cell is left out still removes the row, as the failing row request shows.
// The failure names the key field and its value.
TEST_P(ProviderTest, ARowRequestForARowThatIsGoneFailsNamingIt) {
    ServerProcess server(withArgs({"--blobs", "on-demand"}));
    ProviderClient client(server.port());
    client.applyUpdates(deltaOf({inserted(1, 1, picture("one"))}), 0);
    client.applyUpdates(deltaOf({deleted(1, 1, std::nullopt)}), 0);
    const wire::ErrorReply e = failed(client.rowRequest(1));
    EXPECT_EQ(e.code, code(ErrorCode::Failed));
    EXPECT_EQ(e.message, "The record with Primary_key = 1 no longer exists");
}

// A bare --packet-param becomes boolean true, "=false" becomes boolean false, and any other value
// stays text. The parameters keep the order given, and --read-only-packets sets the packet's
// read-only mark.
TEST_P(ProviderTest, TestOptionsDeclarePacketParamsAndTheReadOnlyMark) {
    ServerProcess server(
        withArgs({"--packet-param", "DISABLE_INSERTS", "--packet-param", "NO_RESET_CALL=false",
                  "--packet-param", "DISABLE_EDITS=yes", "--read-only-packets"}));
    ProviderClient client(server.port());
    const DataPacket packet = client.open();
    EXPECT_TRUE(packet.readOnly);
    ASSERT_EQ(packet.params.size(), 3u);
    EXPECT_EQ(packet.params[0], std::pair(std::string("DISABLE_INSERTS"), Value::boolean(true)));
    EXPECT_EQ(packet.params[1], std::pair(std::string("NO_RESET_CALL"), Value::boolean(false)));
    EXPECT_EQ(packet.params[2], std::pair(std::string("DISABLE_EDITS"), Value::textUtf8("yes")));
}

TEST_P(ProviderTest, ColumnNamesAreDeliveredAsTheTableHasThem) {
    // The table exists before the server starts, with upper-case column names. The column type and
    // the literal come from the database, so one statement works on each kind.
    database_->execute("CREATE TABLE pictures (\"PRIMARY_KEY\" INTEGER PRIMARY KEY, \"PICTURE\" " +
                       database_->blobType() + ")");
    database_->execute("INSERT INTO pictures VALUES (1, " + database_->literal("one") + ")");
    ServerProcess server(withArgs({}));
    ProviderClient client(server.port());
    DataPacket packet = client.open();
    ASSERT_EQ(packet.fields.size(), 2u);
    // Names arrive as the table spells them, not in the letter case the other tests use.
    EXPECT_EQ(packet.fields[0].name, "PRIMARY_KEY");
    EXPECT_EQ(packet.fields[1].name, "PICTURE");
    EXPECT_THAT(shown(packet), ElementsAre("1=one"));

    // Changes name the fields in any letter case.
    const auto applied =
        client.applyUpdates(deltaOf({inserted(1, 2, picture("two")), deleted(2, 1, picture("one"))},
                                    {"primary_key", "picture"}),
                            0);
    // Inserting key 2 and deleting key 1 under lower-case names leaves only 2=two. The row request
    // below names the key in yet another spelling.
    EXPECT_EQ(applied.errorCount, 0);
    EXPECT_THAT(shown(client.open()), ElementsAre("2=two"));
    EXPECT_TRUE(ok(client.rowRequest(2, "Primary_Key")).values.at(4).kind() ==
                wire::ValueKind::Bytes);
}

// Both clients read the two rows, and the first deletes key 1, so the second's delete of the same
// row matches nothing. Its error carries change id 9 from its own packet and the key as context.
// The response is Skip with no limit (-1) but Abort when MaxErrors is 0.
TEST_P(ProviderTest, OfTwoClientsDeletingTheSameRowTheSecondIsRejected) {
    ServerProcess server(withArgs({}));
    ProviderClient first(server.port());
    ProviderClient second(server.port());
    first.applyUpdates(deltaOf({inserted(1, 1, picture("one")), inserted(2, 2, picture("two"))}),
                       0);
    first.open();
    second.open();

    EXPECT_EQ(first.applyUpdates(deltaOf({deleted(5, 1, picture("one"))}), -1).errorCount, 0);
    // The second pass still fails, because the row stays gone after the first.
    for (const auto& [maxErrors, response] :
         {std::pair{-1, ReconcileResponse::Skip}, std::pair{0, ReconcileResponse::Abort}}) {
        SCOPED_TRACE(maxErrors);
        const auto applied =
            second.applyUpdates(deltaOf({deleted(9, 1, picture("one"))}), maxErrors);
        EXPECT_EQ(applied.errorCount, 1);
        ASSERT_TRUE(applied.errors.has_value());
        ASSERT_EQ(applied.errors->errors.size(), 1u);
        const wire::ErrorEntry& e = applied.errors->errors[0];
        EXPECT_EQ(e.changeId, 9u);
        EXPECT_EQ(e.kind, ChangeKind::Delete);
        EXPECT_EQ(e.message, "Record not found or changed by another user");
        EXPECT_EQ(e.errorCode, -1);
        EXPECT_EQ(e.response, response);
        EXPECT_EQ(e.context, "Primary_key = 1");
    }
    // Only row 2 remains.
    EXPECT_THAT(shown(second.open()), ElementsAre("2=two"));
}

// Row 1 already exists, so the delta holds a duplicate insert, a good insert of key 2 and a delete
// of absent key 7: two errors. With MaxErrors 1, the second error goes past the limit, is marked
// Abort, and none of the delta is kept, not even key 2. With no limit, the same two errors are
// reported and key 2 is stored.
TEST_P(ProviderTest, RejectionsComeBackWithTheDatabasesMessageCodeAndResponse) {
    ServerProcess server(withArgs({}));
    ProviderClient client(server.port());
    client.applyUpdates(deltaOf({inserted(1, 1, picture("one"))}), 0);
    const wire::DeltaPacket delta =
        deltaOf({inserted(1, 1, picture("again")), inserted(2, 2, picture("two")),
                 deleted(3, 7, std::nullopt)});

    const auto limited = client.applyUpdates(delta, 1);
    EXPECT_EQ(limited.errorCount, 2);
    ASSERT_TRUE(limited.errors.has_value());
    ASSERT_EQ(limited.errors->errors.size(), 2u);
    const wire::ErrorEntry& duplicate = limited.errors->errors[0];
    EXPECT_EQ(duplicate.changeId, 1u);
    EXPECT_EQ(duplicate.kind, ChangeKind::Insert);
    // The duplicate's message and code are the database's own, so each database kind supplies the
    // values it expects.
    EXPECT_EQ(duplicate.message, database_->duplicateKeyMessage());
    EXPECT_EQ(duplicate.errorCode, database_->duplicateKeyCode());
    EXPECT_EQ(duplicate.response, ReconcileResponse::Skip);
    EXPECT_EQ(limited.errors->errors[1].changeId, 3u);
    EXPECT_EQ(limited.errors->errors[1].response, ReconcileResponse::Abort);
    EXPECT_THAT(shown(client.open()), ElementsAre("1=one")) << "past the limit: nothing kept";

    const auto unlimited = client.applyUpdates(delta, -1);
    EXPECT_EQ(unlimited.errorCount, 2);
    EXPECT_THAT(shown(client.open()), ElementsAre("1=one", "2=two"));
}

// Every malformed call fails with Failed and a message naming the cause. The empty table
// afterwards shows that none of them wrote anything and that the provider still answers. The
// unknown-field delta holds no changes, so its field list alone is rejected.
TEST_P(ProviderTest, CallsItCannotServeFailNamingWhy) {
    ServerProcess server(withArgs({}));
    ProviderClient client(server.port());
    const Value name = Value::textUtf8("DataSetProvider1");
    const Value notAPacket = Value::bytes(wire::SharedBytes::copyOf("not a packet"));
    // 1 << 32 is 4294967296, outside the range of the 32-bit key field.
    const Value tooLargeKey = Value::bytes(
        wire::encodePacket(deltaOf({{1, ChangeKind::Insert, std::nullopt,
                                     wire::Row{Value::int64(1ll << 32), Value::null()}}})));
    const Value unknownField =
        Value::bytes(wire::encodePacket(deltaOf({}, {"Primary_key", "Photo"})));
    struct Case {
        std::string method;
        std::vector<Value> values;
        std::string message;
    };
    const Case cases[] = {
        {"AS_GetRecords",
         {Value::textUtf8("DataSetProvider2"), Value::int32(-1), Value::int32(0), Value::int32(1),
          Value::textUtf8(""), Value(), Value(), Value()},
         "Provider \"DataSetProvider2\" not found"},
        {"AS_GetRecords",
         {name, Value::int32(-1), Value::int32(0), Value::int32(1),
          Value::textUtf8("DROP TABLE pictures"), Value(), Value(), Value()},
         "DataSetProvider1 takes no command text"},
        {"AS_ApplyUpdates",
         {Value::textUtf8("Other"), notAPacket, Value::int32(0), Value::int32(0), Value(), Value()},
         "Provider \"Other\" not found"},
        {"AS_ApplyUpdates",
         {name, notAPacket, Value::int32(0), Value::int32(0), Value(), Value()},
         "Invalid delta packet"},
        {"AS_ApplyUpdates",
         {name, Value::int32(3), Value::int32(0), Value::int32(0), Value(), Value()},
         "parameter Delta must be a packet"},
        {"AS_ApplyUpdates",
         {name, unknownField, Value::int32(0), Value::int32(0), Value(), Value()},
         "Field 'Photo' not found"},
        {"AS_ApplyUpdates",
         {name, tooLargeKey, Value::int32(0), Value::int32(0), Value(), Value()},
         "Field 'Primary_key' needs a 32-bit integer, not 4294967296"},
        {"AS_RowRequest",
         {name, notAPacket, Value::int32(2), Value(), Value()},
         "Invalid row packet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const wire::ErrorReply e = failed(client.call(c.method, c.values));
        EXPECT_EQ(e.code, code(ErrorCode::Failed));
        EXPECT_THAT(e.message, HasSubstr(c.message));
    }
    EXPECT_THAT(shown(client.open()), ::testing::IsEmpty()) << "still served";
}

// --fail-method NAME=MESSAGE makes that method fail with the message exactly as given, trailing
// space and CR LF included, or with an empty message after a bare "=". --abort-method makes the
// call answer Aborted. Methods not named keep their normal behaviour.
TEST_P(ProviderTest, TestOptionsMakeMethodsFailWithTheirMessageOrAbort) {
    ServerProcess server(withArgs({"--fail-method", "AS_GetRecords=Boom. \r\n", "--abort-method",
                                   "AS_ApplyUpdates", "--fail-method", "EchoString="}));
    ProviderClient client(server.port());
    const wire::ErrorReply failure = failed(client.call(
        "AS_GetRecords", {Value::textUtf8("DataSetProvider1"), Value::int32(-1), Value::int32(0),
                          Value::int32(1), Value::textUtf8(""), Value(), Value(), Value()}));
    EXPECT_EQ(failure.code, code(ErrorCode::Failed));
    EXPECT_EQ(failure.message, "Boom. \r\n");

    const wire::ErrorReply abort = failed(client.call(
        "AS_ApplyUpdates",
        {Value::textUtf8("DataSetProvider1"), Value::bytes(wire::encodePacket(deltaOf({}))),
         Value::int32(0), Value::int32(0), Value(), Value()}));
    EXPECT_EQ(abort.code, code(ErrorCode::Aborted));

    // EchoString is not among the handles ProviderClient prepares, so it is prepared on the raw
    // connection.
    const std::uint32_t echo = ok(client.raw().prepare("TServerMethods1.EchoString")).serverHandle;
    EXPECT_EQ(failed(client.raw().execute(echo, {Value::textUtf8("x"), Value()})).message, "");
    // On the empty table, the row request reaches its ordinary not-found failure, not a configured
    // one.
    EXPECT_EQ(failed(client.rowRequest(1)).message,
              "The record with Primary_key = 1 no longer exists")
        << "the others work as ever";
}

// The pictures of the kill test: enough that writing them takes a while.
constexpr int kKilledRows = 200;
// 200 pictures of 1,048,576 bytes each, 209,715,200 bytes in all.
constexpr std::size_t kKilledPictureBytes = 1u << 20;

// Waits until the database has written at least `bytes`; false if `timeout` passes first.
bool waitForBytesWritten(const TestDatabase& database, std::uint64_t bytes,
                         std::chrono::milliseconds timeout) {
    // Polls the database's byte counter every millisecond against a steady-clock deadline, which
    // wall-clock changes do not move.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (database.bytesWritten() >= bytes) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Bytes that no database compresses, so that writing them takes the time their size says.
std::string noise(std::size_t size, std::uint32_t seed) {
    // Each byte is the top eight bits of a state advanced by one multiply-and-add per byte. A
    // different seed per row keeps the pictures distinct.
    std::string out(size, '\0');
    for (char& c : out) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

// Two rows are committed first by a client that disconnects before the big update. The update
// deletes row 1, changes row 2 to "zwei" and inserts 200 rows keyed 100 to 299. After the kill,
// the database must hold either the two old rows unchanged or everything the update did.
TEST_P(ProviderTest, AKillInTheMiddleOfAnUpdateKeepsAllOfItOrNone) {
    ServerProcess server(withArgs({}));
    {
        ProviderClient client(server.port());
        client.applyUpdates(
            deltaOf({inserted(1, 1, picture("one")), inserted(2, 2, picture("two"))}), 0);
    }
    std::vector<DeltaChange> changes{
        deleted(1, 1, picture("one")),
        {2, ChangeKind::Modify, row(2, picture("two")), row(2, picture("zwei"))}};
    for (int i = 0; i < kKilledRows; ++i) {
        changes.push_back(
            inserted(static_cast<std::uint32_t>(3 + i), 100 + i,
                     picture(noise(kKilledPictureBytes, static_cast<std::uint32_t>(i)))));
    }
    const Value delta = Value::bytes(wire::encodePacket(deltaOf(std::move(changes))));

    ProviderClient client(server.port());
    // send only writes the request and does not wait for the reply, so the test can watch the
    // database while the server works.
    ASSERT_TRUE(client.raw().send(
        wire::ExecuteRequest{client.handle("AS_ApplyUpdates"),
                             {Value::textUtf8("DataSetProvider1"), delta, Value::int32(0),
                              Value::int32(0), Value(), Value()}}));
    // Killed once the transaction has written a good part of the pictures, before its commit.
    EXPECT_TRUE(waitForBytesWritten(*database_, kKilledRows * kKilledPictureBytes / 4, 30s));
    server.kill();

    const Pictures after = database_->pictures();
    // Exactly two rows means the update left no trace; any other count must be its full result.
    if (after.size() == 2) {
        EXPECT_EQ(after, (Pictures{{1, "one"}, {2, "two"}})) << "none of the update";
    } else {
        EXPECT_EQ(after.size(), std::size_t{1 + kKilledRows}) << "all of the update";
        EXPECT_FALSE(after.contains(1));
        EXPECT_EQ(after.at(2), "zwei");
        std::size_t bytes = 0;
        // A row without a picture counts zero bytes.
        for (const auto& [key, p] : after) bytes += p ? p->size() : 0;
        // The 4 bytes of "zwei" plus the 200 inserted pictures; the deleted "one" no longer
        // counts.
        EXPECT_EQ(bytes, 4 + kKilledRows * kKilledPictureBytes);
    }
}

// Each test runs once per database kind listed, and testDatabaseName names each instance.
INSTANTIATE_TEST_SUITE_P(Databases, ProviderTest,
                         ::testing::Values(sqliteDatabase(), postgresDatabase()), testDatabaseName);

}  // namespace
}  // namespace tovimar::test
