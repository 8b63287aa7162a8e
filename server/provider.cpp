/*
 * Serves the picture table to client datasets through three methods registered on the
 * server-methods class. getRecords reads rows from a fresh snapshot into a data packet. rowRequest
 * writes the one row a row packet names, with its picture. applyUpdates turns a delta packet into
 * storage changes and reports rejections as an error packet. The constructor builds the two field
 * definitions and the packet parameters once, and every method shares them through writeRow. The
 * only state that changes between calls is each connection's read position, which getRecords keeps
 * so that the next call continues after the last key it delivered.
 */
#include "server/provider.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <span>
#include <string_view>

#include "server/log.h"
#include "server/names.h"
#include "server/server_methods.h"

namespace server {

namespace {

using storage::PictureValue;
using storage::RowSummary;
using wire::Value;
using GetRecords = wire::TServerMethods1::AS_GetRecords;
using ApplyUpdates = wire::TServerMethods1::AS_ApplyUpdates;
using RowRequest = wire::TServerMethods1::AS_RowRequest;

// A packet is sized up front for no more rows than this (some tens of MiB), however many the
// database expects: the count it keeps may be far out of date.
constexpr std::size_t kMostRowsSizedFor = 1'000'000;

// Reads the first argument as text and compares it with SameName; a mismatch fails the call and
// quotes the name the client sent.
void checkProviderName(const CallContext& call, const std::vector<Value>& values) {
    // ProviderName comes first in each of the three calls.
    static_assert(GetRecords::ProviderName == 0 && ApplyUpdates::ProviderName == 0 &&
                  RowRequest::ProviderName == 0);
    const std::string name = Value::textUnits(textArgument(call, values, 0)).asTextUtf8();
    if (!SameName(name, DataSetProvider::kName)) {
        throw MethodError("Provider \"" + name + "\" not found");
    }
}

// The bytes of a packet that came as a Variant argument.
const wire::SharedBytes& packetArgument(const CallContext& call, const std::vector<Value>& values,
                                        std::size_t index) {
    // unwrapped() looks through a Variant wrapper, so the check applies to the value inside;
    // anything but bytes fails the call, naming the parameter and describing what came instead.
    const Value& v = values.at(index).unwrapped();
    if (v.kind() != wire::ValueKind::Bytes) {
        throw MethodError(call.method.qualifiedName() + ": parameter " +
                          call.method.params.at(index).name + " must be a packet, not " +
                          wire::describe(v));
    }
    // The reference points into `values`, so it stays valid only while the argument vector does.
    return v.asBytes();
}

// Decodes with `decode`, turning a malformed packet into a failure of the call.
template <typename Decode>
auto decoded(const std::string& what, const wire::SharedBytes& bytes, Decode decode) {
    // Only DecodeError becomes a MethodError, prefixed by `what`, as in "Invalid delta packet: …";
    // any other exception passes through unchanged.
    try {
        return decode(bytes);
    } catch (const wire::DecodeError& e) {
        throw MethodError("Invalid " + what + ": " + e.what());
    }
}

// A linear search with the same case rule as provider names: the first matching field wins, and no
// match gives nullopt.
std::optional<std::size_t> fieldIndex(const std::vector<wire::FieldDef>& fields,
                                      std::string_view name) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (SameName(fields[i].name, name)) return i;
    }
    return std::nullopt;
}

// The key is delivered as a 32-bit integer, so no larger one may be stored: every later read
// of the table would fail on it.
std::optional<std::int64_t> integerOf(const wire::Cell& cell, const std::string& field) {
    // A missing cell and a Null value both give no key, and callers decide what that means:
    // rowRequest fails on it, while changesOf stores it as an unset key.
    if (!cell || cell->unwrapped().isNull()) return std::nullopt;
    const Value& v = cell->unwrapped();
    // Only the two integer kinds pass the check. An Int64 of 3000000000 lies outside the 32-bit
    // range and fails, and so does text or a float.
    const bool integer = v.kind() == wire::ValueKind::Int32 || v.kind() == wire::ValueKind::Int64;
    if (!integer || v.asInt64() < std::numeric_limits<std::int32_t>::min() ||
        v.asInt64() > std::numeric_limits<std::int32_t>::max()) {
        throw MethodError("Field '" + field + "' needs a 32-bit integer, not " + wire::describe(v));
    }
    return v.asInt64();
}

