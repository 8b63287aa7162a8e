// What a data source tells its observers, in order, and what the dataset reports while it
// tells them: a grid model follows these calls with its begin/end notifications.

#include "platform/midas/data_source.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/rtl/exceptions.h"
#include "tests/midas/packets.h"

namespace tovimar::test {
namespace {

using midas::TDataSetState;

// Maps each dataset state to a short word for the log; the trailing "?" covers any value outside
// the four enumerators the switch names.
const char* stateName(TDataSetState s) {
    switch (s) {
        case TDataSetState::dsInactive:
            return "inactive";
        case TDataSetState::dsBrowse:
            return "browse";
        case TDataSetState::dsEdit:
            return "edit";
        case TDataSetState::dsInsert:
            return "insert";
    }
    return "?";
}

// Records each call with the row count the data source shows at that moment, as a model's
// rowCount() would read it.
class Recorder : public midas::DataSourceObserver {
  public:
    // Registers when built and unregisters when destroyed, and holds the source by reference, so
    // it must be destroyed before that source; every user here declares it after the source.
    explicit Recorder(midas::TDataSource& source) : source_(source) { source_.AddObserver(this); }
    ~Recorder() { source_.RemoveObserver(this); }

    // Returns everything logged since the previous take and empties the log, so each check sees
    // only the calls of one step.
    std::string take() {
        std::string s = log_.str();
        log_.str({});
        return s;
    }

    void DataSetAboutToReset() override { record("aboutToReset"); }
    void DataSetReset() override { record("reset"); }
    void RowsAboutToBeInserted(int first, int last) override {
        record("aboutToInsert", first, last);
    }
    void RowsInserted(int first, int last) override { record("inserted", first, last); }
    void RowsAboutToBeDeleted(int first, int last) override {
        record("aboutToDelete", first, last);
    }
    void RowsDeleted(int first, int last) override { record("deleted", first, last); }
    void RecordChanged(int row, int field) override { record("record", row, field); }
    void AllRecordsChanged() override { record("all"); }
    void StateChanged(TDataSetState state) override {
        log_ << "state " << stateName(state) << "; ";
    }
    void ActiveRowChanged(int row) override { record("active", row); }

  private:
    // Writes the call name, up to two numbers and the row count in brackets. -2 marks an absent
    // argument because -1 is a real value here ("active -1", "record 2 -1"); record("active", 0)
    // with two rows writes "active 0 [2]; ". An inactive source reads as 0 rows even while its
    // dataset holds rows, and DataSet() is read only when the source is not inactive.
    void record(const char* what, int a = -2, int b = -2) {
        log_ << what;
        if (a != -2) log_ << ' ' << a;
        if (b != -2) log_ << ' ' << b;
        const midas::TClientDataSet* ds = source_.DataSet();
        const bool shown = source_.State() != TDataSetState::dsInactive;
        log_ << " [" << (shown ? ds->DisplayRowCount() : 0) << "]; ";
    }

    midas::TDataSource& source_;
    std::ostringstream log_;
};

class DataSourceTest : public ::testing::Test {
  protected:
    // Runs after every member is built, so the recorder already hears the dataset being bound;
    // tests drop those calls with take() before checking anything.
    DataSourceTest() { source_.SetDataSet(&ds_); }

