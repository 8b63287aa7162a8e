// The local table: its change log, the delta it makes, accepting and reconciling, and blobs
// left out by the packet.

#include "platform/midas/local_table.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/rtl/exceptions.h"
#include "tests/midas/packets.h"

namespace tovimar::test {
namespace {

using midas::LocalTable;
using midas::ReconcileAction;
using midas::ReconcileError;
using wire::ChangeKind;

// A picture-table row whose picture holds the given text.
wire::Row row(int key, const std::string& content) {
    return pictureRow(key, picture(content));
}

// The key is the first cell, read as int32; that cell must be present.
int keyOf(std::span<const wire::Cell> r) {
    return r[0]->asInt32();
}

std::vector<int> keysOf(const LocalTable& t) {
    std::vector<int> keys;
    for (int i = 0; i < t.rowCount(); ++i) keys.push_back(keyOf(t.row(i)));
    return keys;
}

// 0 stands for a missing row. Keys in these tables start at 1, so 0 never names a real row.
struct ExpectedChange {
    ChangeKind kind;
    int originalKey;  // 0: no original row
    int currentKey;   // 0: no current row
};

struct ChangeLogCase {
    const char* name;
    std::function<void(LocalTable&)> edit;
    std::vector<int> keysShown;
    std::vector<ExpectedChange> delta;
};

// Every case starts from keys 1, 2, 3. A row changed several times keeps one entry, holding its
// first original and its latest values. An insert stays an insert after a modify, and an insert
// followed by a delete leaves no entry. A modified row that is then deleted is logged with its
// original key, 3, not 30.
TEST(LocalTable, ChangeLogKeepsOneEntryPerChangedRow) {
    const std::vector<ChangeLogCase> cases = {
        {"modify",
         [](LocalTable& t) { t.modifyRow(1, row(20, "b")); },
         {1, 20, 3},
         {{ChangeKind::Modify, 2, 20}}},
        {"modify twice keeps the first original",
         [](LocalTable& t) {
             t.modifyRow(1, row(20, "b"));
             t.modifyRow(1, row(21, "c"));
         },
         {1, 21, 3},
         {{ChangeKind::Modify, 2, 21}}},
        {"insert",
         [](LocalTable& t) { t.insertRow(3, row(4, "d")); },
         {1, 2, 3, 4},
         {{ChangeKind::Insert, 0, 4}}},
        {"insert then modify stays an insert",
         [](LocalTable& t) {
             t.insertRow(0, row(4, "d"));
             t.modifyRow(0, row(5, "e"));
         },
         {5, 1, 2, 3},
         {{ChangeKind::Insert, 0, 5}}},
        {"insert then delete leaves nothing",
         [](LocalTable& t) {
             t.insertRow(1, row(4, "d"));
             t.deleteRow(1);
         },
         {1, 2, 3},
         {}},
        {"delete", [](LocalTable& t) { t.deleteRow(0); }, {2, 3}, {{ChangeKind::Delete, 1, 0}}},
        {"modify then delete deletes the original",
         [](LocalTable& t) {
             t.modifyRow(2, row(30, "x"));
             t.deleteRow(2);
         },
         {1, 2},
         {{ChangeKind::Delete, 3, 0}}},
        {"entries in the order they were made",
         [](LocalTable& t) {
             // Deleting key 3 leaves 1, 2, and inserting key 3 at the top gives 3, 1, 2. Index 2
             // is then key 2, which becomes 22. The delta lists delete, insert, modify in that
             // order, even though the inserted row shows first.
             t.deleteRow(2);
             t.insertRow(0, row(3, "again"));
             t.modifyRow(2, row(22, "b"));
         },
         {3, 1, 22},
         {{ChangeKind::Delete, 3, 0}, {ChangeKind::Insert, 0, 3}, {ChangeKind::Modify, 2, 22}}},
    };
    for (const ChangeLogCase& c : cases) {
        SCOPED_TRACE(c.name);
        LocalTable table(pictureTable(3));
        c.edit(table);
        EXPECT_EQ(keysOf(table), c.keysShown);
        EXPECT_EQ(table.changeCount(), static_cast<int>(c.delta.size()));

        const wire::DeltaPacket delta = table.delta();
        EXPECT_EQ(delta.fields, table.fields());
        ASSERT_EQ(delta.changes.size(), c.delta.size());
        // Ids are checked for uniqueness within one delta only.
        std::vector<std::uint32_t> ids;
        for (std::size_t i = 0; i < c.delta.size(); ++i) {
            const wire::DeltaChange& change = delta.changes[i];
            EXPECT_EQ(change.kind, c.delta[i].kind);
            EXPECT_EQ(change.original ? keyOf(*change.original) : 0, c.delta[i].originalKey);
            EXPECT_EQ(change.current ? keyOf(*change.current) : 0, c.delta[i].currentKey);
            EXPECT_EQ(std::count(ids.begin(), ids.end(), change.id), 0) << "ids are unique";
            ids.push_back(change.id);
        }
    }
}

// Keys 1, 2, 3 become 10, 2, 3, then 10, 3, then 10, 3, 4. acceptChanges empties the log, keeps
// that view and marks every row Unmodified.
TEST(LocalTable, AcceptedChangesBecomeTheBase) {
    LocalTable table(pictureTable(3));
    table.modifyRow(0, row(10, "a"));
    table.deleteRow(1);
    table.insertRow(2, row(4, "d"));
    table.acceptChanges();

    EXPECT_EQ(table.changeCount(), 0);
    EXPECT_EQ(keysOf(table), (std::vector<int>{10, 3, 4}));
    for (int i = 0; i < table.rowCount(); ++i)
        EXPECT_EQ(table.status(i), midas::RowStatus::Unmodified);

    // The server now knows row 10 by its new values.
    table.modifyRow(0, row(11, "a"));
    // A later modify's original is the accepted value 10, not the first-loaded 1.
    EXPECT_EQ(keyOf(*table.delta().changes.at(0).original), 10);
}

// The delta holds a delete of key 1, a modify of 2 to 20 and an insert of key 4, so the view
// becomes 20, 3, 4.
TEST(LocalTable, ReconcileSkipKeepsRejectedChangesAndAcceptsTheRest) {
    LocalTable table(pictureTable(3));
    table.deleteRow(0);                // rejected
    table.modifyRow(0, row(20, "b"));  // accepted
    table.insertRow(2, row(4, "d"));   // rejected
    const wire::DeltaPacket delta = table.delta();

    wire::ErrorPacket errors;
    errors.errors.push_back({delta.changes[0].id, ChangeKind::Delete, "row is in use", 19,
                             wire::ReconcileResponse::Skip, "delete 1"});
    errors.errors.push_back({delta.changes[2].id, ChangeKind::Insert, "duplicate key", 1555,
                             wire::ReconcileResponse::Skip, ""});
    // This id belongs to no change that was sent, so the handler is never called for it.
    errors.errors.push_back(
        {9999, ChangeKind::Insert, "not ours", 1, wire::ReconcileResponse::Skip, ""});

    std::vector<ReconcileError> seen;
    // Here the handler is called once for each error that matches a change, in the order the
    // errors arrive, and reconcile returns true because no handler aborted.
    EXPECT_TRUE(table.reconcile(errors, [&](const ReconcileError& e) {
        seen.push_back(e);
        return ReconcileAction::Skip;
    }));

    ASSERT_EQ(seen.size(), 2u) << "an id that was never sent is no change of ours";
    EXPECT_EQ(seen[0].kind, ChangeKind::Delete);
    EXPECT_EQ(seen[0].message, "row is in use");
    EXPECT_EQ(seen[0].errorCode, 19);
    EXPECT_EQ(seen[0].context, "delete 1");
    // position is the row's index in the view: -1 for the deleted row, and 2 for the inserted key
    // 4.
    EXPECT_EQ(seen[0].position, -1) << "a deleted row is not in the view";
    EXPECT_EQ(seen[1].kind, ChangeKind::Insert);
    EXPECT_EQ(seen[1].position, 2);

    // Skip keeps both rejected changes in the log and leaves the view as it was. The modify, which
    // got no error, is accepted, and its row reads Unmodified.
    EXPECT_EQ(keysOf(table), (std::vector<int>{20, 3, 4})) << "the deleted row stays hidden";
    const wire::DeltaPacket pending = table.delta();
    ASSERT_EQ(pending.changes.size(), 2u);
    EXPECT_EQ(pending.changes[0].kind, ChangeKind::Delete);
    EXPECT_EQ(pending.changes[1].kind, ChangeKind::Insert);
    EXPECT_EQ(table.status(0), midas::RowStatus::Unmodified);
}

// Keys 1..3 become 2, 3, 4, 5 through three changes: insert 4, insert 5, delete 1. The handler
// skips the first error and aborts on the second.
TEST(LocalTable, ReconcileAbortStopsAndLeavesTheWholeLog) {
    LocalTable table(pictureTable(3));
    table.insertRow(3, row(4, "d"));
    table.insertRow(4, row(5, "e"));
    table.deleteRow(0);
    const wire::DeltaPacket before = table.delta();

    wire::ErrorPacket errors;
    errors.errors.push_back(
        {before.changes[0].id, ChangeKind::Insert, "first", 1, wire::ReconcileResponse::Skip, ""});
    errors.errors.push_back({before.changes[1].id, ChangeKind::Insert, "second", 1,
                             wire::ReconcileResponse::Abort, ""});
    errors.errors.push_back(
        {before.changes[2].id, ChangeKind::Delete, "third", 1, wire::ReconcileResponse::Skip, ""});

    std::vector<std::string> seen;
    EXPECT_FALSE(table.reconcile(errors, [&](const ReconcileError& e) {
        seen.push_back(e.message);
        return e.suggested == wire::ReconcileResponse::Skip ? ReconcileAction::Skip
                                                            : ReconcileAction::Abort;
    }));
    // The third error is never offered and reconcile returns false. All three changes stay logged
    // and the view is unchanged, including the change whose error was skipped.
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(table.changeCount(), 3);
    EXPECT_EQ(keysOf(table), (std::vector<int>{2, 3, 4, 5}));
}

// Each of the two rows carries a one-mebibyte picture. Both contents must lie inside the encoded
// packet bytes, so loading keeps references into the packet and makes no copies.
TEST(LocalTable, BlobsAreSharedWithThePacketNotCopied) {
    const std::string big(1 << 20, 'p');
    wire::DataPacket built;
    built.fields = pictureFields(wire::FieldKind::Graphic);
    built.rows = {row(1, big), row(2, big)};
    const wire::SharedBytes bytes = wire::encodePacket(built);
    const char* begin = bytes.data();
    const char* end = bytes.data() + bytes.size();

    LocalTable table(wire::decodeDataPacket(bytes));
    for (int i = 0; i < 2; ++i) {
        const wire::SharedBytes& content = table.row(i)[1]->asBytes();
        EXPECT_EQ(content.size(), big.size());
        EXPECT_TRUE(content.data() >= begin && content.data() + content.size() <= end);
    }
    // Through an edit and the delta the contents stay where they are.
    table.modifyRow(0, wire::Row(table.row(0).begin(), table.row(0).end()));
    // Row 0 was rewritten from copies of its own cells. The delta's current picture and the row's
    // picture still point at the same bytes.
    const wire::DeltaPacket delta = table.delta();
    EXPECT_EQ(delta.changes[0].current->at(1)->asBytes().data(), table.row(0)[1]->asBytes().data());
}

// The packet leaves both pictures out with std::nullopt, so both rows stay incomplete until an
// answer is merged.
TEST(LocalTable, LeftOutBlobsAreRequestedByKeyAndMergedIn) {
    wire::DataPacket packet;
    packet.fields = pictureFields();
    packet.rows = {pictureRow(1, std::nullopt), pictureRow(2, std::nullopt)};
    LocalTable table(std::move(packet));
    ASSERT_TRUE(table.hasLeftOutCells(0));

    // A local key change does not change how the server knows the row.
    table.modifyRow(1, pictureRow(7, std::nullopt));
    // The request asks for the row by its key field and by the key the server knows, 2, not the
    // local 7.
    const wire::RowRequestPacket request = table.rowRequest(1);
    ASSERT_EQ(request.keyFields.size(), 1u);
    EXPECT_EQ(request.keyFields[0].name, "Primary_key");
    EXPECT_EQ(request.keyValues, (std::vector<wire::Value>{wire::Value::int32(2)}));

    // The answer may spell names differently and order fields otherwise.
    wire::DataPacket answer;
    answer.fields = {{"PICTURE", wire::FieldKind::Blob, false, false, false, 0},
                     {"PRIMARY_KEY", wire::FieldKind::Integer, true, false, true, 0}};
    answer.rows = {{picture("two"), wire::Value::int32(2)}};
    // The answer's names differ in case and its fields come in reverse order. Merging still fills
    // the picture and keeps the local key 7. It also fills the logged original, so the delta
    // carries the picture the server holds.
    table.mergeRowAnswer(1, wire::decodeBlockDataPacket(wire::encodePacket(answer)));
    EXPECT_FALSE(table.hasLeftOutCells(1));
    EXPECT_EQ(table.row(1)[1]->asBytes().toString(), "two");
    EXPECT_EQ(keyOf(table.row(1)), 7) << "local values are kept";
    EXPECT_EQ(table.delta().changes[0].original->at(1)->asBytes().toString(), "two");

    answer.rows.clear();
    // An answer with no rows throws, and row 0's picture stays left out.
    EXPECT_THROW(table.mergeRowAnswer(0, wire::decodeBlockDataPacket(wire::encodePacket(answer))),
                 rtl::EDBClient)
        << "the row is gone";
    EXPECT_TRUE(table.hasLeftOutCells(0));
}

// All of these throw: a row with three cells for two fields, a row whose key is left out, an
// insert of a single cell, a modify past the last row and a delete at -1. Afterwards the view and
// the empty log are untouched.
TEST(LocalTable, RefusesRowsThatDoNotFitAndChangesNothing) {
    wire::DataPacket tooWide = pictureTable(1);
    tooWide.rows.push_back({wire::Value::int32(2), picture("x"), wire::Value::int32(0)});
    EXPECT_THROW(LocalTable{std::move(tooWide)}, rtl::EDBClient);

    wire::DataPacket keyLeftOut = pictureTable(1);
    keyLeftOut.rows.push_back({std::nullopt, picture("x")});
    EXPECT_THROW(LocalTable{std::move(keyLeftOut)}, rtl::EDBClient);

    LocalTable table(pictureTable(2));
    EXPECT_THROW(table.insertRow(0, {wire::Value::int32(3)}), rtl::EDBClient);
    EXPECT_THROW(table.modifyRow(2, row(3, "c")), rtl::EDBClient);
    EXPECT_THROW(table.deleteRow(-1), rtl::EDBClient);
    EXPECT_EQ(keysOf(table), (std::vector<int>{1, 2}));
    EXPECT_EQ(table.changeCount(), 0);
}

// flag is true only for a boolean true, and here also for a boolean true wrapped in a variant. The
// text "True", a false value and a missing name all read false.
TEST(LocalTable, FlagsAreTrueOnlyForABooleanTrue) {
    wire::DataPacket packet = pictureTable(0);
    packet.params = {{"DISABLE_INSERTS", wire::Value::boolean(true)},
                     {"DISABLE_DELETES", wire::Value::boolean(false)},
                     {"DISABLE_EDITS", wire::Value::textUtf8("True")},
                     {"NO_RESET_CALL", wire::Value::variant(wire::Value::boolean(true))}};
    const LocalTable table(std::move(packet));
    EXPECT_TRUE(table.flag("DISABLE_INSERTS"));
    EXPECT_FALSE(table.flag("DISABLE_DELETES"));
    EXPECT_FALSE(table.flag("DISABLE_EDITS"));
    EXPECT_TRUE(table.flag("NO_RESET_CALL"));
    EXPECT_FALSE(table.flag("MISSING"));
}

}  // namespace
}  // namespace tovimar::test
