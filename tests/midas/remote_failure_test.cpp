// The dataset's failures against a real server: the packet's options, provider calls that
// fail or abort on the server, and what each leaves behind.

#include <sqlite3.h>

#include "tests/midas/remote_fixture.h"

namespace tovimar::test {
namespace {

using midas::TDataSetState;

// The start of every failure the dataset raises itself, naming its component.
const std::string kPrefix = "EDatabaseError: ClientDataSet1: ";

TEST_F(RemoteDataSetTest, ThePacketsOptionsRefuseTheirOperations) {
    struct Case {
        // Passed to start() as the server's command line.
        std::vector<std::string> serverArgs;
        // Run on the open dataset, which holds one seeded row.
        std::function<void(midas::TClientDataSet&)> operation;
        // The expected message, or "" when the operation must succeed.
        std::string failure;
    };
    const auto append = [](midas::TClientDataSet& d) { d.Append(); };
    const std::vector<Case> cases = {
        {{"--packet-param", "DISABLE_INSERTS"}, append, kPrefix + "Inserts are not allowed"},
        {{"--packet-param", "DISABLE_INSERTS=yes"}, append, ""},  // not a boolean: false
        {{"--packet-param", "DISABLE_INSERTS=false"}, append, ""},
        {{"--packet-param", "DISABLE_DELETES"},
         [](auto& d) { d.Delete(); },
         kPrefix + "Deletes are not allowed"},
        {{"--packet-param", "DISABLE_EDITS"},
         [](auto& d) { d.Edit(); },
         kPrefix + "Modifications are not allowed"},
        {{"--read-only-packets"}, append, kPrefix + "Cannot modify a read-only dataset"},
        {{"--read-only-packets"},
         [](auto& d) { d.Edit(); },
         kPrefix + "Cannot modify a read-only dataset"},
    };
    for (const Case& c : cases) {
        // The last server argument names the case in failure output.
        SCOPED_TRACE(c.serverArgs.back());
        // Each case gets a fresh server and client, so options from one case never reach the next.
        start(c.serverArgs);
        // One row, so Delete and Edit have a current record to act on.
        seed(1);
        ds().Open();
        EXPECT_EQ(failureOf([&] { c.operation(ds()); }), c.failure);
        // A refused operation leaves the dataset browsing, with nothing logged.
        if (!c.failure.empty()) {
            EXPECT_EQ(ds().State(), TDataSetState::dsBrowse);
            EXPECT_EQ(ds().ChangeCount(), 0);
        }
    }
}

TEST_F(RemoteDataSetTest, NoResetCallLeavesTheCloseSilent) {
    start({"--packet-param", "NO_RESET_CALL"});
    ds().Open();
    // The packet sets this flag, and because of it Close makes no reset call.
    EXPECT_TRUE(ds().NoResetCall());
    const std::size_t from = mark();
    ds().Close();
    EXPECT_TRUE(callsSince(from).empty());
}

TEST_F(RemoteDataSetTest, AFailedProviderCallArrivesWithoutTrailingBlanksAndFullStops) {
    struct Case {
        const char* method;
        std::string serverMessage;
        std::string seen;
    };
    // Trailing blanks, CR/LF and full stops are all stripped. Inner full stops and a final "!"
    // stay, and "\t." strips to "".
    const std::vector<Case> cases = {
        {"AS_ApplyUpdates", "Violation of PRIMARY KEY constraint. \r\n",
         "Violation of PRIMARY KEY constraint"},
        {"AS_ApplyUpdates", "Disk full...", "Disk full"},
        {"AS_ApplyUpdates", "v. 2.0 needed!", "v. 2.0 needed!"},
        {"AS_ApplyUpdates", "\t.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverMessage);
        // --fail-method takes "method=message", the text the server fails with.
        start({"--fail-method", std::string(c.method) + "=" + c.serverMessage});
        seed(2);
        ds().Open();
        // One pending delete, so the apply has a delta to send.
        ds().Delete();
        EXPECT_EQ(failureOf([&] { ds().ApplyUpdates(-1); }), "EOleException: " + c.seen);
        // A failed call leaves the change log, the rows and the state just as they were before it.
        EXPECT_EQ(ds().ChangeCount(), 1) << "the change log is as it was";
        EXPECT_EQ(ds().RecordCount(), 1);
        EXPECT_EQ(ds().State(), TDataSetState::dsBrowse);
    }
}

TEST_F(RemoteDataSetTest, AFailedOpenEndsClosedAfterTheResetCallWhoseFailureWins) {
    start({"--fail-method", "AS_GetRecords=Table pictures is locked."});
    const std::size_t from = mark();
    // The server's trailing full stop is stripped here too.
    EXPECT_EQ(failureOf([&] { ds().Open(); }), "EOleException: Table pictures is locked");
    EXPECT_FALSE(ds().Active());
    // The failed open leaves no fields behind.
    EXPECT_EQ(ds().FieldCount(), 0);
    const std::vector<std::string> calls = callsSince(from);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], kOpenCall);
    // Even after the fetch failed, the reset call is made, and it is the last call in the log.
    EXPECT_EQ(calls[1], kResetCall);
}

TEST_F(RemoteDataSetTest, AnAnswerThatIsNoDataPacketFailsOpenAndRefresh) {
    struct Case {
        const char* answer;
        std::string failure;
    };
    // A "null" answer gives a failure with the component name. "short" and "garbage" give one
    // without it.
    const std::vector<Case> cases = {
        {"null", kPrefix + "Missing data provider or data packet"},
        {"short", "EDatabaseError: Invalid data packet"},
        {"garbage", "EDatabaseError: Invalid data packet"},
    };
    // The refresh starts from a packet of our own: the server answers every fetch badly.
    wire::DataPacket own;
    // Key 7 with a null picture. This packet gives Refresh rows to keep when its fetch fails.
    own.fields = {{"Primary_key", wire::FieldKind::Integer, true, false, true, 0},
                  {"Picture", wire::FieldKind::Blob, false, false, false, 0}};
    own.rows = {{wire::Value::int32(7), wire::Value::null()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Every AS_GetRecords in this case gets the named bad answer.
        start({"--bad-answer", std::string("AS_GetRecords=") + c.answer});
        seed(2);
        const std::size_t from = mark();
        EXPECT_EQ(failureOf([&] { ds().Open(); }), c.failure);
        EXPECT_FALSE(ds().Active());
        EXPECT_EQ(ds().FieldCount(), 0);
        EXPECT_EQ(callsSince(from), (std::vector<std::string>{kOpenCall, kResetCall}))
            << "a failed open closes again with the reset call";

        // Loads the local packet so that Refresh starts from key 7.
        ds().SetData(wire::encodePacket(own));
        EXPECT_EQ(failureOf([&] { ds().Refresh(); }), c.failure);
        EXPECT_EQ(keys(), (std::vector<int>{7})) << "a failed refresh keeps the rows";
        // Closed before the next case replaces the server.
        ds().Close();
    }
}

TEST_F(RemoteDataSetTest, AServerAbortStaysSilent) {
    // Blobs delivered on demand make reading a picture need AS_RowRequest, and that call aborts
    // too.
    start({"--abort-method", "AS_ApplyUpdates", "--abort-method", "AS_RowRequest", "--blobs",
           "on-demand"});
    seed(1);
    ds().Open();
    // The aborted row request surfaces as EAbort.
    EXPECT_EQ(failureOf([&] { ds().FieldByName("Picture").AsString(); }),
              "EAbort: Operation aborted");
    ds().Delete();
    // An aborted apply throws EAbort rather than counting an error.
    EXPECT_THROW(ds().ApplyUpdates(0), rtl::EAbort);
    // The delete stays pending.
    EXPECT_EQ(ds().ChangeCount(), 1);
}

TEST_F(RemoteDataSetTest, RefreshThatFailsKeepsTheRows) {
    start({"--fail-method", "AS_GetRecords=busy"});
    // Opened from a packet of our own: the server fails every fetch.
    wire::DataPacket packet;
    packet.fields = {{"Primary_key", wire::FieldKind::Integer, true, false, true, 0},
                     {"Picture", wire::FieldKind::Blob, false, false, false, 0}};
    packet.rows = {{wire::Value::int32(7), wire::Value::null()}};
    // Rows come from this packet, since no fetch from this server can succeed.
    ds().SetData(wire::encodePacket(packet));
    EXPECT_EQ(failureOf([&] { ds().Refresh(); }), "EOleException: busy");
    // The failed refresh keeps key 7.
    EXPECT_EQ(keys(), (std::vector<int>{7}));
}

TEST_F(RemoteDataSetTest, ColumnsDeliveredInCapitalsAreFoundByTheirNames) {
    TempDir dir;
    const std::filesystem::path db = dir / "capitals.db";
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    // One row whose blob the test reads back as "BM", in columns named only in capitals.
    ASSERT_EQ(sqlite3_exec(handle,
                           "CREATE TABLE pictures (PRIMARY_KEY INTEGER PRIMARY KEY, PICTURE BLOB);"
                           "INSERT INTO pictures VALUES (1, x'424d');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(handle);

    // The server serves this file instead of a temporary database.
    start({"--database", "sqlite:" + db.string()});
    ds().Open();
    // The field keeps the server's capitals.
    EXPECT_EQ(ds().Fields()[0]->FieldName(), "PRIMARY_KEY");
    // Lookup by name ignores case, so the mixed-case name still finds it.
    EXPECT_EQ(ds().FieldByName("Primary_key").AsInteger(), 1);
    EXPECT_EQ(ds().FieldByName("Picture").AsString(), "BM");

    ds().Append();
    // One row plus one gives key 2.
    ds().FieldByName("Primary_key").SetAsInteger(ds().RecordCount() + 1);
    ds().FieldByName("Picture").SetAsString("BM2");
    ds().Post();
    EXPECT_EQ(ds().ApplyUpdates(0), 0);
    ds().Close();
    ds().Open();
    // The insert reached the capitalised table.
    EXPECT_EQ(keys(), (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace tovimar::test
