#pragma once
// Applying the picture table's change log so that nothing the server rejects goes unseen.

#include <optional>
#include <string>

#include "platform/midas/client_dataset.h"

namespace remote {

// Whether the dataset holds changes the server has not seen: entries in its change log, or a
// row being appended or edited with values already set.
bool HasUnappliedChanges(const midas::TClientDataSet& dataSet);

// ApplyUpdates(maxErrors); when the server rejected a change, raises rtl::EDatabaseError with
// the first rejection's message, after the dataset has reconciled as it does on its own (the
// rejected changes stay in the change log).
void ApplyUpdatesReportingRejection(midas::TClientDataSet& dataSet, int maxErrors);

// The same in two steps, for a caller with work to do between the apply and the report:
// ApplyUpdates(maxErrors), answering the first rejection's message (none when the server took
// every change); failures of the call itself are raised as ApplyUpdates raises them.
std::optional<std::string> ApplyUpdatesNotingRejection(midas::TClientDataSet& dataSet,
                                                       int maxErrors);
// Raises rtl::EDatabaseError with the rejection's message when there is one.
void ReportRejection(const std::optional<std::string>& rejection);

}  // namespace remote
