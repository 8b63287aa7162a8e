// The client dataset over a packet held locally (SetData): states, settling, the change log,
// the packet's options and the messages of each refusal. Provider calls: provider_test.cpp.

#include "platform/midas/client_dataset.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/rtl/exceptions.h"
#include "tests/midas/failure_of.h"
#include "tests/midas/packets.h"

namespace tovimar::test {
namespace {

using midas::TDataSetState;

// Tests the client dataset on packets loaded with SetData and no provider. pictureTable builds
// each packet with a Primary_key and a Picture column and the given number of rows. failureOf
// turns a thrown exception into its class and message, or an empty string when nothing is thrown,
// so refusals are compared as text. Loading gives browse mode on row 1, and Append, Insert and
// Edit enter insert or edit mode. Moving, appending, applying or refreshing first settles a
// pending row: it is posted if something was written, otherwise cancelled.
class ClientDataSetTest : public ::testing::Test {
  protected:
    // Calling it again replaces the rows, so a test can reload between cases.
    void load(const wire::DataPacket& packet) { ds_.SetData(wire::encodePacket(packet)); }

    // With no current row this reads 0.
    int key() const { return ds_.FieldByName("Primary_key").AsInteger(); }

    midas::TClientDataSet ds_{"ClientDataSet1"};
};

TEST_F(ClientDataSetTest, AClosedDatasetRefusesWithThePrefixedMessage) {
    const std::string closed =
        "EDatabaseError: ClientDataSet1: Cannot perform this operation on a closed dataset";
    // Each of these needs an open dataset and must fail with the same message, prefixed by the
    // dataset's name.
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"append", [&] { ds_.Append(); }},   {"record count", [&] { ds_.RecordCount(); }},
        {"delete", [&] { ds_.Delete(); }},   {"apply updates", [&] { ds_.ApplyUpdates(0); }},
        {"refresh", [&] { ds_.Refresh(); }}, {"edit", [&] { ds_.Edit(); }},
        {"next", [&] { ds_.Next(); }},
    };
    for (const auto& [name, operation] : operations)
        EXPECT_EQ(failureOf(operation), closed) << name;
    // FieldByName throws for a missing field, while FindField returns null instead.
    EXPECT_EQ(failureOf([&] { ds_.FieldByName("Picture"); }),
              "EDatabaseError: ClientDataSet1: Field 'Picture' not found");
    EXPECT_EQ(ds_.FindField("Picture"), nullptr);
    // Post and Close do nothing on a closed dataset rather than failing.
    EXPECT_NO_THROW(ds_.Post());
    EXPECT_NO_THROW(ds_.Close());
}