// There are three outcomes. No cell gives leftOut, a Null value gives null, and bytes give the
// picture itself; any other kind fails the call.
PictureValue pictureOf(const wire::Cell& cell, const std::string& field) {
    if (!cell) return PictureValue::leftOut();
    const Value& v = cell->unwrapped();
    if (v.isNull()) return PictureValue::null();
    if (v.kind() != wire::ValueKind::Bytes) {
        throw MethodError("Field '" + field + "' needs bytes, not " + wire::describe(v));
    }
    return PictureValue::of(v.asBytes().view());
}

// Maps the three kinds one to one; the throw after the switch is reached only for a value outside
// the enumerators.
storage::ChangeKind toStorage(wire::ChangeKind kind) {
    switch (kind) {
        case wire::ChangeKind::Insert:
            return storage::ChangeKind::Insert;
        case wire::ChangeKind::Modify:
            return storage::ChangeKind::Modify;
        case wire::ChangeKind::Delete:
            return storage::ChangeKind::Delete;
    }
    throw MethodError("unknown change kind");
}

// For a value outside the enumerators this returns Insert instead of throwing.
wire::ChangeKind toWire(storage::ChangeKind kind) {
    switch (kind) {
        case storage::ChangeKind::Insert:
            return wire::ChangeKind::Insert;
        case storage::ChangeKind::Modify:
            return wire::ChangeKind::Modify;
        case storage::ChangeKind::Delete:
            return wire::ChangeKind::Delete;
    }
    return wire::ChangeKind::Insert;
}

// Only the exact lowercase texts become booleans; "True" or "1" stay text.
Value packetParamValue(const std::string& text) {
    if (text == "true") return Value::boolean(true);
    if (text == "false") return Value::boolean(false);
    return Value::textUtf8(text);
}

}  // namespace

// The key field comes first, and writeRow depends on that order: it writes the key value first and
// names fields_[0] in its range error.
DataSetProvider::DataSetProvider(storage::PictureStore& store, ProviderOptions options)
    : store_(store), options_(std::move(options)) {
    const storage::ColumnNames& columns = store_.columns();
    const wire::FieldKind pictureKind = options_.pictureKind == PictureKind::Graphic
                                            ? wire::FieldKind::Graphic
                                            : wire::FieldKind::Blob;
    fields_ = {{columns.key, wire::FieldKind::Integer, true, false, true, 0},
               {columns.picture, pictureKind, false, false, false, 0}};
    for (const auto& [name, value] : options_.packetParams) {
        params_.emplace_back(name, packetParamValue(value));
    }
}

// Each lambda captures this, which is why the provider must outlive the registry. The spec fixes
// the argument layout that the GetRecords, ApplyUpdates and RowRequest indices refer to.
void DataSetProvider::registerMethods(MethodRegistry& registry) {
    registry.add(
        kServerMethodsClass, wire::TServerMethods1::spec<GetRecords>(),
        [this](CallContext& call, std::vector<Value>& values) { getRecords(call, values); });
    registry.add(
        kServerMethodsClass, wire::TServerMethods1::spec<ApplyUpdates>(),
        [this](CallContext& call, std::vector<Value>& values) { applyUpdates(call, values); });
    registry.add(
        kServerMethodsClass, wire::TServerMethods1::spec<RowRequest>(),
        [this](CallContext& call, std::vector<Value>& values) { rowRequest(call, values); });
}

