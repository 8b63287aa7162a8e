/*
 * Keeps a data source linked to one client dataset at most and wraps each relinking, enabling or
 * dataset loss in a full reset sent to its observers. Its State() and Edit() answer for the linked
 * dataset, and both treat a disabled or unlinked source as having no dataset.
 */
#include "platform/midas/data_source.h"

#include <algorithm>

namespace midas {

// Unlinking here stops the dataset from notifying a data source that no longer exists.
TDataSource::~TDataSource() {
    if (dataSet_ != nullptr) dataSet_->unlink(this);
}

// The observers are called directly rather than through notify, and from a copy of the list, so
// one that removes itself does not disturb the loop. State and row are read after `change`, so
// they describe the new dataset or switch.
template <typename Change>
void TDataSource::resetAround(Change&& change) {
    // Told whether or not we are enabled: the switch itself may be the change.
    const std::vector<DataSourceObserver*> observers = observers_;
    for (DataSourceObserver* o : observers) o->DataSetAboutToReset();
    change();
    const TDataSetState state = State();
    // A disabled or unlinked source reports dsInactive, so its observers get row -1.
    const int row = state == TDataSetState::dsInactive ? -1 : dataSet_->ActiveDisplayRow();
    for (DataSourceObserver* o : observers) o->DataSetReset();
    for (DataSourceObserver* o : observers) o->StateChanged(state);
    for (DataSourceObserver* o : observers) o->ActiveRowChanged(row);
}

void TDataSource::SetDataSet(TClientDataSet* dataSet) {
    if (dataSet == dataSet_) return;
    resetAround([&] {
        if (dataSet_ != nullptr) dataSet_->unlink(this);
        dataSet_ = dataSet;
        if (dataSet_ != nullptr) dataSet_->link(this);
    });
}

void TDataSource::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    resetAround([&] { enabled_ = enabled; });
}

void TDataSource::dataSetDestroyed() {
    resetAround([&] { dataSet_ = nullptr; });
}

TDataSetState TDataSource::State() const {
    return enabled_ && dataSet_ != nullptr ? dataSet_->State() : TDataSetState::dsInactive;
}

bool TDataSource::Edit() {
    if (!enabled_ || dataSet_ == nullptr) return false;
    // With AutoEdit off, or the dataset already in edit or insert, the dataset is not called and
    // only its state is reported.
    if (AutoEdit && dataSet_->State() == TDataSetState::dsBrowse) dataSet_->Edit();
    const TDataSetState state = dataSet_->State();
    return state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
}

void TDataSource::AddObserver(DataSourceObserver* observer) {
    // Duplicates are ignored, so each observer is told once per notification.
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
        observers_.push_back(observer);
    }
}

void TDataSource::RemoveObserver(DataSourceObserver* observer) {
    std::erase(observers_, observer);
}

}  // namespace midas