TEST_F(ClientDataSetTest, OpensOnTheFirstRowWithFieldsFromTheMetadata) {
    wire::DataPacket packet = pictureTable(3, wire::FieldKind::Graphic);
    // An upper-cased name in the metadata shows that lookups ignore letter case while FieldName
    // keeps the packet's spelling.
    packet.fields[0].name = "PRIMARY_KEY";
    load(packet);

    EXPECT_EQ(ds_.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(ds_.RecordCount(), 3);
    EXPECT_EQ(ds_.RecNo(), 1);
    ASSERT_EQ(ds_.FieldCount(), 2);
    EXPECT_EQ(ds_.Fields()[0]->FieldName(), "PRIMARY_KEY");
    EXPECT_EQ(&ds_.FieldByName("Primary_key"), ds_.Fields()[0]) << "letter case is ignored";
    EXPECT_EQ(ds_.FieldByName("picture").DataType(), midas::ftGraphic);
    // A graphic column gets a TGraphicField, which the picture tests also treat as a TBlobField.
    EXPECT_NE(dynamic_cast<midas::TGraphicField*>(&ds_.FieldByName("Picture")), nullptr);
    EXPECT_EQ(failureOf([&] { ds_.FieldByName("Nothing"); }),
              "EDatabaseError: ClientDataSet1: Field 'Nothing' not found");

    ds_.Close();
    // Closing drops the fields as well as the rows.
    EXPECT_EQ(ds_.State(), TDataSetState::dsInactive);
    EXPECT_EQ(ds_.FieldCount(), 0);
}

TEST_F(ClientDataSetTest, AppendCountsOnlyPostedRowsAndSettlesTheNextOne) {
    load(pictureTable(3));
    ds_.Append();
    EXPECT_EQ(ds_.State(), TDataSetState::dsInsert);
    EXPECT_EQ(ds_.RecordCount(), 3) << "the new row is not counted before it is posted";
    // The display counts include the unposted row: four rows shown, with the new one at index 3,
    // counting from 0.
    EXPECT_EQ(ds_.DisplayRowCount(), 4);
    EXPECT_EQ(ds_.ActiveDisplayRow(), 3);

    // Nothing set: the next append cancels it.
    ds_.Append();
    EXPECT_EQ(ds_.RecordCount(), 3);
    EXPECT_EQ(ds_.DisplayRowCount(), 4);
    EXPECT_EQ(ds_.ChangeCount(), 0);

    // A value set: the next append posts it.
    ds_.FieldByName("Primary_key").SetAsInteger(ds_.RecordCount() + 1);
    EXPECT_TRUE(ds_.Modified());
    ds_.Append();
    EXPECT_EQ(ds_.RecordCount(), 4);
    EXPECT_EQ(ds_.ChangeCount(), 1);
    // Cancel ends only the row opened by the last Append; the posted row with key 4 stays.
    ds_.Cancel();

    ds_.Last();
    EXPECT_EQ(key(), 4);
    EXPECT_EQ(ds_.State(), TDataSetState::dsBrowse);
}

TEST_F(ClientDataSetTest, DeleteDuringAppendCancelsTheNewRowOnly) {
    load(pictureTable(3));
    ds_.Append();
    ds_.FieldByName("Primary_key").SetAsInteger(4);
    // In insert mode Delete discards the unposted row instead of deleting a stored one, so nothing
    // is logged.
    ds_.Delete();
    EXPECT_EQ(ds_.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(ds_.RecordCount(), 3);
    EXPECT_EQ(ds_.ChangeCount(), 0);
}

TEST_F(ClientDataSetTest, DeleteHidesTheRowAndLogsIt) {
    load(pictureTable(3));
    ds_.Delete();
    EXPECT_EQ(ds_.RecordCount(), 2);
    EXPECT_EQ(ds_.ChangeCount(), 1);
    // After the first row is deleted, the current row becomes the next one, key 2.
    EXPECT_EQ(key(), 2);
    // As the window keys new rows: the count plus one, which can be a key still in use.
    ds_.Append();
    // Keys 2 and 3 remain, so the next key would be 3, which a stored row already has.
    EXPECT_EQ(ds_.RecordCount() + 1, 3);

    load(pictureTable(0));
    // Deleting from zero rows fails with its own message, not the closed-dataset one.
    EXPECT_EQ(failureOf([&] { ds_.Delete(); }),
              "EDatabaseError: ClientDataSet1: Cannot perform this operation on an empty dataset");
}

TEST_F(ClientDataSetTest, InsertPutsTheNewRowBeforeTheCurrentOne) {
    load(pictureTable(3));
    ds_.Next();
    ds_.Insert();
    EXPECT_EQ(ds_.ActiveDisplayRow(), 1);
    // The unposted row has no record number yet and reports -1.
    EXPECT_EQ(ds_.RecNo(), -1);
    ds_.FieldByName("Primary_key").SetAsInteger(9);
    ds_.Post();
    std::vector<int> keys;
    for (ds_.First(); !ds_.Eof(); ds_.Next()) keys.push_back(key());
    // Inserted before the second row, key 9 sits second once posted.
    EXPECT_EQ(keys, (std::vector<int>{1, 9, 2, 3}));
}

TEST_F(ClientDataSetTest, ThePacketsOptionsRefuseTheirOperations) {
    struct Case {
        const char* param;
        bool readOnly;
        std::function<void(midas::TClientDataSet&)> operation;
        std::string failure;  // "" for none
    };
    const std::string prefix = "EDatabaseError: ClientDataSet1: ";
    const std::vector<Case> cases = {
        {"DISABLE_INSERTS", false, [](auto& d) { d.Append(); }, prefix + "Inserts are not allowed"},
        {"DISABLE_INSERTS", false, [](auto& d) { d.Insert(); }, prefix + "Inserts are not allowed"},
        {"DISABLE_DELETES", false, [](auto& d) { d.Delete(); }, prefix + "Deletes are not allowed"},
        {"DISABLE_EDITS", false, [](auto& d) { d.Edit(); },
         prefix + "Modifications are not allowed"},
        {"DISABLE_EDITS", false, [](auto& d) { d.Append(); }, ""},
        {"", true, [](auto& d) { d.Append(); }, prefix + "Cannot modify a read-only dataset"},
        {"", true, [](auto& d) { d.Edit(); }, prefix + "Cannot modify a read-only dataset"},
        {"", true, [](auto& d) { d.Delete(); }, prefix + "Cannot modify a read-only dataset"},
        {"", false, [](auto& d) { d.Delete(); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.param) + (c.readOnly ? " read-only" : ""));
        wire::DataPacket packet = pictureTable(2);
        packet.readOnly = c.readOnly;
        // An empty param means no option; any other param is added as a true boolean.
        if (*c.param) packet.params.emplace_back(c.param, wire::Value::boolean(true));
        load(packet);
        EXPECT_EQ(failureOf([&] { c.operation(ds_); }), c.failure);
        // A refused operation must leave the dataset as loaded: browsing, two rows and nothing
        // logged.
        if (!c.failure.empty()) {
            EXPECT_EQ(ds_.State(), TDataSetState::dsBrowse);
            EXPECT_EQ(ds_.RecordCount(), 2);
            EXPECT_EQ(ds_.ChangeCount(), 0);
        }
    }
}

TEST_F(ClientDataSetTest, AFailedPostKeepsTheRowAndEverySettlingFailsAgain) {
    load(pictureTable(1));
    ds_.Append();
    ds_.FieldByName("Picture").SetAsString("bytes");
    // The required-field message uses DisplayLabel, not the field name, and has no dataset prefix.
    ds_.FieldByName("Primary_key").DisplayLabel = "Key";
    const std::string required = "EDatabaseError: Field 'Key' must have a value";
    EXPECT_EQ(failureOf([&] { ds_.Post(); }), required);
    EXPECT_EQ(ds_.State(), TDataSetState::dsInsert);
    EXPECT_EQ(ds_.FieldByName("Picture").AsString(), "bytes");
    // The failed row stays in insert mode with its values, so every operation that settles first
    // tries Post again and fails the same way.
    EXPECT_EQ(failureOf([&] { ds_.Append(); }), required);
    EXPECT_EQ(failureOf([&] { ds_.ApplyUpdates(0); }), required);
    EXPECT_EQ(failureOf([&] { ds_.Refresh(); }), required);
    // Delete discards the pending row without posting it, leaving the one stored row.
    ds_.Delete();
    EXPECT_EQ(ds_.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(ds_.RecordCount(), 1);
}

TEST_F(ClientDataSetTest, WritingOutsideInsertOrEditFails) {
    load(pictureTable(1));
    const std::string notEditing =
        "EDatabaseError: ClientDataSet1: Dataset not in edit or insert mode";
    auto& picture = dynamic_cast<midas::TBlobField&>(ds_.FieldByName("Picture"));
    // Each setter checks the mode before writing, so the stored key stays 1.
    EXPECT_EQ(failureOf([&] { picture.SetAsBytes(wire::SharedBytes::copyOf("x")); }), notEditing);
    EXPECT_EQ(failureOf([&] { picture.SetGraphicData("BM"); }), notEditing);
    EXPECT_EQ(failureOf([&] { ds_.FieldByName("Primary_key").SetAsInteger(5); }), notEditing);
    EXPECT_EQ(key(), 1);
}

TEST_F(ClientDataSetTest, ReadingWithNoCurrentRowGivesEmptyValues) {
    load(pictureTable(0));
    auto& picture = dynamic_cast<midas::TBlobField&>(ds_.FieldByName("Picture"));
    EXPECT_TRUE(picture.IsNull());
    EXPECT_TRUE(picture.AsBytes().empty());
    EXPECT_TRUE(picture.GraphicData().empty());
    EXPECT_EQ(ds_.FieldByName("Primary_key").AsInteger(), 0);
    // RecNo 0 and Eof together mark the absence of a current row.
    EXPECT_EQ(ds_.RecNo(), 0);
    EXPECT_TRUE(ds_.Eof());
}

TEST_F(ClientDataSetTest, CloseDuringAppendDiscardsTheNewRow) {
    load(pictureTable(2));
    ds_.Append();
    ds_.FieldByName("Primary_key").SetAsInteger(3);
    // Close discards the pending row without posting it, so nothing is logged and a reload has the
    // packet's two rows.
    ds_.Close();
    EXPECT_EQ(ds_.ChangeCount(), 0);
    load(pictureTable(2));
    EXPECT_EQ(ds_.RecordCount(), 2);
}

TEST_F(ClientDataSetTest, GridEditsSettleWhenTheRowChanges) {
    load(pictureTable(3));
    ds_.Edit();
    EXPECT_EQ(ds_.State(), TDataSetState::dsEdit);
    ds_.Next();  // nothing written: cancelled
    EXPECT_EQ(ds_.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(ds_.ChangeCount(), 0);

    ds_.Edit();
    ds_.FieldByName("Primary_key").SetAsString("20");
    // DisplayTextAt reads a row by display index; index 1 is the second row, the one being edited.
    EXPECT_EQ(ds_.FieldByName("Primary_key").DisplayTextAt(1), "20");
    ds_.MoveToDisplayRow(2);
    // Moving to another display row posts the edit and logs one change.
    EXPECT_EQ(ds_.ChangeCount(), 1);
    EXPECT_EQ(key(), 3);
    EXPECT_EQ(ds_.FieldByName("Primary_key").DisplayTextAt(1), "20");

    // Cancelling a new row moves the rows after it back up.
    ds_.First();
    ds_.Insert();
    // Index 3 pointed at key 3 while the new row was shown; cancelling that empty row moves the
    // rows back up, and the move still lands on key 3.
    ds_.MoveToDisplayRow(3);
    EXPECT_EQ(ds_.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(key(), 3);

    ds_.Edit();
    // A value that is no integer is refused before it is written, so Cancel leaves key 3 as it
    // was.
    EXPECT_EQ(failureOf([&] { ds_.FieldByName("Primary_key").SetAsString("x1"); }),
              "EConvertError: 'x1' is not a valid integer value");
    ds_.Cancel();
    EXPECT_EQ(key(), 3);
}

TEST_F(ClientDataSetTest, WithoutAProviderNothingIsAppliedOrRefreshed) {
    load(pictureTable(2));
    EXPECT_EQ(ds_.ApplyUpdates(0), 0) << "an empty change log needs no provider";
    ds_.Delete();
    const std::string missing =
        "EDatabaseError: ClientDataSet1: Missing data provider or data packet";
    // Once a change is logged, applying needs a provider, and the failure keeps the change in the
    // log.
    EXPECT_EQ(failureOf([&] { ds_.ApplyUpdates(-1); }), missing);
    EXPECT_EQ(ds_.ChangeCount(), 1);
    // Refresh reports the pending change rather than the missing provider.
    EXPECT_EQ(failureOf([&] { ds_.Refresh(); }),
              "EDatabaseError: ClientDataSet1: Must apply updates before refreshing data");
}

TEST_F(ClientDataSetTest, OnlyAPacketOpensIt) {
    // Neither 21 nor 64 arbitrary bytes are taken as a packet, and the dataset stays closed.
    EXPECT_EQ(failureOf([&] { ds_.SetData(wire::SharedBytes::copyOf(std::string(21, 'x'))); }),
              "EDatabaseError: Invalid data packet");
    EXPECT_EQ(failureOf([&] { ds_.SetData(wire::SharedBytes::copyOf(std::string(64, 'x'))); }),
              "EDatabaseError: Invalid data packet");
    EXPECT_FALSE(ds_.Active());
}

}  // namespace
}  // namespace tovimar::test
