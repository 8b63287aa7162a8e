/*
 * Wraps TClientDataSet::ApplyUpdates with a temporary OnReconcileError handler that records the
 * first rejection message while leaving reconciliation to the default action; the one-step wrapper
 * is the two-step pair run back to back.
 */
#include "remote/apply_updates.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/rtl/exceptions.h"

namespace remote {

bool HasUnappliedChanges(const midas::TClientDataSet& dataSet) {
    if (!dataSet.Active()) return false;
    const midas::TDataSetState state = dataSet.State();
    const bool editing =
        state == midas::TDataSetState::dsEdit || state == midas::TDataSetState::dsInsert;
    // Modified counts only while a row is in dsEdit or dsInsert; otherwise only the change log
    // decides.
    return dataSet.ChangeCount() > 0 || (editing && dataSet.Modified());
}

std::optional<std::string> ApplyUpdatesNotingRejection(midas::TClientDataSet& dataSet,
                                                       int maxErrors) {
    std::optional<std::string> firstRejection;
    auto handler = [&firstRejection](midas::TClientDataSet&, const midas::ReconcileError& error) {
        // Later rejections are reconciled but not recorded.
        if (!firstRejection) firstRejection = error.message;
        return midas::DefaultReconcileAction(error);
    };
    // The dataset's own handler, if any, is back in place however the apply ends.
    struct Restore {
        midas::TClientDataSet& dataSet;
        // std::exchange below installs the handler and hands the previous one to saved; ~Restore
        // also runs when ApplyUpdates throws.
        decltype(midas::TClientDataSet::OnReconcileError) saved;
        ~Restore() { dataSet.OnReconcileError = std::move(saved); }
    } restore{dataSet, std::exchange(dataSet.OnReconcileError, handler)};
    dataSet.ApplyUpdates(maxErrors);
    return firstRejection;
}

void ReportRejection(const std::optional<std::string>& rejection) {
    if (rejection) throw rtl::EDatabaseError(*rejection);
}

void ApplyUpdatesReportingRejection(midas::TClientDataSet& dataSet, int maxErrors) {
    ReportRejection(ApplyUpdatesNotingRejection(dataSet, maxErrors));
}

}  // namespace remote