void DataSetProvider::getRecords(CallContext& call, std::vector<Value>& values) const {
    checkProviderName(call, values);
    const std::int32_t count = int32Argument(call, values, GetRecords::Count);
    const std::int32_t options = int32Argument(call, values, GetRecords::Options);
    if (!textArgument(call, values, GetRecords::CommandText).empty()) {
        throw MethodError(std::string(kName) + " takes no command text");
    }
    auto& positions = call.connection.readPositions;
    // Reset or metadata drops this connection's position, so reading starts at the first key.
    // Otherwise reading resumes after the key stored by the last call that delivered rows, if
    // there was one.
    if (options & (GetRecords::grReset | GetRecords::grMetaData)) positions.erase(kName);
    const auto position = positions.find(kName);
    const std::optional<std::int64_t> after =
        position == positions.end() ? std::nullopt : std::optional(position->second);
    // A negative count means no limit. For example, -1 reads every row after the position, and 5
    // reads at most five.
    const std::optional<std::size_t> limit =
        count < 0 ? std::nullopt : std::optional<std::size_t>(count);

    // The reset call asks for no rows: it costs no read.
    std::unique_ptr<storage::PictureSnapshot> snapshot;
    // With count 0 no snapshot is taken, so the packet carries only metadata, delivered stays 0
    // and the stored position is not updated.
    if (count != 0) snapshot = store_.snapshot();

    // Where pictures may travel, a first pass finds what they come to, so that the packet is
    // sized once; on demand, the rows go straight from the database into the packet, sized
    // for as many as the database expects: growing it would copy it again and again.
    std::size_t expectedRows = 0;
    std::uint64_t pictureBytes = 0;
    // On demand, the expected row count is clamped. An estimate of 5,000,000 sizes the packet for
    // 1,000,000 rows with count -1, and for 200 rows with count 200; a missing estimate sizes it
    // for none.
    if (snapshot && options_.blobs == BlobDelivery::OnDemand) {
        expectedRows = std::min({snapshot->estimatedRows().value_or(0),
                                 limit.value_or(kMostRowsSizedFor), kMostRowsSizedFor});
    }
    // This counting pass walks the same after and limit range as the writing pass below, so the
    // row count and byte total describe the rows that get written.
    if (snapshot && options_.blobs != BlobDelivery::OnDemand) {
        snapshot->rows(after, limit, [&](const RowSummary& r) {
            ++expectedRows;
            pictureBytes += r.pictureSize.value_or(0);
        });
    }
    // Auto decides on each call from the total. Under the default 64 MiB limit, 300 pictures of
    // 100 KiB (about 29 MiB) go inline, while 1,000 of them (about 98 MiB) are left out.
    const bool inlinePictures =
        options_.blobs == BlobDelivery::Inline ||
        (options_.blobs == BlobDelivery::Auto && pictureBytes <= options_.inlineLimit);

    // The packet reserves room for the picture bytes only when they go inline; when pictures are
    // left out it reserves none.
    wire::DataPacketWriter packet(fields_, params_, options_.readOnlyPackets, expectedRows,
                                  inlinePictures ? pictureBytes : 0);
    std::int32_t delivered = 0;
    std::optional<std::int64_t> last;
    if (snapshot) {
        snapshot->rows(after, limit, [&](const RowSummary& r) {
            writeRow(packet, *snapshot, r, inlinePictures);
            ++delivered;
            last = r.key;
        });
    }
    values[GetRecords::Result] = Value::bytes(packet.finish());
    values[GetRecords::RecsOut] = Value::int32(delivered);
    // The position moves only when rows came, and it moves to the last key written. An empty page
    // keeps the old position, so the next call reads after the same key.
    if (last) positions[kName] = *last;
}

void DataSetProvider::applyUpdates(CallContext& call, std::vector<Value>& values) const {
    checkProviderName(call, values);
    // The delta is decoded and converted in full before the store is touched, so a malformed
    // packet or an unknown field fails the call with nothing applied.
    const wire::DeltaPacket delta = decoded(
        "delta packet", packetArgument(call, values, ApplyUpdates::Delta), wire::decodeDeltaPacket);
    const std::int32_t maxErrors = int32Argument(call, values, ApplyUpdates::MaxErrors);
    const std::vector<storage::PictureChange> changes = changesOf(delta);

    // All changes go to the store in one apply call, together with MaxErrors; the debug line
    // records the counts and whether the store committed.
    const storage::ApplyResult result = store_.apply(changes, maxErrors);
    log::debug("client ", call.clientId, " ", kName, " applied ", changes.size(),
               " changes: ", result.rejections.size(), " rejected",
               result.committed ? "" : ", none kept");
    values[ApplyUpdates::ErrorCount] =
        Value::int32(static_cast<std::int32_t>(result.rejections.size()));
    // With no rejection, the result is Null and no error packet is built.
    if (result.rejections.empty()) {
        values[ApplyUpdates::Result] = Value::null();
        return;
    }
    wire::ErrorPacket errors;
    // Each rejection becomes one error entry carrying its change id, kind, message, code and
    // context. A rejection marked aborted answers Abort; every other one answers Skip.
    for (const storage::Rejection& r : result.rejections) {
        errors.errors.push_back(
            {r.changeId, toWire(r.kind), r.refusal.message, r.refusal.errorCode,
             r.aborted ? wire::ReconcileResponse::Abort : wire::ReconcileResponse::Skip,
             r.context});
    }
    values[ApplyUpdates::Result] = Value::bytes(wire::encodePacket(errors));
}

