#pragma once
// LocalTable: the client's copy of one provider table and the change log of its local edits.
//
// Rows come from a data packet and keep its cells by reference: a blob is a slice of the
// packet's own bytes, so a table of many large pictures is held once, however many rows,
// change-log entries and field readers refer to it. Nothing here copies blob contents.
//
// Each row has its values as the server last delivered them (the base) and as local changes
// left them (the current values, which the view shows). The change log holds one entry per
// changed row, with an id that the delta carries and the server's error packet refers to:
//   - a row keeps its one entry as it changes again: an inserted row modified stays an insert
//     with the new values; a modified row deleted becomes a delete of its base values;
//   - deleting a row that was inserted locally drops its insert: the server never knew it;
//   - a deleted row leaves the view at once and stays in the log until it is accepted or the
//     table is discarded.
// The delta lists the entries in the order they were made.
//
// Reconcile takes the server's error packet. The handler is called once per rejected change,
// in the packet's order. Skip leaves that change in the log, its row as the local change left
// it (a deleted row stays hidden). Abort stops at once and leaves the whole log as it was: a
// server that suggests abort has committed none of the update. When the packet has been
// worked through to its end, every change it did not reject leaves the log.
//
// A cell without a value (std::nullopt) is a blob that the packet left out; it counts as
// holding a value (servers leave out only blobs that have contents) until a row answer is
// merged in. Rows inserted locally never have such cells.
//
// Positions are 0-based indexes into the rows the view shows. The cursor is one such position,
// -1 while the view is empty.
//
// Failures: a packet whose shape does not fit (rows of the wrong width, a non-blob cell left
// out) and misuse (a position outside the view) raise rtl::EDBClient; nothing has changed
// then. Threading: one thread at a time; nothing is synchronised.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wire/packet.h"

namespace midas {

enum class RowStatus { Unmodified, Inserted, Modified };

// One change the server rejected, as the reconcile handler sees it.
struct ReconcileError {
    wire::ChangeKind kind = wire::ChangeKind::Insert;
    std::string message;
    std::string context;
    std::int32_t errorCode = 0;
    wire::ReconcileResponse suggested = wire::ReconcileResponse::Skip;
    int position = -1;  // the row's place in the view; -1 for a deleted row
};

enum class ReconcileAction { Skip, Abort };
using ReconcileHandler = std::function<ReconcileAction(const ReconcileError&)>;

class LocalTable {
  public:
    // Takes the metadata, optional parameters, read-only mark and rows of `packet`. The first
    // row, if any, becomes current.
    explicit LocalTable(wire::BlockDataPacket packet);
    explicit LocalTable(wire::DataPacket packet);
    ~LocalTable();
    LocalTable(const LocalTable&) = delete;
    LocalTable& operator=(const LocalTable&) = delete;

    const std::vector<wire::FieldDef>& fields() const { return fields_; }
    bool readOnly() const { return readOnly_; }
    // The optional parameter `name` as a boolean; false when it is missing or not a boolean.
    bool flag(std::string_view name) const;

    int rowCount() const { return static_cast<int>(view_.size()); }
    // The current values of the row at `position`; valid until the next change of the table.
    std::span<const wire::Cell> row(int position) const;
    RowStatus status(int position) const;

    int current() const { return current_; }
    void setCurrent(int position);

    // Logs each change; the changed (or inserted) row becomes current, after a delete the row
    // that took its place (or the new last row).
    void insertRow(int position, wire::Row values);
    void modifyRow(int position, wire::Row values);
    void deleteRow(int position);

    // The rows of a further packet, after the last row. The cursor stays.
    void appendRows(wire::CellBlock rows);
    // Drops every row and loads `rows` in their place; only with an empty change log.
    void replaceRows(wire::CellBlock rows);

    int changeCount() const { return static_cast<int>(log_.size()); }
    wire::DeltaPacket delta() const;
    // Every change becomes part of the base: the server has applied them all.
    void acceptChanges();
    // Returns false when the handler aborted.
    bool reconcile(const wire::ErrorPacket& errors, const ReconcileHandler& handler);

    // Whether the row at `position` has blobs that its packet left out.
    bool hasLeftOutCells(int position) const;
    // Names the row at `position` by its key fields (every non-blob field when the metadata
    // marks none), with the values the server knows it by.
    wire::RowRequestPacket rowRequest(int position) const;
    // Fills the left-out cells of the row at `position` from `answer`, a packet holding that
    // one row; fields are matched by name, letter case ignored.
    void mergeRowAnswer(int position, const wire::BlockDataPacket& answer);

  private:
    struct Record;
    struct Entry {
        std::uint32_t id;
        wire::ChangeKind kind;
        Record* record;
    };

    void checkPosition(int position) const;
    void checkRow(std::span<const wire::Cell> row, bool fromPacket) const;
    void checkRows(const wire::CellBlock& rows) const;
    std::span<const wire::Cell> current(const Record& record) const;
    std::span<const wire::Cell> original(const Record& record) const;
    std::vector<Entry>::iterator entryOf(const Record& record);
    void acceptEntry(const Entry& entry);
    // Empties a record that has left both the view and the log.
    void release(Record& record);

    std::vector<wire::FieldDef> fields_;
    std::vector<std::pair<std::string, wire::Value>> params_;
    bool readOnly_ = false;

    // Records are made in blocks, which only the table frees: a packet's rows in one, an
    // inserted row in one of its own. The view and the log point into them; a record that
    // has left both keeps its place, without its cells, until the rows are replaced. A
    // packet's cells stay in their block too, where its records refer to them.
    std::vector<std::unique_ptr<Record[]>> blocks_;
    std::vector<std::vector<wire::Cell>> cellBlocks_;
    std::vector<Record*> view_;
    std::vector<Entry> log_;
    std::uint32_t nextId_ = 1;
    int current_ = -1;
};

}  // namespace midas
