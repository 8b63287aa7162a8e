/*
 * Keeps a provider table's rows as records that point at cells in a packet's block, and holds a
 * record's local values in a row of its own until the server accepts them. insertRow, modifyRow
 * and deleteRow give each changed record one log entry and keep that entry as the record changes
 * again. delta turns the log into the server's form, and acceptChanges or reconcile fold the
 * accepted entries into the base. Records and cell blocks live until replaceRows, so the raw
 * pointers in the view and the log stay valid as rows come and go. A row whose blobs were left out
 * is named by rowRequest and filled in by mergeRowAnswer.
 */
#include "platform/midas/local_table.h"

#include <algorithm>
#include <iterator>

#include "platform/rtl/classes.h"
#include "platform/rtl/exceptions.h"

namespace midas {

struct LocalTable::Record {
    // The row as the server has it: its cells in a packet's block, or in `kept` once the
    // server accepted a change of it; null for a row made here that the server does not have.
    wire::Cell* server = nullptr;
    // Owns an accepted row, and `server` then points into it; the packet block's cells that it
    // replaced are left as they were.
    std::unique_ptr<wire::Row> kept;
    // The row as local changes left it, while it differs from the server's. Most rows never
    // change, and a copy of each would double the table's bookkeeping.
    std::unique_ptr<wire::Row> edits;
    std::uint32_t changeId = 0;  // 0: no entry in the log
    bool inserted = false;       // made here; the server has no version of it
};

namespace {

[[noreturn]] void engineError(const std::string& message) {
    throw rtl::EDBClient(message);
}

[[noreturn]] void widthError(std::size_t values, std::size_t fields) {
    engineError(rtl::Format("A row of %d values does not fit a table of %d fields",
                            {std::to_string(values), std::to_string(fields)}));
}

// The packet with its rows moved into one block.
wire::BlockDataPacket blocked(wire::DataPacket packet) {
    const std::size_t width = packet.fields.size();
    wire::BlockDataPacket out{std::move(packet.fields),
                              std::move(packet.params),
                              packet.readOnly,
                              {width, packet.rows.size(), {}}};
    out.rows.cells.reserve(width * packet.rows.size());
    // Rows are laid end to end: with 3 fields, row 1 starts at cell 3 and 2 rows fill 6 cells. A
    // row of another width fails before the block is used.
    for (wire::Row& row : packet.rows) {
        if (row.size() != width) widthError(row.size(), width);
        std::move(row.begin(), row.end(), std::back_inserter(out.rows.cells));
    }
    return out;
}

}  // namespace

LocalTable::LocalTable(wire::BlockDataPacket packet)
    : fields_(std::move(packet.fields)),
      params_(std::move(packet.params)),
      readOnly_(packet.readOnly) {
    // fields_ is already set here, so the rows are checked against this packet's metadata; a
    // packet with no rows leaves the cursor at -1.
    appendRows(std::move(packet.rows));
}

LocalTable::LocalTable(wire::DataPacket packet) : LocalTable(blocked(std::move(packet))) {}

LocalTable::~LocalTable() = default;

bool LocalTable::flag(std::string_view name) const {
    // Names are compared ignoring case and the first match decides, so a later parameter with the
    // same name is never read.
    for (const auto& [paramName, value] : params_) {
        if (!rtl::SameText(paramName, std::string(name))) continue;
        const wire::Value& v = value.unwrapped();
        return v.kind() == wire::ValueKind::Boolean && v.asBoolean();
    }
    return false;
}

void LocalTable::checkPosition(int position) const {
    if (position < 0 || position >= rowCount()) {
        engineError(rtl::Format("Row %d is outside the table of %d rows",
                                {std::to_string(position), std::to_string(rowCount())}));
    }
}

void LocalTable::checkRow(std::span<const wire::Cell> row, bool fromPacket) const {
    if (row.size() != fields_.size()) widthError(row.size(), fields_.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (row[i] || wire::isBlobKind(fields_[i].kind)) continue;
        // Only a packet may leave a cell out, and only a blob: anything else has no way back.
        engineError(fromPacket ? rtl::Format("The data packet leaves out the value of field '%s'",
                                             {fields_[i].name})
                               : rtl::Format("Field '%s' has no value", {fields_[i].name}));
    }
}

void LocalTable::checkRows(const wire::CellBlock& rows) const {
    // An empty block passes whatever its width.
    if (rows.rows == 0) return;
    if (rows.width != fields_.size()) widthError(rows.width, fields_.size());
    // Example: 2 rows of width 3 need exactly 6 cells.
    if (rows.cells.size() != rows.rows * rows.width) {
        engineError("The data packet's rows do not fill their block");
    }
    for (std::size_t r = 0; r < rows.rows; ++r) {
        checkRow({rows.cells.data() + r * rows.width, rows.width}, true);
    }
}

std::span<const wire::Cell> LocalTable::current(const Record& record) const {
    if (record.edits) return *record.edits;
    // A released record has neither edits nor server cells and gives an empty span.
    return {record.server, record.server ? fields_.size() : 0};
}

std::span<const wire::Cell> LocalTable::original(const Record& record) const {
    // A row made here has no base, so its original is its current values.
    if (record.server == nullptr) return current(record);
    return {record.server, fields_.size()};
}

std::span<const wire::Cell> LocalTable::row(int position) const {
    checkPosition(position);
    return current(*view_[static_cast<std::size_t>(position)]);
}

RowStatus LocalTable::status(int position) const {
    checkPosition(position);
    const Record& r = *view_[static_cast<std::size_t>(position)];
    // Deleted rows have left the view, so no Deleted status can be asked for here.
    if (r.changeId == 0) return RowStatus::Unmodified;
    return r.inserted ? RowStatus::Inserted : RowStatus::Modified;
}

void LocalTable::setCurrent(int position) {
    checkPosition(position);
    current_ = position;
}

// A linear search. Only deleteRow calls it, and only for a record whose changeId is nonzero.
std::vector<LocalTable::Entry>::iterator LocalTable::entryOf(const Record& record) {
    return std::find_if(log_.begin(), log_.end(),
                        [&](const Entry& e) { return e.id == record.changeId; });
}

void LocalTable::insertRow(int position, wire::Row values) {
    // position == rowCount appends; any other position outside the view goes to checkPosition only
    // to raise its error. Example: with 3 rows, 3 is accepted and 4 fails.
    if (position < 0 || position > rowCount()) checkPosition(position);
    checkRow(values, false);
    // The record has no server cells, so original() falls back to its values and delta sends only
    // those.
    blocks_.push_back(std::make_unique<Record[]>(1));
    Record* record = blocks_.back().get();
    record->edits = std::make_unique<wire::Row>(std::move(values));
    record->inserted = true;
    record->changeId = nextId_++;
    log_.push_back({record->changeId, wire::ChangeKind::Insert, record});
    view_.insert(view_.begin() + position, record);
    current_ = position;
}

void LocalTable::modifyRow(int position, wire::Row values) {
    checkPosition(position);
    checkRow(values, false);
    Record& record = *view_[static_cast<std::size_t>(position)];
    // A left-out blob that was not written keeps its place holder: it still holds what the
    // server has, and a later row answer fills it in.
    if (record.edits) {
        *record.edits = std::move(values);
    } else {
        record.edits = std::make_unique<wire::Row>(std::move(values));
    }
    // Only a row's first change logs it; an inserted or already modified row keeps its entry and
    // kind, and delta reads the new values.
    if (record.changeId == 0) {
        record.changeId = nextId_++;
        log_.push_back({record.changeId, wire::ChangeKind::Modify, &record});
    }
    current_ = position;
}

void LocalTable::deleteRow(int position) {
    checkPosition(position);
    Record* record = view_[static_cast<std::size_t>(position)];
    view_.erase(view_.begin() + position);
    if (record->changeId == 0) {
        record->changeId = nextId_++;
        log_.push_back({record->changeId, wire::ChangeKind::Delete, record});
    } else {
        auto entry = entryOf(*record);
        // The server never had this row, so its insert is dropped and the delta does not mention
        // it.
        if (entry->kind == wire::ChangeKind::Insert) {
            log_.erase(entry);
            release(*record);
        } else {
            // A logged modify becomes a delete; delta then sends the base values as the original.
            entry->kind = wire::ChangeKind::Delete;
        }
    }
    // Example: deleting row 2 of 3 leaves 2 rows and a cursor of 1; deleting the only row gives
    // -1.
    current_ = std::min(position, rowCount() - 1);
}

void LocalTable::appendRows(wire::CellBlock rows) {
    checkRows(rows);
    if (rows.rows == 0) return;
    // Moving a vector keeps its storage, so the cell pointers taken below stay valid as
    // cellBlocks_ grows.
    cellBlocks_.push_back(std::move(rows.cells));
    wire::Cell* cells = cellBlocks_.back().data();
    blocks_.push_back(std::make_unique<Record[]>(rows.rows));
    Record* records = blocks_.back().get();
    view_.reserve(view_.size() + rows.rows);
    for (std::size_t i = 0; i < rows.rows; ++i) {
        records[i].server = cells + i * rows.width;
        view_.push_back(&records[i]);
    }
    // Only an empty table's cursor moves; otherwise it stays where it was.
    if (current_ < 0) current_ = 0;
}

void LocalTable::replaceRows(wire::CellBlock rows) {
    if (!log_.empty()) engineError("The table has changes that were not applied");
    // Checked before anything is cleared, so a bad block leaves the table as it was.
    checkRows(rows);
    view_.clear();
    blocks_.clear();
    cellBlocks_.clear();
    current_ = -1;
    appendRows(std::move(rows));
}

wire::DeltaPacket LocalTable::delta() const {
    wire::DeltaPacket delta;
    delta.fields = fields_;
    delta.changes.reserve(log_.size());
    for (const Entry& e : log_) {
        wire::DeltaChange change;
        change.id = e.id;
        change.kind = e.kind;
        // An insert carries only current values, a delete only original ones, a modify both.
        if (e.kind != wire::ChangeKind::Insert) {
            const auto was = original(*e.record);
            change.original.emplace(was.begin(), was.end());
        }
        if (e.kind != wire::ChangeKind::Delete) {
            const auto now = current(*e.record);
            change.current.emplace(now.begin(), now.end());
        }
        delta.changes.push_back(std::move(change));
    }
    return delta;
}

void LocalTable::release(Record& record) {
    // Cells in a packet's block stay there, emptied: they may hold a picture of their own.
    if (record.server && !record.kept) {
        for (wire::Cell& cell : std::span(record.server, fields_.size())) cell.reset();
    }
    // The record stays in its block; cells of an accepted row go with kept's reset.
    record.server = nullptr;
    record.kept.reset();
    record.edits.reset();
    record.changeId = 0;
}

void LocalTable::acceptEntry(const Entry& entry) {
    Record& record = *entry.record;
    // A deleted record is referred to by its entry alone and goes with it.
    if (entry.kind == wire::ChangeKind::Delete) {
        release(record);
        return;
    }
    // What was changed here is what the server has now.
    if (record.edits) {
        // The packet block's old cells stay untouched, and later edits start from this row.
        record.kept = std::move(record.edits);
        record.server = record.kept->data();
    }
    record.inserted = false;
    record.changeId = 0;
}

void LocalTable::acceptChanges() {
    for (const Entry& e : log_) acceptEntry(e);
    log_.clear();
}

bool LocalTable::reconcile(const wire::ErrorPacket& errors, const ReconcileHandler& handler) {
    std::vector<std::uint32_t> rejected;
    for (const wire::ErrorEntry& error : errors.errors) {
        const auto entry = std::find_if(log_.begin(), log_.end(),
                                        [&](const Entry& e) { return e.id == error.changeId; });
        // An id we never sent cannot refer to anything of ours.
        if (entry == log_.end()) continue;
        ReconcileError info;
        info.kind = entry->kind;
        info.message = error.message;
        info.context = error.context;
        info.errorCode = error.errorCode;
        info.suggested = error.response;
        // A deleted row is not in the view and gets -1.
        const auto inView = std::find(view_.begin(), view_.end(), entry->record);
        info.position = inView == view_.end() ? -1 : static_cast<int>(inView - view_.begin());
        // This return comes before the log is touched, so an abort accepts nothing, not even
        // changes the packet did not reject.
        if (handler(info) == ReconcileAction::Abort) return false;
        rejected.push_back(error.changeId);
    }
    // Entries not rejected join the base and leave the log. Rejected ones stay, in their order.
    std::erase_if(log_, [&](const Entry& e) {
        if (std::find(rejected.begin(), rejected.end(), e.id) != rejected.end()) return false;
        acceptEntry(e);
        return true;
    });
    return true;
}

bool LocalTable::hasLeftOutCells(int position) const {
    const std::span<const wire::Cell> r = row(position);
    return std::any_of(r.begin(), r.end(), [](const wire::Cell& c) { return !c.has_value(); });
}

wire::RowRequestPacket LocalTable::rowRequest(int position) const {
    checkPosition(position);
    // The server knows the row by what it last delivered, not by local edits of its key.
    const std::span<const wire::Cell> known = original(*view_[static_cast<std::size_t>(position)]);
    const bool anyKey =
        std::any_of(fields_.begin(), fields_.end(), [](const wire::FieldDef& f) { return f.key; });
    wire::RowRequestPacket request;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        // Example: with fields id (key), name and a blob, only id is sent; with no key marked, id
        // and name.
        const bool names = anyKey ? fields_[i].key : !wire::isBlobKind(fields_[i].kind);
        if (!names) continue;
        request.keyFields.push_back(fields_[i]);
        // A field is sent here only if it is a key or not a blob, so a value is missing only when
        // a blob marked as key was left out; it is sent as Null.
        request.keyValues.push_back(known[i].value_or(wire::Value::null()));
    }
    return request;
}

