/*
 * Builds the small packets the provider tests send (rows of an integer key and a picture cell,
 * wrapped into insert or delete changes) and reads data packets back as "key=picture" strings.
 * ProviderClient connects once in its constructor and prepares the three provider methods, keeping
 * each handle by method name. Every later call executes one of those handles, with arguments in
 * the methods' declared parameter order. getRecords and applyUpdates unwrap the reply through ok()
 * and decode the packets it carries, while call and rowRequest hand back the raw reply so tests
 * can inspect failures.
 */
#include "tests/server/provider_client.h"

namespace tovimar::test {

using wire::ChangeKind;
using wire::DataPacket;
using wire::DeltaChange;
using wire::FieldKind;
using wire::Value;

wire::Cell picture(std::string_view bytes) {
    return Value::bytes(wire::SharedBytes::copyOf(bytes));
}

wire::Row row(int key, wire::Cell picture) {
    return {Value::int32(key), std::move(picture)};
}

// An insert carries only the new row, after an empty old-row slot; deleted() below fills the
// old-row slot instead and leaves the new one empty.
DeltaChange inserted(std::uint32_t id, int key, wire::Cell content) {
    return {id, ChangeKind::Insert, std::nullopt, row(key, std::move(content))};
}

DeltaChange deleted(std::uint32_t id, int key, wire::Cell content) {
    return {id, ChangeKind::Delete, row(key, std::move(content)), std::nullopt};
}

wire::DeltaPacket deltaOf(std::vector<DeltaChange> changes,
                          std::pair<std::string, std::string> names) {
    wire::DeltaPacket d;
    d.fields = {{names.first, FieldKind::Integer, true, false, true, 0},
                {names.second, FieldKind::Blob, false, false, false, 0}};
    d.changes = std::move(changes);
    return d;
}

// Reads column 0 as the key and column 1 as the picture, so it fits only packets whose fields are
// in that order.
std::vector<std::string> shown(const DataPacket& packet) {
    std::vector<std::string> out;
    for (const wire::Row& r : packet.rows) {
        const wire::Cell& p = r.at(1);
        const std::string content = !p            ? "?"
                                    : p->isNull() ? "NULL"
                                                  : std::string(p->asBytes().view());
        out.push_back(std::to_string(r.at(0)->asInt32()) + "=" + content);
    }
    return out;
}

ProviderClient::ProviderClient(std::uint16_t port) : client_(port) {
    ok(client_.connect());
    for (const char* method : {"AS_GetRecords", "AS_ApplyUpdates", "AS_RowRequest"}) {
        handles_[method] =
            ok(client_.prepare(std::string("TServerMethods1.") + method)).serverHandle;
    }
}

wire::ReplyOr<wire::ExecuteReply> ProviderClient::call(const std::string& method,
                                                       std::vector<Value> values) {
    return client_.execute(handles_.at(method), std::move(values));
}

ProviderClient::Records ProviderClient::getRecords(std::int32_t count, std::int32_t options,
                                                   Value params, Value ownerData) {
    // Arguments follow the declared order: provider name, Count, RecsOut starting at 0, Options,
    // an empty command text, Params, OwnerData and a null return slot. RecsOut is read back from
    // index 2 and the data packet from the return value at index 7.
    wire::ExecuteReply reply =
        ok(call("AS_GetRecords", {Value::textUtf8("DataSetProvider1"), Value::int32(count),
                                  Value::int32(0), Value::int32(options), Value::textUtf8(""),
                                  std::move(params), std::move(ownerData), Value::null()}));
    DataPacket packet = wire::decodeDataPacket(reply.values.at(7).unwrapped().asBytes());
    const std::int32_t recsOut = reply.values.at(2).asInt32();
    return {std::move(packet), recsOut, std::move(reply)};
}

ProviderClient::Applied ProviderClient::applyUpdates(const wire::DeltaPacket& delta,
                                                     std::int32_t maxErrors) {
    const wire::ExecuteReply reply =
        ok(call("AS_ApplyUpdates",
                {Value::textUtf8("DataSetProvider1"), Value::bytes(wire::encodePacket(delta)),
                 Value::int32(maxErrors), Value::int32(0), Value::empty(), Value::null()}));
    // ErrorCount comes back at index 3; errors stays empty when the result at index 5 is Null,
    // which the tests expect when nothing was rejected.
    Applied applied{reply.values.at(3).asInt32(), std::nullopt};
    const Value& result = reply.values.at(5).unwrapped();
    if (!result.isNull()) applied.errors = wire::decodeErrorPacket(result.asBytes());
    return applied;
}

wire::ReplyOr<wire::ExecuteReply> ProviderClient::rowRequest(int key, const std::string& keyName) {
    // The row packet holds only the key field and its value. The raw reply is returned so that
    // tests can check either the packet or a refusal.
    const wire::RowRequestPacket request{{{keyName, FieldKind::Integer, true, false, true, 0}},
                                         {Value::int32(key)}};
    return call("AS_RowRequest",
                {Value::textUtf8("DataSetProvider1"), Value::bytes(wire::encodePacket(request)),
                 Value::int32(2), Value::empty(), Value::null()});
}

}  // namespace tovimar::test
