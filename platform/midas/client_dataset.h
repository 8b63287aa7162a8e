#pragma once
// TClientDataSet: a client's copy of a provider's table, with a change log, fetched from and
// applied to the provider through a TDSProviderConnection (or loaded from a data packet with
// SetData, when there is no provider).
//
// States: dsInactive (closed) -> Open -> dsBrowse. Append/Insert -> dsInsert and Edit ->
// dsEdit, both until Post or Cancel. Close from any state -> dsInactive.
//
// Settling: Append, Insert, ApplyUpdates, Refresh and every move of the cursor first settle
// an append or edit in progress: the row is posted when any of its values was written since
// the append or edit began, cancelled otherwise.
//
// Provider calls, each one synchronous:
//   Open         AS_GetRecords(Count PacketRecords, Options grMetaData, Params packed or Null)
//   Close        AS_GetRecords(Count 0, Options grReset) — the reset call; not made when the
//                dataset holds no server handle, the packet set "NO_RESET_CALL", or the owner
//                is being destroyed (OwnerDestroying)
//   Refresh      AS_GetRecords(Count -1 once ProviderEOF is set, else the rows held,
//                Options grReset)
//   GetNextPacket AS_GetRecords(Count PacketRecords, Options 0), until ProviderEOF
//   ApplyUpdates AS_ApplyUpdates with the whole change log; no call when it is empty
//   reading a left-out blob: AS_RowRequest(RequestType foBlobs)
// The server handle is taken (RemoteServer->Open) just before the first call after an open
// and dropped at close or when the connection disconnects.
//
// Failures: the dataset's own messages are rtl::EDatabaseError, most of them prefixed with the
// component's name and ": " ("ClientDataSet1: Cannot perform this operation on a closed
// dataset"). The engine's refusals are rtl::EDBClient. A failed provider call is
// rtl::EOleException (see remote_provider.h); the server's silent abort stays rtl::EAbort;
// a failure to connect reaches the caller unchanged. Changes the server rejects in
// ApplyUpdates raise nothing: they stay in the change log when the server suggests skip,
// and the whole log stays when it suggests abort. A read-only packet refuses Delete as well
// as Append and Edit. What survives a failure:
//   Open        the dataset is closed again, without fields; the reset call is made once the
//               server handle was taken, and its own failure replaces the first one
//   Close       closed all the same
//   Post        the state and the values as set
//   ApplyUpdates, Refresh: the rows and the change log as they were
//   anything else: nothing has changed
//
// Notifications go to the linked TDataSource objects (data_source.h), whose observers the
// grid implements; the order of calls is stated there.
//
// Ownership: owns its fields, its local table and its parameter list. Borrows RemoteServer,
// which must outlive the dataset or be reset to null first. Destroying the dataset closes it
// without the reset call and unlinks its data sources.
// Threading: one thread (the GUI thread); nothing is synchronised.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dbx/provider_connection.h"
#include "platform/midas/fields.h"
#include "platform/midas/local_table.h"
#include "platform/midas/params.h"
#include "platform/rtl/classes.h"

namespace midas {

class TDataSource;
class DataSourceObserver;
class RemoteProvider;

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// What the dataset does without a reconcile handler: skip where the server suggests skip,
// abort otherwise.
ReconcileAction DefaultReconcileAction(const ReconcileError& error);

class TClientDataSet : public rtl::TComponent {
  public:
    explicit TClientDataSet(std::string name = {});
    ~TClientDataSet() override;

    // Settings; change them while the dataset is closed.
    std::string ProviderName;
    dbx::TDSProviderConnection* RemoteServer = nullptr;
    int PacketRecords = -1;     // rows asked for at open; -1 all of them
    bool FetchOnDemand = true;  // fetch a left-out blob when it is read
    bool ReadOnly = false;      // refuse every change, as a read-only packet does
    TParams Params;             // sent with each fetch; the provider's answer replaces it

    void Open();
    void Close();
    bool Active() const { return state_ != TDataSetState::dsInactive; }
    void SetActive(bool active) { active ? Open() : Close(); }
    TDataSetState State() const { return state_; }
    // Opens from a data packet held here instead of asking the provider: nothing is fetched.
    // Later provider calls (ApplyUpdates, Refresh, a left-out blob) go to RemoteServer as
    // usual, or fail with "<dataset>: Missing data provider or data packet" without one.
    // Fails with "Invalid data packet" like Open.
    void SetData(const wire::SharedBytes& packet);
    // From now on closing makes no reset call: the window that owns us is going away.
    void OwnerDestroying() { ownerDestroying_ = true; }

    // Append puts the new row after the last one, Insert before the current one; the row
    // joins the table only at Post.
    void Append();
    void Insert();
    // Starts editing the current row; on an empty dataset it appends instead.
    void Edit();
    void Post();
    void Cancel();
    // In insert state it cancels the new row and deletes nothing.
    void Delete();
    // Whether a value was written since the append or edit began.
    bool Modified() const { return modified_; }