void LocalTable::mergeRowAnswer(int position, const wire::BlockDataPacket& answer) {
    checkPosition(position);
    // Anything but exactly one full row, an empty answer included, is reported as a lost or
    // changed record.
    if (answer.rows.rows != 1 || answer.rows.cells.size() != answer.rows.width) {
        engineError("Record not found or changed by another user");
    }
    const std::span<const wire::Cell> source = answer.rows.cells;
    Record& record = *view_[static_cast<std::size_t>(position)];
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        std::optional<std::size_t> from;
        // Without a field list, cells match by position, and only when the answer is as wide as
        // the table.
        if (answer.fields.empty()) {
            if (source.size() == fields_.size()) from = i;
        } else {
            for (std::size_t j = 0; j < answer.fields.size() && j < source.size(); ++j) {
                // There is no break, so with a repeated name the last match wins.
                if (rtl::SameText(answer.fields[j].name, fields_[i].name)) from = j;
            }
        }
        // A field missing from the answer, or left out there too, stays left out.
        if (!from || !source[*from]) continue;
        // Only cells without a value are filled, in both the base and the local values. Edited
        // values are never overwritten, and the delta's original and current get the same blob.
        if (record.server && !record.server[i]) record.server[i] = source[*from];
        if (record.edits && !(*record.edits)[i]) (*record.edits)[i] = source[*from];
    }
}

}  // namespace midas
