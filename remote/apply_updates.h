#pragma once
// Applying the picture table's change log so that nothing the server rejects goes unseen.

#include "platform/midas/client_dataset.h"

namespace remote {

// Whether the dataset holds changes the server has not seen: entries in its change log, or a
// row being appended or edited with values already set.
bool HasUnappliedChanges(const midas::TClientDataSet& dataSet);

// ApplyUpdates(maxErrors); when the server rejected a change, raises rtl::EDatabaseError with
// the first rejection's message, after the dataset has reconciled as it does on its own (the
// rejected changes stay in the change log). Otherwise returns what ApplyUpdates returned.
int ApplyUpdatesReportingRejection(midas::TClientDataSet& dataSet, int maxErrors);

}  // namespace remote