    // The rows of the local table, not counting a row being appended.
    int RecordCount() const;
    // 1-based position of the current row; 0 with no rows, -1 while a new row is inserted.
    int RecNo() const;
    void SetRecNo(int recNo);
    void First();
    void Last();
    void Next();
    void Prior();
    // Returns how many rows it moved (negative when backwards).
    int MoveBy(int distance);
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }

    TField& FieldByName(const std::string& name) const;
    TField* FindField(const std::string& name) const;
    const std::vector<TField*>& Fields() const { return fields_; }
    int FieldCount() const { return static_cast<int>(fields_.size()); }

    // Returns the ErrorCount the server sent back. Rejected changes go through
    // OnReconcileError when it is set, else DefaultReconcileAction answers them.
    int ApplyUpdates(int maxErrors);
    // Answering skip for a change that the server suggests to abort leaves the log claiming
    // that the server committed the rest, which it did not.
    std::function<ReconcileAction(TClientDataSet&, const ReconcileError&)> OnReconcileError;
    void Refresh();
    // Fetches the next PacketRecords rows when the provider has more; returns how many came.
    int GetNextPacket();
    // Fetches the current row's left-out blobs now.
    void FetchBlobs();
    int ChangeCount() const { return table_ ? table_->changeCount() : 0; }
    bool ProviderEOF() const { return providerEOF_; }

    // What the packet that the open loaded says; all false while closed.
    bool ReadOnlyPacket() const { return flags_.readOnly; }
    bool InsertsDisabled() const { return flags_.disableInserts; }
    bool DeletesDisabled() const { return flags_.disableDeletes; }
    bool EditsDisabled() const { return flags_.disableEdits; }
    bool NoResetCall() const { return flags_.noResetCall; }
    bool CanModify() const { return Active() && !ReadOnly && !flags_.readOnly; }

    // For grids: the rows they show, a row being inserted included, and which one is current
    // (-1 when none). Moving settles first, like any move.
    int DisplayRowCount() const;
    int ActiveDisplayRow() const;
    void MoveToDisplayRow(int displayRow);
    // The content of the blob `field` on a display row (empty when null, or outside the rows),
    // without moving the cursor. A blob the packet left out is fetched first, with the row's
    // other left-out blobs, by one AS_RowRequest (FetchOnDemand off: EDBClient "Blob has not
    // been fetched"), and kept as reading the field would keep it.
    wire::SharedBytes BlobAtDisplayRow(int displayRow, const TField& field);
    // Whether that blob was left out of the packet and not fetched yet.
    bool BlobLeftOutAtDisplayRow(int displayRow, const TField& field) const;

  private:
    friend class TField;
    friend class TBlobField;
    friend class TDataSource;

    struct PacketFlags {
        bool readOnly = false;
        bool disableInserts = false;
        bool disableDeletes = false;
        bool disableEdits = false;
        bool noResetCall = false;
    };

    // For fields: the active record's cell (null with no record), a display row's cell, and
    // writing into the record being edited.
    const wire::Cell* activeCell(int field) const;
    const wire::Cell* displayCell(int displayRow, int field) const;
    void setFieldValue(const TField& field, wire::Value value);
    void fetchLeftOut();
    void fetchLeftOut(int row);

    [[noreturn]] void error(const std::string& text) const;
    void checkActive() const;
    void checkCanModify() const;
    void settle();
    void beginInsert(int position);
    void moveTo(int position);
    int tableRowOf(int displayRow) const;

    // The provider conversation (client_dataset_provider.cpp).
    RemoteProvider provider();
    void takeServerHandle();
    void dropServerHandle();
    void resetCall();
    // One AS_GetRecords with Params (Null when there are none and `nullWhenEmpty`): the
    // provider's params replace ours and ProviderEOF is noted before the packet is decoded.
    wire::BlockDataPacket fetchRecords(int count, int options, bool nullWhenEmpty);
    wire::BlockDataPacket dataPacketOf(const wire::Value& answer) const;
    // Tells the grid that every row may differ while `change` runs, also when it fails or
    // `failure` (an earlier one) stops it from running; then rethrows that failure.
    template <typename Change>
    void replaceRowsShown(Change&& change, std::exception_ptr failure = nullptr);
    void install(std::unique_ptr<LocalTable> table);
    void discardAfterFailedOpen();

    // Notifications to the linked data sources (and their observers).
    void link(TDataSource* source);
    void unlink(TDataSource* source);
    template <typename F>
    void notify(F&& f) const;

    TDataSetState state_ = TDataSetState::dsInactive;
    std::unique_ptr<LocalTable> table_;
    std::vector<std::unique_ptr<TField>> ownedFields_;
    std::vector<TField*> fields_;
    PacketFlags flags_;

    wire::Row buffer_;  // the record being inserted or edited
    bool modified_ = false;
    int insertRow_ = -1;  // the display row of the record being inserted
    bool bof_ = false;
    bool eof_ = false;

    bool providerEOF_ = false;
    bool holdsServerHandle_ = false;
    dbx::TDSProviderConnection* handleOwner_ = nullptr;
    bool ownerDestroying_ = false;

    std::vector<TDataSource*> dataSources_;
};

}  // namespace midas
