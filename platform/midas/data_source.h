#pragma once
// TDataSource: links a client dataset to the controls that show it, and tells their
// observers what changed, precisely enough for a Qt item model to follow with its begin/end
// calls.
//
// Rows are display rows: the rows of the dataset's view in order, with the row being
// inserted (Append or Insert, before Post) among them — TClientDataSet::DisplayRowCount and
// ActiveDisplayRow count this way, TField::DisplayTextAt reads this way. Columns are the
// dataset's Fields in order.
//
// Notifications, each operation's calls in this order:
//   DataSetAboutToReset / DataSetReset     everything may differ, columns included: Open,
//       Close, Refresh (also a failed one), SetData, GetNextPacket, a new DataSet, Enabled
//       switched. Between the two calls nothing may be read. (beginResetModel/endResetModel)
//   RowsAboutToBeInserted / RowsInserted(first, last)   display rows first..last appear; rows
//       from `first` on move down. Append/Insert (the new row), Post of the new row does NOT
//       send it (the row was already shown). (beginInsertRows/endInsertRows)
//   RowsAboutToBeDeleted / RowsDeleted(first, last)     display rows go; rows after them move
//       up. Delete, Cancel of a new row (also by settling or Delete in insert state).
//       (beginRemoveRows/endRemoveRows)
//   RecordChanged(row, field)   the values shown in one display row changed; `field` is the
//       field index, or -1 for every field: a field written, Post, Cancel of an edit.
//       (dataChanged)
//   AllRecordsChanged()         values in any row may have changed, no row came or went:
//       ApplyUpdates after the server answered. (dataChanged over the whole table)
//   StateChanged(state)         after the row notifications of the same operation; the row
//       indicator follows it. Closing sends dsInactive after DataSetReset.
//   ActiveRowChanged(row)       last of all, whenever the current display row may have moved
//       (-1: none). Also sent after every reset.
//
// Observers are called synchronously on the dataset's thread, while the dataset is already
// consistent (the "About" calls: still unchanged). They may read the dataset and the data
// source, but must not change them and must not throw. A disabled data source (Enabled false)
// tells its observers nothing, and State() is dsInactive.
//
// Ownership: borrows its dataset and its observers; each side unlinks itself when destroyed
// (a dataset destroyed first leaves DataSet() null). Threading: the dataset's thread only.

#include <vector>

#include "platform/midas/client_dataset.h"
#include "platform/rtl/classes.h"

namespace midas {

class DataSourceObserver {
  public:
    virtual void DataSetAboutToReset() {}
    virtual void DataSetReset() {}
    virtual void RowsAboutToBeInserted(int /*first*/, int /*last*/) {}
    virtual void RowsInserted(int /*first*/, int /*last*/) {}
    virtual void RowsAboutToBeDeleted(int /*first*/, int /*last*/) {}
    virtual void RowsDeleted(int /*first*/, int /*last*/) {}
    virtual void RecordChanged(int /*row*/, int /*field*/) {}
    virtual void AllRecordsChanged() {}
    virtual void StateChanged(TDataSetState /*state*/) {}
    virtual void ActiveRowChanged(int /*row*/) {}

    virtual ~DataSourceObserver() = default;
};

class TDataSource : public rtl::TComponent {
  public:
    explicit TDataSource(std::string name = {}) : rtl::TComponent(std::move(name)) {}
    ~TDataSource() override;

    TClientDataSet* DataSet() const { return dataSet_; }
    void SetDataSet(TClientDataSet* dataSet);
    // Typing into a grid cell may start editing (see Edit).
    bool AutoEdit = true;
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    // The dataset's state, or dsInactive without an enabled dataset.
    TDataSetState State() const;

    // For a grid about to edit a cell: starts editing the current row when AutoEdit is on and
    // the dataset is browsing. Returns whether the dataset is now in edit or insert state.
    // The dataset's refusals reach the caller: "<dataset>: Cannot modify a read-only
    // dataset", "<dataset>: Modifications are not allowed".
    bool Edit();

    void AddObserver(DataSourceObserver* observer);
    void RemoveObserver(DataSourceObserver* observer);

  private:
    friend class TClientDataSet;
    template <typename F>
    void notify(F&& f) {
        if (!enabled_) return;
        // An observer may remove itself while being told.
        const std::vector<DataSourceObserver*> observers = observers_;
        for (DataSourceObserver* o : observers) f(*o);
    }
    void dataSetDestroyed();
    template <typename Change>
    void resetAround(Change&& change);

    TClientDataSet* dataSet_ = nullptr;
    bool enabled_ = true;
    std::vector<DataSourceObserver*> observers_;
};

// TClientDataSet's way to its data sources' observers, defined here where TDataSource is
// complete; both halves of the dataset (its local operations and its provider conversation)
// use it.
template <typename F>
void TClientDataSet::notify(F&& f) const {
    const std::vector<TDataSource*> sources = dataSources_;
    for (TDataSource* s : sources) s->notify(f);
}

}  // namespace midas
