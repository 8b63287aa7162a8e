// The grid as a user drives it with the keyboard: everything it does lands in the client
// dataset and its change log, and the dataset's refusals reach the default exception handler.

#include "platform/vcl/db_grid.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <optional>
#include <string>
#include <vector>

#include "platform/midas/client_dataset.h"
#include "platform/midas/data_source.h"
#include "tests/midas/packets.h"
#include "tests/support/scripted_dialogs.h"

namespace tovimar::test {
namespace {

using midas::TDataSetState;

struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

class DBGridTest : public ::testing::Test {
  protected:
    // The grid is shown and activated, and the test waits until the window is active, so key
    // clicks reach a focused grid.
    DBGridTest() {
        source_.SetDataSet(&ds_);
        grid_.SetDataSource(&source_);
        grid_.resize(199, 411);
        grid_.show();
        grid_.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&grid_));
        grid_.setFocus();
    }

    void open(const wire::DataPacket& packet) { ds_.SetData(wire::encodePacket(packet)); }
    void placeAt(int row, int column) {
        // RecNo is one-based, so grid row 1 is record 2. Both the dataset record and the grid cell
        // are set so they agree before any key is pressed.
        ds_.SetRecNo(row + 1);
        grid_.setCurrentIndex(grid_.model()->index(row, column));
    }
    // To the editor while one is open, as the keyboard would.
    void press(const Key& k) {
        // While an in-place editor has focus, keys go to it rather than to the grid, as a user's
        // typing would.
        QWidget* target =
            QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &grid_;
        QTest::keyClick(target, k.key, k.modifiers);
        // Editors hand their text over once the key has been processed.
        QCoreApplication::processEvents();
    }
    int currentKey() const { return ds_.FieldByName("Primary_key").AsInteger(); }

    midas::TClientDataSet ds_{"ClientDataSet1"};
    midas::TDataSource source_{"DataSource1"};
    // Declared before grid_, so the scripted dialogs exist for the grid's whole life.
    ScriptedDialogs dialogs_;
    vcl::TDBGrid grid_{nullptr, "DBGrid1"};
};

// Each case opens a fresh three-row table, places the cursor at its cell, presses its keys, then
// checks the rows, the active row and column, the state, the change count and optionally the
// current key. For example, Tab on the last cell (row 2, column 1) of the last row appends: rows
// go from 3 to 4, new row 3 is active in column 0, and the dataset is in insert.
TEST_F(DBGridTest, KeysActOnTheDatasetAndItsChangeLogOnly) {
    const Key tab{Qt::Key_Tab};
    const Key backtab{Qt::Key_Backtab, Qt::ShiftModifier};
    const Key enter{Qt::Key_Return};
    const Key esc{Qt::Key_Escape};
    const Key down{Qt::Key_Down};
    const struct {
        const char* name;
        int row;
        int column;
        std::vector<Key> keys;
        int rows;
        int activeRow;
        int activeColumn;
        TDataSetState state;
        int changes;
        std::optional<int> key;  // of the current record
    } cases[] = {
        {"Insert inserts before the current record",
         1,
         0,
         {{Qt::Key_Insert}},
         4,
         1,
         0,
         TDataSetState::dsInsert,
         0,
         0},
        {"Esc cancels the insert",
         1,
         0,
         {{Qt::Key_Insert}, esc},
         3,
         1,
         0,
         TDataSetState::dsBrowse,
         0,
         2},
        {"Down on the last record appends", 2, 0, {down}, 4, 3, 0, TDataSetState::dsInsert, 0, 0},
        {"Down on an untouched new record goes no further",
         2,
         0,
         {down, down},
         4,
         3,
         0,
         TDataSetState::dsInsert,
         0,
         0},
        {"Up leaves an untouched new record, which goes",
         2,
         0,
         {down, {Qt::Key_Up}},
         3,
         2,
         0,
         TDataSetState::dsBrowse,
         0,
         3},
        {"Down elsewhere moves down", 0, 0, {down}, 3, 1, 0, TDataSetState::dsBrowse, 0, 2},
        {"typing edits the key in place",
         1,
         0,
         {{Qt::Key_7}, enter},
         3,
         1,
         0,
         TDataSetState::dsEdit,
         0,
         7},
        {"leaving the row posts the edit",
         1,
         0,
         {{Qt::Key_7}, enter, down},
         3,
         2,
         0,
         TDataSetState::dsBrowse,
         1,
         3},
        {"Esc in the editor cancels the edit",
         1,
         0,
         {{Qt::Key_7}, esc},
         3,
         1,
         0,
         TDataSetState::dsBrowse,
         0,
         2},
        {"F2 edits the current cell",
         0,
         0,
         {{Qt::Key_F2}, {Qt::Key_5}, enter},
         3,
         0,
         0,
         TDataSetState::dsEdit,
         0,
         5},
        {"the picture is never edited in place",
         0,
         1,
         {{Qt::Key_X}, {Qt::Key_F2}},
         3,
         0,
         1,
         TDataSetState::dsBrowse,
         0,
         1},
        {"Tab moves to the next cell", 0, 0, {tab}, 3, 0, 1, TDataSetState::dsBrowse, 0, 1},
        {"Tab after the last cell moves to the next row",
         0,
         0,
         {tab, tab},
         3,
         1,
         0,
         TDataSetState::dsBrowse,
         0,
         2},
        {"Tab after the last cell of the last row appends",
         2,
         1,
         {tab},
         4,
         3,
         0,
         TDataSetState::dsInsert,
         0,
         0},
        {"Tab out of the editor posts nothing yet",
         0,
         0,
         {{Qt::Key_9}, tab},
         3,
         0,
         1,
         TDataSetState::dsEdit,
         0,
         9},
        {"Shift+Tab moves back a cell", 0, 1, {backtab}, 3, 0, 0, TDataSetState::dsBrowse, 0, 1},
        {"Shift+Tab at the first cell moves to the previous row",
         1,
         0,
         {backtab},
         3,
         0,
         1,
         TDataSetState::dsBrowse,
         0,
         1},
    };
    // Reopening per case drops whatever the previous case left behind, pending edits and inserts
    // included.
    for (const auto& c : cases) {
        open(pictureTable(3));
        placeAt(c.row, c.column);
        for (const Key& k : c.keys) press(k);
        EXPECT_EQ(ds_.DisplayRowCount(), c.rows) << c.name;
        EXPECT_EQ(ds_.ActiveDisplayRow(), c.activeRow) << c.name;
        // The grid's current row must match the dataset's active display row after every key
        // sequence.
        EXPECT_EQ(grid_.currentIndex().row(), c.activeRow) << c.name;
        EXPECT_EQ(grid_.currentIndex().column(), c.activeColumn) << c.name;
        EXPECT_EQ(ds_.State(), c.state) << c.name;
        // ChangeCount rises only when an edit is posted, as in "leaving the row posts the edit".
        // Typing, or tabbing out of the editor, leaves it at 0.
        EXPECT_EQ(ds_.ChangeCount(), c.changes) << c.name;
        if (c.key) {
            EXPECT_EQ(currentKey(), *c.key) << c.name;
        }
        // gtest evaluates the streamed message, front() included, only when the expectation fails,
        // that is, when some box was recorded.
        EXPECT_TRUE(dialogs_.boxes().empty()) << c.name << ": " << dialogs_.texts().front();
        // Focus goes back to the grid so the next case's keys start there and not in a leftover
        // editor.
        grid_.setFocus();
    }
}

