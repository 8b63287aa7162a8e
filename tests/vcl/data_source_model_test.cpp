// The grid's model follows a client dataset through its data source and keeps Qt's model
// rules (QAbstractItemModelTester) through every operation, a closed dataset included.

#include "platform/vcl/data_source_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include <functional>
#include <string>

#include "platform/midas/client_dataset.h"
#include "platform/midas/data_source.h"
#include "platform/rtl/exceptions.h"
#include "tests/midas/packets.h"

namespace tovimar::test {
namespace {

using midas::TClientDataSet;

class DataSourceModelTest : public ::testing::Test {
  protected:
    DataSourceModelTest() {
        // Dataset, data source and model are wired in this order before any packet is opened, so
        // the model starts on a closed dataset with no rows and no columns.
        source_.SetDataSet(&ds_);
        model_.SetDataSource(&source_);
        // Refusals reach the model's failed signal as an exception_ptr. The lambda rethrows it to
        // read its what() text into failures_, which the tests compare with the expected messages.
        QObject::connect(&model_, &vcl::DataSourceModel::failed, &model_,
                         [this](std::exception_ptr failure) {
                             try {
                                 std::rethrow_exception(failure);
                             } catch (const std::exception& e) {
                                 failures_.push_back(e.what());
                             }
                         });
    }

    // Opens the dataset by encoding the packet and handing the bytes to SetData.
    void open(const wire::DataPacket& packet) { ds_.SetData(wire::encodePacket(packet)); }
    QString cell(int row, int column, int role = Qt::DisplayRole) const {
        return model_.data(model_.index(row, column), role).toString();
    }
    // The record indicator is read from a row's vertical header text.
    QString indicator(int row) const { return model_.headerData(row, Qt::Vertical).toString(); }

