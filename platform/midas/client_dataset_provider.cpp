// TClientDataSet's conversation with its provider: the server handle, the provider calls, and
// reading their answers. The dataset's local operations are in client_dataset.cpp.

#include <algorithm>
#include <exception>
#include <optional>

#include "platform/midas/client_dataset.h"
#include "platform/midas/data_source.h"
#include "platform/midas/remote_provider.h"
#include "platform/rtl/exceptions.h"

namespace midas {

namespace {

// Null and Empty both count as no answer. For ApplyUpdates that means the server rejected nothing.
bool isMissing(const wire::Value& v) {
    return v.isNull() || v.kind() == wire::ValueKind::Empty;
}

// A packet the provider answered with: anything but bytes that decode is "Invalid data packet".
template <typename Decode>
auto decodeAnswer(const wire::Value& v, Decode decode) {
    // Anything but bytes of at least wire::kMinimumPacketSize is refused before decoding, and a
    // DecodeError becomes the same EDatabaseError, so callers see one message for any malformed
    // answer.
    if (v.kind() != wire::ValueKind::Bytes || v.asBytes().size() < wire::kMinimumPacketSize) {
        throw rtl::EDatabaseError("Invalid data packet");
    }
    try {
        return decode(v.asBytes());
    } catch (const wire::DecodeError&) {
        throw rtl::EDatabaseError("Invalid data packet");
    }
}

}  // namespace

// This dereferences handleOwner_, which is set only by takeServerHandle, so it needs a handle
// taken first.
RemoteProvider TClientDataSet::provider() {
    return RemoteProvider(*handleOwner_, ProviderName);
}

void TClientDataSet::takeServerHandle() {
    // A held handle is reused, so a series of fetches opens the connection once.
    if (holdsServerHandle_) return;
    if (RemoteServer == nullptr || ProviderName.empty()) {
        error("Missing data provider or data packet");
    }
    // If Open throws, nothing below runs and no handle is held.
    RemoteServer->Open();
    // This removes a listener left on an earlier connection before the new one gets its own.
    dropServerHandle();
    // The provider's commands go with the connection; a reset call then would reconnect.
    RemoteServer->SetDisconnectListener([this] { holdsServerHandle_ = false; });
    // The disconnect listener clears only holdsServerHandle_ and leaves handleOwner_, so the next
    // call reopens the connection and dropServerHandle can still remove that listener.
    handleOwner_ = RemoteServer;
    holdsServerHandle_ = true;
}

void TClientDataSet::dropServerHandle() {
    // An empty function clears the listener, which captures this dataset, from the connection.
    if (handleOwner_ != nullptr) handleOwner_->SetDisconnectListener({});
    handleOwner_ = nullptr;
    holdsServerHandle_ = false;
}

void TClientDataSet::resetCall() {
    provider().GetRecords(0, grReset, Params.Pack(false));
}

wire::BlockDataPacket TClientDataSet::fetchRecords(int count, int options, bool nullWhenEmpty) {
    takeServerHandle();
    RemoteProvider::Records answer =
        provider().GetRecords(count, options, Params.Pack(nullWhenEmpty));
    Params.Unpack(answer.params);
    // Asking for 50 rows and getting 50 leaves ProviderEOF false, so one more GetNextPacket is
    // needed; it gets 0 rows and then sets it. A decode failure after this keeps the new Params
    // and ProviderEOF.
    providerEOF_ = answer.recsOut != count;
    return dataPacketOf(answer.data);
}

wire::BlockDataPacket TClientDataSet::dataPacketOf(const wire::Value& answer) const {
    const wire::Value& v = answer.unwrapped();
    if (isMissing(v)) error("Missing data provider or data packet");
    return decodeAnswer(v,
                        [](const wire::SharedBytes& b) { return wire::decodeBlockDataPacket(b); });
}

void TClientDataSet::fetchLeftOut() {
    fetchLeftOut(table_->current());
}

void TClientDataSet::fetchLeftOut(int row) {
    // With no current row (-1), or nothing left out in the row, no server call is made.
    if (row < 0 || !table_->hasLeftOutCells(row)) return;
    takeServerHandle();
    const wire::SharedBytes request = wire::encodePacket(table_->rowRequest(row));
    const wire::BlockDataPacket answer = dataPacketOf(provider().RowRequest(request, foBlobs));
    table_->mergeRowAnswer(row, answer);
    // The edit buffer was copied before the fetch. Its cells still left out are filled from the
    // merged row, and values already written are kept.
    if (state_ == TDataSetState::dsEdit && row == table_->current()) {
        const std::span<const wire::Cell> merged = table_->row(row);
        for (std::size_t i = 0; i < buffer_.size(); ++i) {
            if (!buffer_[i]) buffer_[i] = merged[i];
        }
    }
}

template <typename Change>
void TClientDataSet::replaceRowsShown(Change&& change, std::exception_ptr failure) {
    // The about-to-reset call is sent even when `failure` stops the change, so observers always
    // get a balanced pair.
    notify([](DataSourceObserver& o) { o.DataSetAboutToReset(); });
    if (!failure) {
        try {
            change();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    notify([](DataSourceObserver& o) { o.DataSetReset(); });
    const int row = ActiveDisplayRow();
    notify([row](DataSourceObserver& o) { o.ActiveRowChanged(row); });
    if (failure) std::rethrow_exception(failure);
}

int TClientDataSet::ApplyUpdates(int maxErrors) {
    // Settling first puts an append or edit in progress into the change log that is sent.
    settle();
    if (table_->changeCount() == 0) return 0;
    takeServerHandle();
    const wire::SharedBytes delta = wire::encodePacket(table_->delta());
    const RemoteProvider::Applied answer = provider().ApplyUpdates(delta, maxErrors);
    if (isMissing(answer.errors)) {
        table_->acceptChanges();
    } else {
        const wire::ErrorPacket errors = decodeAnswer(
            answer.errors, [](const wire::SharedBytes& b) { return wire::decodeErrorPacket(b); });
        table_->reconcile(errors, [this](const ReconcileError& e) {
            // Each rejected change is answered by OnReconcileError when set, else by
            // DefaultReconcileAction.
            return OnReconcileError ? OnReconcileError(*this, e) : DefaultReconcileAction(e);
        });
    }
    notify([](DataSourceObserver& o) { o.AllRecordsChanged(); });
    const int row = ActiveDisplayRow();
    notify([row](DataSourceObserver& o) { o.ActiveRowChanged(row); });
    // This returns the server's count, not what is left in the change log.
    return answer.errorCount;
}

void TClientDataSet::Refresh() {
    settle();
    // The grReset fetch replaces every row, so pending changes would be lost.
    if (table_->changeCount() > 0) error("Must apply updates before refreshing data");
    const int position = table_->current();
    std::optional<wire::BlockDataPacket> packet;
    std::exception_ptr failure;
    try {
        // After ProviderEOF, -1 asks for all rows. Otherwise as many rows as are held come back:
        // with 50 of a larger table fetched, 50 are fetched again.
        packet = fetchRecords(providerEOF_ ? -1 : table_->rowCount(), grReset, false);
    } catch (...) {
        failure = std::current_exception();
    }
    // The grid is redrawn from the rows we hold either way.
    replaceRowsShown(
        [&] {
            // This runs only when the fetch succeeded; on failure replaceRowsShown skips it and
            // keeps the rows held.
            table_->replaceRows(std::move(packet->rows));
            if (table_->rowCount() > 0)
                table_->setCurrent(std::clamp(position, 0, table_->rowCount() - 1));
            bof_ = false;
            eof_ = table_->rowCount() == 0;
        },
        failure);
}

int TClientDataSet::GetNextPacket() {
    settle();
    if (providerEOF_) return 0;
    wire::BlockDataPacket packet = fetchRecords(PacketRecords, 0, false);
    // The rows are counted before the packet is moved into the table.
    const int added = static_cast<int>(packet.rows.rows);
    replaceRowsShown([&] { table_->appendRows(std::move(packet.rows)); });
    return added;
}

}  // namespace midas