TEST_F(DBGridTest, CtrlDeleteAsksFirstAndDeletesOnlyOnOK) {
    const struct {
        vcl::TMsgDlgBtn answer;
        int rows;
        int changes;
    } cases[] = {{vcl::TMsgDlgBtn::mbOK, 2, 1}, {vcl::TMsgDlgBtn::mbCancel, 3, 0}};
    // OK deletes one of the three records and logs one change. Cancel leaves three records and no
    // change.
    for (const auto& c : cases) {
        dialogs_.clear();
        open(pictureTable(3));
        placeAt(1, 0);
        // The answer is scripted before the key is pressed, since the confirmation is asked while
        // the key is processed.
        dialogs_.answer(c.answer);
        press({Qt::Key_Delete, Qt::ControlModifier});
        ASSERT_EQ(dialogs_.boxes().size(), 1u);
        const vcl::MessageBoxRequest& box = dialogs_.boxes()[0].request;
        EXPECT_EQ(box.text, "Delete record?");
        EXPECT_EQ(box.type, vcl::TMsgDlgType::mtConfirmation);
        EXPECT_EQ(box.buttons,
                  (std::vector<vcl::TMsgDlgBtn>{vcl::TMsgDlgBtn::mbOK, vcl::TMsgDlgBtn::mbCancel}));
        EXPECT_EQ(ds_.RecordCount(), c.rows);
        EXPECT_EQ(ds_.ChangeCount(), c.changes);
    }
}

// With inserts and edits disabled, Insert, typing into the key, and Down on the last record (which
// would append) are each refused. Each refusal becomes one message through the default handler, in
// that order, and the dataset stays in browse with no changes.
TEST_F(DBGridTest, ShowsTheDatasetsRefusalsThroughTheDefaultHandler) {
    wire::DataPacket packet = pictureTable(2);
    packet.params.emplace_back("DISABLE_INSERTS", wire::Value::boolean(true));
    packet.params.emplace_back("DISABLE_EDITS", wire::Value::boolean(true));
    open(packet);
    placeAt(0, 0);
    press({Qt::Key_Insert});
    press({Qt::Key_7});
    placeAt(1, 0);
    press({Qt::Key_Down});
    EXPECT_EQ(dialogs_.texts(),
              (std::vector<std::string>{"ClientDataSet1: Inserts are not allowed.",
                                        "ClientDataSet1: Modifications are not allowed.",
                                        "ClientDataSet1: Inserts are not allowed."}));
    EXPECT_EQ(ds_.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(ds_.ChangeCount(), 0);
}

TEST_F(DBGridTest, IsEmptyWhileTheDatasetIsClosedAndRebuildsItsColumnsAtEachOpen) {
    EXPECT_EQ(grid_.model()->columnCount(), 0);
    // Keys on a closed dataset show nothing.
    press({Qt::Key_Insert});
    press({Qt::Key_Down});
    EXPECT_TRUE(dialogs_.boxes().empty());

    // Columns are built at open, one each for the key and the picture. Closing empties columns and
    // rows, so each open starts over.
    open(pictureTable(1, wire::FieldKind::Graphic));
    EXPECT_EQ(grid_.model()->columnCount(), 2);
    EXPECT_EQ(grid_.model()->data(grid_.model()->index(0, 1)).toString(), "(GRAPHIC)");
    ds_.Close();
    EXPECT_EQ(grid_.model()->columnCount(), 0);
    EXPECT_EQ(grid_.model()->rowCount(), 0);
}

}  // namespace
}  // namespace tovimar::test