void DataSetProvider::rowRequest(CallContext& call, std::vector<Value>& values) const {
    checkProviderName(call, values);
    const wire::RowRequestPacket request = decoded(
        "row packet", packetArgument(call, values, RowRequest::Row), wire::decodeRowRequestPacket);
    int32Argument(call, values, RowRequest::RequestType);  // every answer holds the whole row

    const std::string& keyName = store_.columns().key;
    // The key is looked up by name among the packet's key fields, so their order does not matter;
    // keyValues is read at the same position.
    const auto at = fieldIndex(request.keyFields, keyName);
    if (!at) throw MethodError("The row packet does not name the field " + keyName);
    const std::optional<std::int64_t> key = integerOf(request.keyValues[*at], keyName);
    if (!key) throw MethodError("The row packet gives no value for " + keyName);

    // A fresh snapshot is taken for the single row. A row deleted since the client read it fails
    // the call, quoting the key column's name and value.
    const std::unique_ptr<storage::PictureSnapshot> snapshot = store_.snapshot();
    const std::optional<RowSummary> row = snapshot->row(*key);
    if (!row) {
        throw MethodError("The record with " + keyName + " = " + std::to_string(*key) +
                          " no longer exists");
    }
    // The packet is sized for one row and its picture. The picture is written inline whatever
    // --blobs says.
    wire::DataPacketWriter packet(fields_, params_, options_.readOnlyPackets, 1,
                                  row->pictureSize.value_or(0));
    writeRow(packet, *snapshot, *row, true);
    values[RowRequest::Result] = Value::bytes(packet.finish());
}

void DataSetProvider::writeRow(wire::DataPacketWriter& packet, storage::PictureSnapshot& snapshot,
                               const RowSummary& row, bool inlinePictures) const {
    // A stored key outside the 32-bit range fails the whole call, not just this row, because the
    // key field cannot hold it.
    if (row.key < std::numeric_limits<std::int32_t>::min() ||
        row.key > std::numeric_limits<std::int32_t>::max()) {
        throw MethodError(fields_[0].name + " " + std::to_string(row.key) +
                          " does not fit the 32-bit integer field it is delivered in");
    }
    packet.value(Value::int32(static_cast<std::int32_t>(row.key)));
    // There are three cases. No size writes Null. Inline delivery or a zero size reads the bytes
    // into space the packet hands out. Otherwise only the size goes to leftOut, so only non-empty
    // pictures are ever left out.
    if (!row.pictureSize) {
        packet.value(Value::null());
    } else if (inlinePictures || *row.pictureSize == 0) {
        // Straight from the database into the packet: the one copy a picture takes here.
        snapshot.readPicture(row, [&](std::size_t size) { return packet.bytes(size); });
    } else {
        packet.leftOut(*row.pictureSize);
    }
}

std::vector<storage::PictureChange> DataSetProvider::changesOf(
    const wire::DeltaPacket& delta) const {
    const storage::ColumnNames& columns = store_.columns();
    std::optional<std::size_t> keyAt;
    std::optional<std::size_t> pictureAt;
    // Every delta field must match the key or the picture column, ignoring case. Any other field
    // fails the whole delta before any change is converted, and a repeated name keeps the later
    // position.
    for (std::size_t i = 0; i < delta.fields.size(); ++i) {
        const std::string& name = delta.fields[i].name;
        if (SameName(name, columns.key)) {
            keyAt = i;
        } else if (SameName(name, columns.picture)) {
            pictureAt = i;
        } else {
            throw MethodError("Field '" + name + "' not found in table " + storage::kPictureTable);
        }
    }
    // The picture column may be absent, and then rows get no picture value; the key column is
    // required.
    if (!keyAt) throw MethodError("The delta packet does not name the field " + columns.key);

    const auto rowOf = [&](const wire::Row& row) {
        storage::PictureRow r;
        r.key = integerOf(row[*keyAt], columns.key);
        if (pictureAt) r.picture = pictureOf(row[*pictureAt], columns.picture);
        return r;
    };
    std::vector<storage::PictureChange> changes;
    changes.reserve(delta.changes.size());
    for (const wire::DeltaChange& c : delta.changes) {
        storage::PictureChange change;
        // Each change keeps its id so that a rejection can name it in the error packet.
        change.id = c.id;
        change.kind = toStorage(c.kind);
        // Original and current rows are converted only when the delta carries them.
        if (c.original) change.original = rowOf(*c.original);
        if (c.current) change.current = rowOf(*c.current);
        changes.push_back(change);
    }
    return changes;
}

}  // namespace server