    midas::TClientDataSet ds_{"ClientDataSet1"};
    midas::TDataSource source_{"DataSource1"};
    Recorder recorder_{source_};
};

// Steps run in order on one dataset, each from where the last left off. Begin notifications see
// the old count and end notifications the new one, so appending to two rows is told as
// "aboutToInsert 2 2 [2]; inserted 2 2 [3]".
TEST_F(DataSourceTest, EachOperationIsToldInOrderWithConsistentCounts) {
    struct Step {
        const char* name;
        std::function<void(midas::TClientDataSet&)> run;
        const char* told;
    };
    // The row appended and posted here is the one deleted later, so by "apply without a change"
    // the log holds nothing to send and observers hear nothing.
    const std::vector<Step> steps = {
        {"open", [](auto& d) { d.SetData(wire::encodePacket(pictureTable(2))); },
         "aboutToReset [0]; reset [2]; state browse; active 0 [2]; "},
        {"append", [](auto& d) { d.Append(); },
         "aboutToInsert 2 2 [2]; inserted 2 2 [3]; state insert; active 2 [3]; "},
        {"write", [](auto& d) { d.FieldByName("Primary_key").SetAsInteger(3); },
         "record 2 0 [3]; "},
        {"post", [](auto& d) { d.Post(); }, "record 2 -1 [3]; state browse; active 2 [3]; "},
        {"insert at the top",
         [](auto& d) {
             // First is told as "active 0" while three rows show, then an empty row opens above
             // them. The next step moves to row 3 of four; leaving the unposted row removes it, so
             // the rows shift up and the target is told as row 2.
             d.First();
             d.Insert();
         },
         "active 0 [3]; aboutToInsert 0 0 [3]; inserted 0 0 [4]; state insert; active 0 [4]; "},
        {"move away cancels it", [](auto& d) { d.MoveToDisplayRow(3); },
         "aboutToDelete 0 0 [4]; deleted 0 0 [3]; state browse; active 0 [3]; active 2 [3]; "},
        {"edit and cancel",
         [](auto& d) {
             // Edit only changes state; Cancel tells a whole-record change, field -1, so views
             // redraw the restored values, and then returns to browse.
             d.Edit();
             d.Cancel();
         },
         "state edit; record 2 -1 [3]; state browse; active 2 [3]; "},
        {"delete", [](auto& d) { d.Delete(); },
         "aboutToDelete 2 2 [3]; deleted 2 2 [2]; active 1 [2]; "},
        {"apply without a change", [](auto& d) { d.ApplyUpdates(-1); }, ""},
        {"close", [](auto& d) { d.Close(); },
         "aboutToReset [2]; reset [0]; state inactive; active -1 [0]; "},
    };
    recorder_.take();
    for (const Step& step : steps) {
        step.run(ds_);
        EXPECT_EQ(recorder_.take(), step.told) << step.name;
    }
}

TEST_F(DataSourceTest, EditStartsOnlyWhenAutoEditAllowsIt) {
    ds_.SetData(wire::encodePacket(pictureTable(1)));
    source_.AutoEdit = false;
    EXPECT_FALSE(source_.Edit());
    EXPECT_EQ(ds_.State(), TDataSetState::dsBrowse);
    source_.AutoEdit = true;
    EXPECT_TRUE(source_.Edit());
    EXPECT_EQ(ds_.State(), TDataSetState::dsEdit);
    ds_.Cancel();

    wire::DataPacket noEdits = pictureTable(1);
    // AutoEdit is still on at this point, so this refusal comes from the packet's DISABLE_EDITS
    // flag and not from the source.
    noEdits.params.emplace_back("DISABLE_EDITS", wire::Value::boolean(true));
    ds_.SetData(wire::encodePacket(noEdits));
    try {
        source_.Edit();
        ADD_FAILURE() << "edited a packet that disables edits";
    } catch (const rtl::EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "ClientDataSet1: Modifications are not allowed");
    }
}

TEST_F(DataSourceTest, ADisabledSourceTellsNothingAndShowsNothing) {
    ds_.SetData(wire::encodePacket(pictureTable(2)));
    recorder_.take();
    // Told as a reset from two rows to none, while the dataset itself stays open.
    source_.SetEnabled(false);
    EXPECT_EQ(recorder_.take(), "aboutToReset [2]; reset [0]; state inactive; active -1 [0]; ");
    // The delete reaches no observer, and the source refuses Edit.
    ds_.Delete();
    EXPECT_EQ(recorder_.take(), "");
    EXPECT_FALSE(source_.Edit());
    // The reset goes to the dataset's current count, 1, because the delete still happened while
    // the source was disabled.
    source_.SetEnabled(true);
    EXPECT_EQ(recorder_.take(), "aboutToReset [0]; reset [1]; state browse; active 0 [1]; ");
}

TEST(DataSource, OutlivingItsDatasetLeavesItEmpty) {
    midas::TDataSource source("DataSource1");
    Recorder recorder(source);
    {
        // Destroyed at the end of this block while the source and the recorder live on.
        midas::TClientDataSet ds("ClientDataSet1");
        source.SetDataSet(&ds);
        ds.SetData(wire::encodePacket(pictureTable(1)));
        recorder.take();
    }
    EXPECT_EQ(source.DataSet(), nullptr);
    EXPECT_EQ(source.State(), TDataSetState::dsInactive);
    // Two resets are told: the first takes the count from 1 to 0, and the second arrives already
    // at 0.
    EXPECT_EQ(recorder.take(),
              "aboutToReset [1]; reset [0]; state inactive; active -1 [0]; "
              "aboutToReset [0]; reset [0]; state inactive; active -1 [0]; ");
}

}  // namespace
}  // namespace tovimar::test