    TClientDataSet ds_{"ClientDataSet1"};
    midas::TDataSource source_{"DataSource1"};
    vcl::DataSourceModel model_;
    // Declared after model_, so the tester is built on an existing model. It checks Qt's
    // item-model rules at each change, and Fatal mode aborts at the first breach instead of only
    // logging it.
    QAbstractItemModelTester tester_{&model_,
                                     QAbstractItemModelTester::FailureReportingMode::Fatal};
    std::vector<std::string> failures_;
};

TEST_F(DataSourceModelTest, FollowsEveryOperationWithRowsAndTheIndicatorOfTheCurrentRecord) {
    const QString browse = QString::fromUtf8(vcl::DataSourceModel::kBrowseIndicator);
    const QString edit = QString::fromUtf8(vcl::DataSourceModel::kEditIndicator);
    const QString insert = QString::fromUtf8(vcl::DataSourceModel::kInsertIndicator);
    const struct {
        const char* name;
        std::function<void(TClientDataSet&)> step;
        int rows;
        int active;
        QString indicator;
    } steps[] = {
        {"open", [this](TClientDataSet&) { open(pictureTable(3)); }, 3, 0, browse},
        {"next", [](TClientDataSet& d) { d.Next(); }, 3, 1, browse},
        {"append", [](TClientDataSet& d) { d.Append(); }, 4, 3, insert},
        {"set key", [](TClientDataSet& d) { d.FieldByName("Primary_key").SetAsInteger(9); }, 4, 3,
         insert},
        {"post", [](TClientDataSet& d) { d.Post(); }, 4, 3, browse},
        {"insert", [](TClientDataSet& d) { d.Insert(); }, 5, 3, insert},
        {"cancel insert", [](TClientDataSet& d) { d.Cancel(); }, 4, 3, browse},
        {"edit", [](TClientDataSet& d) { d.Edit(); }, 4, 3, edit},
        {"delete while editing", [](TClientDataSet& d) { d.Delete(); }, 3, 2, browse},
        {"first", [](TClientDataSet& d) { d.First(); }, 3, 0, browse},
        {"append untouched", [](TClientDataSet& d) { d.Append(); }, 4, 3, insert},
        {"move away cancels it", [](TClientDataSet& d) { d.MoveToDisplayRow(1); }, 3, 1, browse},
        {"close", [](TClientDataSet& d) { d.Close(); }, 0, -1, QString()},
    };
    // These checks and the one after the loop both expect no columns, because the dataset is
    // closed at both ends.
    EXPECT_EQ(model_.rowCount(), 0);
    EXPECT_EQ(model_.columnCount(), 0);
    // All steps run on the same dataset, so each expectation builds on the one before. "append" on
    // 3 rows makes 4, with the new row 3 active. "delete while editing" removes that posted row,
    // leaving 3 rows with row 2 active. An untouched appended row disappears when the cursor moves
    // away.
    for (const auto& s : steps) {
        s.step(ds_);
        EXPECT_EQ(model_.rowCount(), s.rows) << s.name;
        EXPECT_EQ(model_.ActiveRow(), s.active) << s.name;
        // A closed dataset reports active row -1, so no indicator is checked then.
        if (s.active >= 0) {
            EXPECT_EQ(indicator(s.active), s.indicator) << s.name;
        }
        // Every row other than the active one must show an empty indicator.
        for (int row = 0; row < model_.rowCount(); ++row) {
            if (row != s.active) {
                EXPECT_EQ(indicator(row), QString()) << s.name << " row " << row;
            }
        }
    }
    EXPECT_EQ(model_.columnCount(), 0);
}

TEST_F(DataSourceModelTest, ShowsAColumnPerFieldWithDisplayTextsAndEditsOnlyTextLikeFields) {
    const struct {
        wire::FieldKind kind;
        const char* withValue;
        const char* empty;
    } kinds[] = {{wire::FieldKind::Blob, "(BLOB)", "(Blob)"},
                 {wire::FieldKind::Graphic, "(GRAPHIC)", "(Graphic)"}};
    // For each blob kind the packet is reopened with the same two rows, one with a value and one
    // null. The cell text tells them apart: upper case for a value, mixed case for null.
    for (const auto& k : kinds) {
        wire::DataPacket packet;
        packet.fields = pictureFields(k.kind);
        packet.rows = {pictureRow(1, picture("bytes")), pictureRow(22, wire::Value::null())};
        open(packet);
        ASSERT_EQ(model_.columnCount(), 2);
        EXPECT_EQ(model_.headerData(0, Qt::Horizontal).toString(), "Primary_key");
        EXPECT_EQ(model_.headerData(1, Qt::Horizontal).toString(), "Picture");
        EXPECT_EQ(cell(0, 0), "1");
        EXPECT_EQ(cell(1, 0), "22");
        EXPECT_EQ(cell(0, 1), k.withValue);
        EXPECT_EQ(cell(1, 1), k.empty);
        EXPECT_EQ(cell(0, 0, Qt::EditRole), "1");
        // The picture column gives no edit value and is not editable. The key column is both
        // editable and right-aligned.
        EXPECT_FALSE(model_.data(model_.index(0, 1), Qt::EditRole).isValid());
        EXPECT_TRUE(model_.flags(model_.index(0, 0)) & Qt::ItemIsEditable);
        EXPECT_FALSE(model_.flags(model_.index(0, 1)) & Qt::ItemIsEditable);
        EXPECT_TRUE(model_.data(model_.index(0, 0), Qt::TextAlignmentRole).value<Qt::Alignment>() &
                    Qt::AlignRight);
    }
}

TEST_F(DataSourceModelTest, WritesEditsIntoTheDatasetAsAutoEditAllowsAndLeavesPostingToIt) {
    open(pictureTable(3));
    // setData on row 1 moves the dataset to that record (RecNo 2, one-based) and puts it in edit.
    // The value stays in the record until Post, so ChangeCount only goes from 0 to 1 after the
    // Post.
    EXPECT_TRUE(model_.setData(model_.index(1, 0), "42"));
    EXPECT_EQ(ds_.State(), midas::TDataSetState::dsEdit);
    EXPECT_EQ(ds_.RecNo(), 2);
    EXPECT_EQ(ds_.FieldByName("Primary_key").AsInteger(), 42);
    EXPECT_EQ(cell(1, 0), "42");
    EXPECT_EQ(ds_.ChangeCount(), 0);
    ds_.Post();
    EXPECT_EQ(ds_.ChangeCount(), 1);

    // Setting the text the field already has succeeds yet leaves the record unmodified. The Cancel
    // then leaves the edit state before the next checks.
    EXPECT_TRUE(model_.setData(model_.index(0, 0), "1")) << "the same text again";
    EXPECT_FALSE(ds_.Modified());
    ds_.Cancel();

    // A blob cell refuses text. With AutoEdit off, a browsing dataset refuses too and does not
    // enter edit. Neither refusal is reported through failed.
    EXPECT_FALSE(model_.setData(model_.index(0, 1), "(BLOB)"));
    source_.AutoEdit = false;
    EXPECT_FALSE(model_.setData(model_.index(2, 0), "7"));
    EXPECT_EQ(ds_.State(), midas::TDataSetState::dsBrowse);
    EXPECT_TRUE(failures_.empty());
}

TEST_F(DataSourceModelTest, HandsTheDatasetsRefusalsToWhoeverListens) {
    wire::DataPacket readOnly = pictureTable(1);
    readOnly.readOnly = true;
    const struct {
        const char* name;
        wire::DataPacket packet;
        const char* value;
        const char* message;
    } cases[] = {
        {"not a number", pictureTable(1), "abc", "'abc' is not a valid integer value"},
        {"read-only packet", readOnly, "5", "ClientDataSet1: Cannot modify a read-only dataset"},
    };
    // failures_ is cleared and the edit cancelled in each case, so each case sees only its own
    // refusal.
    for (const auto& c : cases) {
        failures_.clear();
        open(c.packet);
        // The refusal makes setData return false, and its message reaches failed exactly once.
        EXPECT_FALSE(model_.setData(model_.index(0, 0), c.value)) << c.name;
        EXPECT_EQ(failures_, std::vector<std::string>{c.message}) << c.name;
        ds_.Cancel();
    }
}

}  // namespace
}  // namespace tovimar::test
