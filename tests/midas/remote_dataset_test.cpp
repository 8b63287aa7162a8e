// The client dataset against a real server: the provider calls each operation makes, what
// the server's answers do to the local copy, and each failure's message.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/dbx/dbx_errors.h"
#include "tests/midas/remote_fixture.h"

namespace tovimar::test {
namespace {

using midas::TDataSetState;

// With the default packet size, Open asks for every row at once (Count=-1 in kOpenCall), so the
// provider reports end of data after a single call.
TEST_F(RemoteDataSetTest, OpenFetchesEveryRowInOneCallAndCloseMakesTheResetCall) {
    start();
    seed(3);
    // Taken after seeding, so callsSince(from) counts only the calls this test makes from here on.
    const std::size_t from = mark();
    ds().Open();
    EXPECT_EQ(ds().State(), TDataSetState::dsBrowse);
    EXPECT_TRUE(ds().ProviderEOF());
    EXPECT_EQ(keys(), (std::vector<int>{1, 2, 3}));
    ds().Last();
    // The last row is key 3, and seed stored its picture as "picture 3".
    EXPECT_EQ(ds().FieldByName("Picture").AsString(), "picture 3");
    ds().Close();
    // Exactly two calls: the fetch of all rows, then the reset call (Count=0, Options=2) made by
    // Close.
    EXPECT_EQ(callsSince(from), (std::vector<std::string>{kOpenCall, kResetCall}));

    // The commands stay prepared for the next open.
    ds().Open();
    ds().Close();
    // A second open and close adds two more calls to the same two, giving four since the mark.
    EXPECT_EQ(callsSince(from).size(), 4u);
    const std::string log = server().log();
    std::size_t prepares = 0;
    // Starting at `from` skips prepares made before the mark; restarting at at + 1 moves past the
    // hit just counted.
    for (std::size_t at = log.find("prepare TServerMethods1.AS_GetRecords", from);
         at != std::string::npos; at = log.find("prepare TServerMethods1.AS_GetRecords", at + 1)) {
        ++prepares;
    }
    // Only one prepare means the second open reused the command that the first open prepared.
    EXPECT_EQ(prepares, 1u);
}

TEST_F(RemoteDataSetTest, AddingToAnEmptyTableGivesKeyOneAndReopeningShowsIt) {
    start();
    ds().Open();
    // start() gives each test a fresh server, so the table begins empty.
    EXPECT_EQ(ds().RecordCount(), 0);
    const std::size_t from = mark();

    // "AddPicture", step by step.
    ds().Append();
    // With no rows yet, the new key is 0 + 1 = 1.
    ds().FieldByName("Primary_key").SetAsInteger(ds().RecordCount() + 1);
    dynamic_cast<midas::TBlobField&>(ds().FieldByName("Picture")).SetGraphicData("BM picture");
    ds().Post();
    // ApplyUpdates returns the number of errors; 0 here means the insert was committed.
    EXPECT_EQ(ds().ApplyUpdates(0), 0);
    EXPECT_EQ(ds().ChangeCount(), 0);
    // Closing and reopening fetches from the server, so the row checked next comes from the
    // database and not from the local copy.
    ds().Close();
    ds().Open();

    EXPECT_EQ(keys(), (std::vector<int>{1}));
    EXPECT_EQ(
        dynamic_cast<midas::TBlobField&>(ds().FieldByName("Picture")).GraphicData().toString(),
        "BM picture");
    // Order matters: the apply, then the reset call from Close, then the fetch from Open.
    EXPECT_EQ(callsSince(from), (std::vector<std::string>{applyCall(0), kResetCall, kOpenCall}));
}

TEST_F(RemoteDataSetTest, NothingIsSentWithoutChanges) {
    start();
    ds().Open();
    const std::size_t from = mark();
    // With no changes, even a call with -1 returns 0 and sends nothing.
    EXPECT_EQ(ds().ApplyUpdates(-1), 0);
    // The refusal happens locally, before any provider call.
    EXPECT_EQ(failureOf([&] { ds().Delete(); }),
              "EDatabaseError: ClientDataSet1: Cannot perform this operation on an empty dataset");
    ds().Append();
    ds().FieldByName("Primary_key").SetAsInteger(1);
    ds().Delete();  // cancels the append
    // The log is empty again after the cancelled append, so there is nothing to send.
    EXPECT_EQ(ds().ApplyUpdates(0), 0);
    // None of the steps above reached the server.
    EXPECT_TRUE(callsSince(from).empty());
}

TEST_F(RemoteDataSetTest, TwoClientsDeletingTheSameRowLeaveTheSecondDeletePending) {
    start();
    seed(3);
    // A second client with its own connection and dataset on the same server.
    PictureClient other(server().port());
    other.Table().Open();
    ds().Open();

    // The other client deletes row 2 first.
    other.Table().SetRecNo(2);
    other.Table().Delete();
    // No errors: row 2 is now gone from the server.
    EXPECT_EQ(other.Table().ApplyUpdates(-1), 0);

    moveToKey(2);
    ds().Delete();
    const std::size_t from = mark();
    // The server has no row 2 left to delete, so the apply counts one error instead of throwing.
    EXPECT_EQ(ds().ApplyUpdates(-1), 1) << "a rejection raises nothing";
    EXPECT_EQ(callsSince(from), (std::vector<std::string>{applyCall(-1)}));
    EXPECT_EQ(keys(), (std::vector<int>{1, 3})) << "the rejected delete's row stays hidden";
    // The rejected delete stays in the change log.
    EXPECT_EQ(ds().ChangeCount(), 1);
    // Refresh is refused while changes are pending, and the local rows stay as they were.
    EXPECT_EQ(failureOf([&] { ds().Refresh(); }),
              "EDatabaseError: ClientDataSet1: Must apply updates before refreshing data");
    EXPECT_EQ(keys(), (std::vector<int>{1, 3}));

    // The next apply sends it again with whatever else is pending; the rest is committed.
    moveToKey(3);
    ds().Delete();
    // Deleting key 3 adds a second change, for two in all.
    EXPECT_EQ(ds().ChangeCount(), 2);
    // Both deletes are sent. Key 3's delete commits and key 2's fails again, leaving one change.
    EXPECT_EQ(ds().ApplyUpdates(-1), 1);
    EXPECT_EQ(ds().ChangeCount(), 1);

    other.Table().Close();
    // Reopening makes the other client fetch again, so it sees only what the server now holds.
    other.Table().Open();
    std::vector<int> remaining;
    for (other.Table().First(); !other.Table().Eof(); other.Table().Next()) {
        remaining.push_back(other.Table().FieldByName("Primary_key").AsInteger());
    }
    EXPECT_EQ(remaining, (std::vector<int>{1}));
}

TEST_F(RemoteDataSetTest, AnInsertRejectedUnderZeroCommitsNothingOfTheUpdate) {
    start();
    seed(3);
    ds().Open();
    // Key 4 is new, but seed(3) already stored key 2, so that insert fails at the server.
    for (const int key : {4, 2}) {  // 2 is taken
        ds().Append();
        ds().FieldByName("Primary_key").SetAsInteger(key);
        ds().FieldByName("Picture").SetAsString("new");
        ds().Post();
    }
    // With MaxErrors 0, the first error aborts the whole apply, and one error is reported.
    EXPECT_EQ(ds().ApplyUpdates(0), 1);
    EXPECT_EQ(ds().ChangeCount(), 2) << "the aborted update leaves the whole change log";
    ds().Close();
    ds().Open();
    // The server still holds only 1..3, so key 4's insert was not committed either.
    EXPECT_EQ(keys(), (std::vector<int>{1, 2, 3}));
    ds().First();
    // Row 1 keeps the picture that seed stored.
    EXPECT_EQ(ds().FieldByName("Picture").AsString(), "picture 1");
}

TEST_F(RemoteDataSetTest, RefreshFetchesAfreshAndKeepsThePosition) {
    start();
    seed(3);
    ds().Open();
    // The dataset is placed on the second row before the server gains more rows.
    ds().SetRecNo(2);
    // seed(5) adds keys 4 and 5. INSERT OR IGNORE leaves 1..3 alone.
    seed(5);
    const std::size_t from = mark();
    ds().Refresh();
    // A single refetch of all rows: Count=-1 with Options=2.
    EXPECT_EQ(callsSince(from), (std::vector<std::string>{kRefreshCall}));
    EXPECT_EQ(ds().RecordCount(), 5);
    EXPECT_EQ(ds().RecNo(), 2);
}

TEST_F(RemoteDataSetTest, PacketsOfSomeRowsAreFetchedUntilTheProviderRunsOut) {
    start();
    seed(5);
    // This is set before Open, so the very first fetch already asks for only two rows.
    ds().PacketRecords = 2;
    const std::size_t from = mark();
    ds().Open();
    EXPECT_EQ(ds().RecordCount(), 2);
    EXPECT_FALSE(ds().ProviderEOF());
    // The 5 rows arrive as 2 + 2 + 1. The third packet comes back short (1 < 2), which sets
    // ProviderEOF. After that, GetNextPacket returns 0 without calling the server.
    EXPECT_EQ(ds().GetNextPacket(), 2);
    EXPECT_FALSE(ds().ProviderEOF());
    EXPECT_EQ(ds().GetNextPacket(), 1);
    EXPECT_TRUE(ds().ProviderEOF());
    EXPECT_EQ(ds().GetNextPacket(), 0);
    EXPECT_EQ(keys(), (std::vector<int>{1, 2, 3, 4, 5}));
    const std::vector<std::string> calls = callsSince(from);
    ASSERT_EQ(calls.size(), 3u) << "no call once the provider has run out";
    // Only the first fetch carries Options=1, as kOpenCall does. Later packets send Options=0.
    EXPECT_NE(calls[0].find("Count=2, RecsOut=0, Options=1"), std::string::npos) << calls[0];
    EXPECT_NE(calls[1].find("Count=2, RecsOut=0, Options=0"), std::string::npos) << calls[1];
}

TEST_F(RemoteDataSetTest, ADatasetWhoseOwnerGoesAwayClosesWithoutTheResetCall) {
    start();
    ds().Open();
    const std::size_t from = mark();
    // Once told its owner is going away, the dataset closes without the reset call.
    ds().OwnerDestroying();
    ds().Close();
    // Destroying the client after that sends nothing either.
    client_.reset();
    EXPECT_TRUE(callsSince(from).empty());
}

TEST_F(RemoteDataSetTest, AFailedConnectAtOpenComesThroughUnchanged) {
    // No server is started in this test, so Open cannot connect.
    PictureClient client(closedPort());
    try {
        client.Table().Open();
        FAIL() << "opened without a server";
    } catch (const dbx::ESocketError& e) {
        EXPECT_EQ(e.Message(), "Socket Error # 10061\r\nConnection refused.");
    }
    // A failed connect leaves both the dataset and the connection closed.
    EXPECT_FALSE(client.Table().Active());
    EXPECT_FALSE(client.Connection().Connected());
    const std::string closed =
        "EDatabaseError: ClientDataSet1: Cannot perform this operation on a closed dataset";
    EXPECT_EQ(failureOf([&] { client.Table().Append(); }), closed);
    EXPECT_EQ(failureOf([&] { client.Table().Delete(); }), closed);
    // No field definitions were loaded, so every field name is unknown.
    EXPECT_EQ(failureOf([&] { client.Table().FieldByName("Picture"); }),
              "EDatabaseError: ClientDataSet1: Field 'Picture' not found");
}

TEST_F(RemoteDataSetTest, ACallThatFailsOnTheWayKeepsTheChangeLog) {
    start();
    seed(2);
    ds().Open();
    // Deletes the current row, leaving one change to send.
    ds().Delete();
    // With the server gone, the apply fails on the way instead of being answered.
    server().kill();
    const std::string failure = failureOf([&] { ds().ApplyUpdates(-1); });
    EXPECT_TRUE(failure.starts_with("EOleException: ")) << failure;
    // As with failures that the server reports, the message keeps no trailing full stop.
    EXPECT_FALSE(failure.ends_with(".")) << failure;
    EXPECT_EQ(ds().ChangeCount(), 1);
    EXPECT_EQ(ds().State(), TDataSetState::dsBrowse);
    // Closing after the connection broke still ends closed.
    failureOf([&] { ds().Close(); });
    EXPECT_FALSE(ds().Active());
}

}  // namespace
}  // namespace tovimar::test
