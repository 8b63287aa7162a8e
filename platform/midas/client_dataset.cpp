/*
 * Runs a client dataset over a LocalTable. Open fetches the first packet and SetData parses a
 * given one; both pass the table to install, which swaps in the table, its fields and the packet's
 * flags. Close tears these down and may make a reset call to the server. Editing works on buffer_,
 * a copy of one row's cells (all null for a new row), which Post writes to the table and Cancel
 * drops. While inserting, the new row is a display row at insertRow_, and the table rows from
 * there on are shown one further down. State changes reach observers through notify, with "about
 * to" and "done" notices placed around the change.
 */
#include "platform/midas/client_dataset.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "platform/midas/data_source.h"
#include "platform/midas/remote_provider.h"
#include "platform/rtl/exceptions.h"

namespace midas {

namespace {

// Chooses the field class from the wire kind; `index` is the field's column in every row's cells
// and in buffer_.
std::unique_ptr<TField> makeField(TClientDataSet& dataSet, const wire::FieldDef& def, int index) {
    switch (def.kind) {
        case wire::FieldKind::Integer:
            return std::make_unique<TIntegerField>(dataSet, def, index);
        case wire::FieldKind::LargeInt:
            return std::make_unique<TLargeintField>(dataSet, def, index);
        case wire::FieldKind::WideString:
            return std::make_unique<TWideStringField>(dataSet, def, index);
        case wire::FieldKind::Boolean:
            return std::make_unique<TBooleanField>(dataSet, def, index);
        case wire::FieldKind::Float:
            return std::make_unique<TFloatField>(dataSet, def, index);
        case wire::FieldKind::Blob:
            return std::make_unique<TBlobField>(dataSet, def, index);
        case wire::FieldKind::Graphic:
            return std::make_unique<TGraphicField>(dataSet, def, index);
        case wire::FieldKind::Unknown:
            break;
    }
    // A kind this client does not know is still shown, read-only, as the value it holds.
    return std::make_unique<TField>(dataSet, def, index);
}

}  // namespace

// A server suggestion of Skip is followed; every other suggestion aborts.
ReconcileAction DefaultReconcileAction(const ReconcileError& error) {
    return error.suggested == wire::ReconcileResponse::Skip ? ReconcileAction::Skip
                                                            : ReconcileAction::Abort;
}

TClientDataSet::TClientDataSet(std::string name) : rtl::TComponent(std::move(name)) {}

TClientDataSet::~TClientDataSet() {
    // Set first so that neither Close nor a failed open makes a reset call while the owner is
    // being destroyed.
    ownerDestroying_ = true;
    try {
        Close();
    } catch (...) {
        // Without the reset call closing has nothing left that could fail.
    }
    dropServerHandle();
    // The loop walks a copy, so the list may change while the sources are told.
    const std::vector<TDataSource*> sources = dataSources_;
    for (TDataSource* s : sources) s->dataSetDestroyed();
}

void TClientDataSet::link(TDataSource* source) {
    dataSources_.push_back(source);
}

void TClientDataSet::unlink(TDataSource* source) {
    // Erases every occurrence, so a source linked twice is removed completely.
    std::erase(dataSources_, source);
}

void TClientDataSet::error(const std::string& text) const {
    // A non-empty Name prefixes the text, as in "Orders: Cannot modify a read-only dataset".
    if (Name.empty()) throw rtl::EDatabaseError(text);
    throw rtl::EDatabaseError(rtl::Format("%s: %s", {Name, text}));
}

void TClientDataSet::checkActive() const {
    if (!Active()) error("Cannot perform this operation on a closed dataset");
}

void TClientDataSet::checkCanModify() const {
    // Both the component's ReadOnly property and the packet's read-only flag refuse changes.
    if (ReadOnly || flags_.readOnly) error("Cannot modify a read-only dataset");
}

// ---- open and close ----

void TClientDataSet::Open() {
    if (Active()) return;
    providerEOF_ = true;
    takeServerHandle();
    std::unique_ptr<LocalTable> table;
    try {
        table = std::make_unique<LocalTable>(fetchRecords(PacketRecords, grMetaData, true));
    } catch (...) {
        discardAfterFailedOpen();
        throw;
    }
    install(std::move(table));
}

void TClientDataSet::discardAfterFailedOpen() {
    // The handle is dropped by a destructor, so it is released even when resetCall throws.
    struct Drop {
        TClientDataSet& d;
        ~Drop() { d.dropServerHandle(); }
    } drop{*this};
    // Thrown from here, the reset call's failure is the one the caller gets.
    if (holdsServerHandle_ && !ownerDestroying_) resetCall();
}

void TClientDataSet::SetData(const wire::SharedBytes& packet) {
    Close();
    // Closing first means that a packet which fails to parse leaves the dataset closed, not
    // holding the old data.
    auto table = std::make_unique<LocalTable>(dataPacketOf(wire::Value::bytes(packet)));
    // Data given directly has no provider behind it, so there is nothing more to fetch.
    providerEOF_ = true;
    install(std::move(table));
}

void TClientDataSet::install(std::unique_ptr<LocalTable> table) {
    // Fields are built before any member changes, so a failure here leaves the current state
    // untouched.
    std::vector<std::unique_ptr<TField>> owned;
    std::vector<TField*> fields;
    for (std::size_t i = 0; i < table->fields().size(); ++i) {
        owned.push_back(makeField(*this, table->fields()[i], static_cast<int>(i)));
        fields.push_back(owned.back().get());
    }
    PacketFlags flags;
    flags.readOnly = table->readOnly();
    flags.disableInserts = table->flag("DISABLE_INSERTS");
    flags.disableDeletes = table->flag("DISABLE_DELETES");
    flags.disableEdits = table->flag("DISABLE_EDITS");
    flags.noResetCall = table->flag("NO_RESET_CALL");

    // Observers are warned before the table and fields are replaced and told afterwards, so they
    // never read a half-installed state.
    notify([](DataSourceObserver& o) { o.DataSetAboutToReset(); });
    table_ = std::move(table);
    ownedFields_ = std::move(owned);
    fields_ = std::move(fields);
    flags_ = flags;
    buffer_.clear();
    modified_ = false;
    insertRow_ = -1;
    state_ = TDataSetState::dsBrowse;
    bof_ = true;
    // An empty table is at both the beginning and the end.
    eof_ = table_->rowCount() == 0;
    notify([](DataSourceObserver& o) { o.DataSetReset(); });
    notify([](DataSourceObserver& o) { o.StateChanged(TDataSetState::dsBrowse); });
    const int row = ActiveDisplayRow();
    notify([row](DataSourceObserver& o) { o.ActiveRowChanged(row); });
}

void TClientDataSet::Close() {
    if (!Active()) return;
    notify([](DataSourceObserver& o) { o.DataSetAboutToReset(); });
    buffer_.clear();
    modified_ = false;
    insertRow_ = -1;
    state_ = TDataSetState::dsInactive;
    fields_.clear();
    ownedFields_.clear();
    // The flags are kept here because flags_ is cleared before the reset call needs NO_RESET_CALL.
    const PacketFlags flags = flags_;
    flags_ = {};
    bof_ = eof_ = false;
    notify([](DataSourceObserver& o) { o.DataSetReset(); });
    notify([](DataSourceObserver& o) { o.StateChanged(TDataSetState::dsInactive); });
    notify([](DataSourceObserver& o) { o.ActiveRowChanged(-1); });

    // Runs after the reset call, even when it throws, so the handle and the table are released on
    // every path out of Close.
    struct Discard {
        TClientDataSet& d;
        ~Discard() {
            d.dropServerHandle();
            d.table_.reset();
        }
    } discard{*this};
    // The reset call is skipped when no server handle is held, during destruction, or when the
    // packet set NO_RESET_CALL.
    if (holdsServerHandle_ && !ownerDestroying_ && !flags.noResetCall) resetCall();
}

// ---- editing ----

void TClientDataSet::settle() {
    // An open edit with changes is posted and one without changes is cancelled; browse state
    // passes through unchanged.
    checkActive();
    if (state_ != TDataSetState::dsInsert && state_ != TDataSetState::dsEdit) return;
    if (modified_) {
        Post();
    } else {
        Cancel();
    }
}

void TClientDataSet::Append() {
    settle();
    checkCanModify();
    if (flags_.disableInserts) error("Inserts are not allowed");
    // The new row goes after the last one: with 5 rows, insertRow_ becomes 5.
    beginInsert(table_->rowCount());
}

void TClientDataSet::Insert() {
    settle();
    checkCanModify();
    if (flags_.disableInserts) error("Inserts are not allowed");
    // The new row goes before the current row. The max with 0 covers a table with no current row,
    // where current() is below 0.
    beginInsert(std::max(table_->current(), 0));
}

void TClientDataSet::beginInsert(int position) {
    // Announced as a one-row insertion at the display position, so views move the later rows down
    // by one.
    notify([position](DataSourceObserver& o) { o.RowsAboutToBeInserted(position, position); });
    buffer_.assign(fields_.size(), wire::Value::null());
    modified_ = false;
    insertRow_ = position;
    state_ = TDataSetState::dsInsert;
    bof_ = eof_ = false;
    notify([position](DataSourceObserver& o) { o.RowsInserted(position, position); });
    notify([](DataSourceObserver& o) { o.StateChanged(TDataSetState::dsInsert); });
    notify([position](DataSourceObserver& o) { o.ActiveRowChanged(position); });
}

void TClientDataSet::Edit() {
    checkActive();
    if (state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsEdit) return;
    // Editing an empty dataset becomes an append.
    if (table_->rowCount() == 0) {
        Append();
        return;
    }
    checkCanModify();
    if (flags_.disableEdits) error("Modifications are not allowed");
    const std::span<const wire::Cell> values = table_->row(table_->current());
    // The table row stays unchanged until Post writes the buffer back.
    buffer_.assign(values.begin(), values.end());
    modified_ = false;
    state_ = TDataSetState::dsEdit;
    notify([](DataSourceObserver& o) { o.StateChanged(TDataSetState::dsEdit); });
}

void TClientDataSet::Post() {
    if (state_ != TDataSetState::dsInsert && state_ != TDataSetState::dsEdit) return;
    // Required fields are checked before anything changes, so a failed post leaves the edit open.
    for (const TField* f : fields_) {
        const wire::Cell& cell = buffer_[static_cast<std::size_t>(f->Index())];
        // A blob the packet left out holds what the server has.
        if (f->Required() && cell && cell->isNull()) {
            throw rtl::EDatabaseError(
                rtl::Format("Field '%s' must have a value", {f->DisplayName()}));
        }
    }
    int row = 0;
    if (state_ == TDataSetState::dsInsert) {
        row = insertRow_;
        table_->insertRow(row, buffer_);
        insertRow_ = -1;
    } else {
        row = table_->current();
        // An edit without changes writes nothing but still returns to browse.
        if (modified_) table_->modifyRow(row, buffer_);
    }
    buffer_.clear();
    modified_ = false;
    state_ = TDataSetState::dsBrowse;
    notify([row](DataSourceObserver& o) { o.RecordChanged(row, -1); });
    notify([](DataSourceObserver& o) { o.StateChanged(TDataSetState::dsBrowse); });
    notify([row](DataSourceObserver& o) { o.ActiveRowChanged(row); });
}

void TClientDataSet::Cancel() {
    if (state_ == TDataSetState::dsInsert) {
        const int row = insertRow_;
        // The unposted row leaves the display as a one-row deletion at its own position.
        notify([row](DataSourceObserver& o) { o.RowsAboutToBeDeleted(row, row); });
        buffer_.clear();
        modified_ = false;
        insertRow_ = -1;
        state_ = TDataSetState::dsBrowse;
        notify([row](DataSourceObserver& o) { o.RowsDeleted(row, row); });
    } else if (state_ == TDataSetState::dsEdit) {
        const int row = table_->current();
        buffer_.clear();
        modified_ = false;
        state_ = TDataSetState::dsBrowse;
        notify([row](DataSourceObserver& o) { o.RecordChanged(row, -1); });
    } else {
        return;
    }
    notify([](DataSourceObserver& o) { o.StateChanged(TDataSetState::dsBrowse); });
    const int active = ActiveDisplayRow();
    notify([active](DataSourceObserver& o) { o.ActiveRowChanged(active); });
}

void TClientDataSet::Delete() {
    checkActive();
    // Deleting the unposted new row is the same as cancelling it.
    if (state_ == TDataSetState::dsInsert) {
        Cancel();
        return;
    }
    if (table_->rowCount() == 0) error("Cannot perform this operation on an empty dataset");
    checkCanModify();
    if (flags_.disableDeletes) error("Deletes are not allowed");
    const bool wasEditing = state_ == TDataSetState::dsEdit;
    const int row = table_->current();
    notify([row](DataSourceObserver& o) { o.RowsAboutToBeDeleted(row, row); });
    // An open edit of the deleted row is dropped, not posted.
    buffer_.clear();
    modified_ = false;
    state_ = TDataSetState::dsBrowse;
    table_->deleteRow(row);
    bof_ = false;
    // Only the end flag can change: once the last row is gone, the dataset is empty.
    eof_ = table_->rowCount() == 0;
    notify([row](DataSourceObserver& o) { o.RowsDeleted(row, row); });
    // StateChanged is sent only when leaving edit; from browse the state did not change.
    if (wasEditing) notify([](DataSourceObserver& o) { o.StateChanged(TDataSetState::dsBrowse); });
    const int active = ActiveDisplayRow();
    notify([active](DataSourceObserver& o) { o.ActiveRowChanged(active); });
}

void TClientDataSet::setFieldValue(const TField& field, wire::Value value) {
    if (state_ != TDataSetState::dsInsert && state_ != TDataSetState::dsEdit) {
        error("Dataset not in edit or insert mode");
    }
    if (field.ReadOnly())
        error(rtl::Format("Field '%s' cannot be modified", {field.DisplayName()}));
    // Only buffer_ changes; the table row is written when Post runs.
    buffer_[static_cast<std::size_t>(field.Index())] = std::move(value);
    // modified_ decides later whether settle posts or cancels.
    modified_ = true;
    const int row = ActiveDisplayRow();
    const int index = field.Index();
    // Observers get both the display row and the field index, so a single cell can be redrawn.
    notify([row, index](DataSourceObserver& o) { o.RecordChanged(row, index); });
}

// ---- reading ----

int TClientDataSet::RecordCount() const {
    checkActive();
    return table_->rowCount();
}

// In edit or insert state the buffer is read; in browse, the current table row. Null is returned
// when the dataset is closed or there is no current row.
const wire::Cell* TClientDataSet::activeCell(int field) const {
    if (!Active()) return nullptr;
    const auto index = static_cast<std::size_t>(field);
    if (state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsEdit)
        return &buffer_[index];
    if (table_->current() < 0) return nullptr;
    return &table_->row(table_->current())[index];
}

int TClientDataSet::tableRowOf(int displayRow) const {
    // Display rows after the new row sit one below their table rows: with insertRow_ at 2, display
    // row 4 is table row 3.
    return state_ == TDataSetState::dsInsert && displayRow > insertRow_ ? displayRow - 1
                                                                        : displayRow;
}

const wire::Cell* TClientDataSet::displayCell(int displayRow, int field) const {
    if (displayRow < 0 || displayRow >= DisplayRowCount()) return nullptr;
    const auto index = static_cast<std::size_t>(field);
    if (state_ == TDataSetState::dsInsert && displayRow == insertRow_) return &buffer_[index];
    const int row = tableRowOf(displayRow);
    // The row being edited shows the buffer's values, not the table's.
    if (state_ == TDataSetState::dsEdit && row == table_->current()) return &buffer_[index];
    return &table_->row(row)[index];
}

bool TClientDataSet::BlobLeftOutAtDisplayRow(int displayRow, const TField& field) const {
    const wire::Cell* cell = displayCell(displayRow, field.Index());
    // An empty Cell marks a blob the packet left out; a Cell holding a null value is not left out.
    return cell != nullptr && !*cell;
}

wire::SharedBytes TClientDataSet::BlobAtDisplayRow(int displayRow, const TField& field) {
    const wire::Cell* cell = displayCell(displayRow, field.Index());
    if (cell == nullptr) return {};
    if (!*cell) {
        // Without FetchOnDemand, a left-out blob is an error rather than an empty result.
        if (!FetchOnDemand) throw rtl::EDBClient("Blob has not been fetched");
        // Only a row of the table can have been left out; a new row holds what was written.
        fetchLeftOut(tableRowOf(displayRow));
        // The cell is looked up again after the fetch; a blob that is still left out gives empty
        // bytes.
        cell = displayCell(displayRow, field.Index());
        if (cell == nullptr || !*cell) return {};
    }
    const wire::Value& value = (*cell)->unwrapped();
    // A value that is not bytes reads as empty bytes.
    return value.kind() == wire::ValueKind::Bytes ? value.asBytes() : wire::SharedBytes{};
}

void TClientDataSet::FetchBlobs() {
    checkActive();
    fetchLeftOut();
}

TField* TClientDataSet::FindField(const std::string& name) const {
    for (TField* f : fields_) {
        // Names are matched regardless of case, and the first field that matches is returned.
        if (rtl::SameText(f->FieldName(), name)) return f;
    }
    return nullptr;
}

TField& TClientDataSet::FieldByName(const std::string& name) const {
    if (TField* f = FindField(name)) return *f;
    // error throws on every path, so no return is needed after it.
    error(rtl::Format("Field '%s' not found", {name}));
}

// ---- navigation ----

int TClientDataSet::RecNo() const {
    if (!Active()) return 0;
    // -1 while a new row is unposted; otherwise the position counts from 1, and it is 0 when the
    // dataset is closed.
    if (state_ == TDataSetState::dsInsert) return -1;
    return table_->current() + 1;
}

void TClientDataSet::moveTo(int position) {
    const int count = table_->rowCount();
    if (count == 0) return;
    // The position is clamped to the existing rows. An empty table leaves the current row and
    // observers untouched.
    table_->setCurrent(std::clamp(position, 0, count - 1));
    const int row = table_->current();
    notify([row](DataSourceObserver& o) { o.ActiveRowChanged(row); });
}

void TClientDataSet::SetRecNo(int recNo) {
    settle();
    bof_ = eof_ = false;
    moveTo(recNo - 1);
}

void TClientDataSet::First() {
    settle();
    moveTo(0);
    // bof_ is set after the move, and eof_ is set only for an empty table.
    bof_ = true;
    eof_ = table_->rowCount() == 0;
}

void TClientDataSet::Last() {
    settle();
    moveTo(table_->rowCount() - 1);
    eof_ = true;
    bof_ = table_->rowCount() == 0;
}

void TClientDataSet::Next() {
    MoveBy(1);
}

void TClientDataSet::Prior() {
    MoveBy(-1);
}

int TClientDataSet::MoveBy(int distance) {
    settle();
    const int count = table_->rowCount();
    if (count == 0) {
        bof_ = eof_ = true;
        return 0;
    }
    const int from = table_->current();
    // Computed in long long so that a distance near the int limits cannot overflow. Example: 10
    // rows, current row 8, MoveBy(5) gives wanted 13, so eof_ is set, the move goes to row 9 and
    // the call returns 1.
    const long long wanted = static_cast<long long>(from) + distance;
    bof_ = wanted < 0;
    eof_ = wanted > count - 1;
    const int to = static_cast<int>(std::clamp<long long>(wanted, 0, count - 1));
    moveTo(to);
    return to - from;
}

int TClientDataSet::DisplayRowCount() const {
    if (!Active()) return 0;
    // The unposted new row counts as one more display row.
    return table_->rowCount() + (state_ == TDataSetState::dsInsert ? 1 : 0);
}

int TClientDataSet::ActiveDisplayRow() const {
    if (!Active()) return -1;
    if (state_ == TDataSetState::dsInsert) return insertRow_;
    return table_->current();
}

void TClientDataSet::MoveToDisplayRow(int displayRow) {
    checkActive();
    const bool inserting = state_ == TDataSetState::dsInsert;
    if (inserting && displayRow == insertRow_) return;
    // Saved before settle, which resets insertRow_ to -1.
    const int newRow = insertRow_;
    // Posting keeps the new row where it was shown; cancelling takes it out from under the
    // rows after it.
    const bool cancelsNewRow = inserting && !modified_;
    settle();
    bof_ = eof_ = false;
    // With an unposted, unchanged row at 2 and display row 4 chosen, cancelling moves to table row
    // 3.
    moveTo(cancelsNewRow && displayRow > newRow ? displayRow - 1 : displayRow);
}

}  // namespace midas
