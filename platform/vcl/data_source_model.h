#pragma once
// DataSourceModel: a client dataset as a Qt table model, followed through its data source.
//
// Rows are the dataset's display rows (a row being inserted among them), columns its visible
// fields in field order, rebuilt whenever the dataset opens or resets. While the dataset is
// closed, or the data source has none or is disabled, the model is empty: no rows, no columns.
//
//   DisplayRole        the field's display text ("(BLOB)", "(Graphic)", "42", ...)
//   EditRole           the same text, for fields that may be edited in place
//   horizontal header  the field's display name
//   vertical header    the row indicator: the current row shows the dataset's state
//
// Only text-like fields are editable; blob and graphic fields, and fields the metadata marks
// read-only, are not. setData writes into the dataset: it starts editing the row when the data
// source's AutoEdit allows it and leaves posting to the dataset (the next move, or a command).
// The dataset's refusals do not leave setData as exceptions: they are emitted by `failed`.
//
// Knows no widget. Ownership: borrows the data source, which must outlive the model or be
// replaced first. Threading: the GUI thread only.

#include <QAbstractTableModel>

#include <exception>
#include <vector>

#include "platform/midas/data_source.h"

namespace vcl {

class DataSourceModel : public QAbstractTableModel, private midas::DataSourceObserver {
    Q_OBJECT

  public:
    explicit DataSourceModel(QObject* parent = nullptr);
    ~DataSourceModel() override;

    midas::TDataSource* DataSource() const { return source_; }
    void SetDataSource(midas::TDataSource* source);
    // Null unless the data source shows an open dataset.
    midas::TClientDataSet* DataSet() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // The field shown in `column`; null outside the columns.
    midas::TField* FieldAt(int column) const;
    // The dataset's current display row; -1 when there is none.
    int ActiveRow() const;

    // Whether the dataset is between telling that rows are about to change and telling that
    // they have: a view must not move the dataset then.
    bool Changing() const { return changing_; }

    // Makes `row` the dataset's current row (which settles an edit in progress). Throws what
    // the dataset throws.
    void MoveToRow(int row);
    // Before an editor opens on `index`: moves there and starts editing as AutoEdit allows.
    // Returns whether the cell may be edited now. Throws what the dataset throws.
    bool BeginEdit(const QModelIndex& index);

    // Indicator texts of the vertical header.
    static constexpr const char* kBrowseIndicator = "\u25B6";
    static constexpr const char* kEditIndicator = "I";
    static constexpr const char* kInsertIndicator = "*";

  signals:
    // The dataset's current display row moved (-1: none).
    void activeRowChanged(int row);
    // setData failed; the exception is the dataset's.
    void failed(std::exception_ptr failure);

  private:
    void DataSetAboutToReset() override;
    void DataSetReset() override;
    void RowsAboutToBeInserted(int first, int last) override;
    void RowsInserted(int first, int last) override;
    void RowsAboutToBeDeleted(int first, int last) override;
    void RowsDeleted(int first, int last) override;
    void RecordChanged(int row, int field) override;
    void AllRecordsChanged() override;
    void StateChanged(midas::TDataSetState state) override;
    void ActiveRowChanged(int row) override;

    void rebuildColumns();
    int columnOf(int fieldIndex) const;
    void indicatorChanged(int row);

    midas::TDataSource* source_ = nullptr;
    // Field indexes of the visible fields, in order.
    std::vector<int> columns_;
    int activeRow_ = -1;
    bool changing_ = false;
};

}  // namespace vcl
