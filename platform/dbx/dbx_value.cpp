/*
 * Holds one parameter value: a wire value, a stream or a table reader, with an ownership flag for
 * the latter two. Every setter goes through assign, which first releases any held stream or reader
 * and marks the value assigned. Clear instead returns the value to unassigned null. ToWire
 * produces what is sent, reading a stream or reader at that moment. The getters check the stored
 * kind and turn a null into a default.
 */
#include "platform/dbx/dbx_value.h"

#include <utility>

#include "platform/dbx/dbx_errors.h"

namespace dbx {

namespace {

[[noreturn]] void wrongKind(const wire::Value& v, const char* wanted) {
    throw TDBXError(InvalidParameter, std::string("A value of kind ") + wire::toString(v.kind()) +
                                          " cannot be read as " + wanted);
}

}  // namespace

TDBXWritableValue::~TDBXWritableValue() {
    release();
}

void TDBXWritableValue::release() {
    // Emptied before the delete: a destructor that throws must not leave a pointer behind.
    rtl::TStream* const stream = std::exchange(stream_, nullptr);
    TDBXReader* const reader = std::exchange(reader_, nullptr);
    // One flag covers whichever of stream or reader is held. assign runs before either is stored,
    // so at most one is set at a time.
    if (std::exchange(ownsSource_, false)) {
        delete stream;
        delete reader;
    }
}

void TDBXWritableValue::assign(wire::Value value) {
    release();
    value_ = std::move(value);
    assigned_ = true;
}

bool TDBXWritableValue::IsNull() const {
    // A held stream or reader counts as non-null even though value_ beside it is null.
    return stream_ == nullptr && reader_ == nullptr && value_.isNull();
}

void TDBXWritableValue::SetNull() {
    assign(wire::Value::null());
}
void TDBXWritableValue::SetWideString(std::u16string text) {
    // Let go of a previous large text before the new one is in.
    Clear();
    assign(wire::Value::adoptText(std::move(text)));
}

void TDBXWritableValue::SetInt32(std::int32_t v) {
    assign(wire::Value::int32(v));
}
void TDBXWritableValue::SetInt64(std::int64_t v) {
    assign(wire::Value::int64(v));
}
void TDBXWritableValue::SetBoolean(bool v) {
    assign(wire::Value::boolean(v));
}
void TDBXWritableValue::SetDouble(double v) {
    assign(wire::Value::real(v));
}
void TDBXWritableValue::SetBytes(wire::SharedBytes b) {
    assign(wire::Value::bytes(std::move(b)));
}
void TDBXWritableValue::SetJSONValue(std::string json) {
    assign(wire::Value::json(std::move(json)));
}
void TDBXWritableValue::SetDBXReader(TDBXReader* reader, bool instanceOwner) {
    // The null is assigned first because its release would otherwise drop the reader stored next.
    // The value still counts as assigned.
    assign(wire::Value::null());
    reader_ = reader;
    // A null reader never takes ownership, so nothing is deleted later.
    ownsSource_ = reader != nullptr && instanceOwner;
}
void TDBXWritableValue::SetAsVariant(const wire::Value& v) {
    assign(wire::Value::variant(v));
}

void TDBXWritableValue::SetStream(rtl::TStream* stream, bool instanceOwner) {
    assign(wire::Value::null());
    stream_ = stream;
    ownsSource_ = stream != nullptr && instanceOwner;
}

void TDBXWritableValue::Clear() {
    release();
    value_ = wire::Value::null();
    // Unlike SetNull, this leaves the value unassigned, so ExecuteUpdate rejects it as an input
    // until it is set again.
    assigned_ = false;
}

wire::Value TDBXWritableValue::ToWire() const {
    if (stream_ != nullptr) {
        // Read only now, at execution: the caller may have filled the stream after setting it.
        return wire::Value::bytes(wire::SharedBytes::adopt(stream_->ReadRemaining()));
    }
    if (reader_ != nullptr) return wire::Value::table(reader_->ReadTable());
    return value_;
}

void TDBXWritableValue::AssignFromWire(wire::Value value) {
    // Goes through assign, so an owned stream or reader held here is deleted.
    assign(std::move(value));
}

std::u16string TDBXWritableValue::GetWideString() const {
    return GetWideStringValue().asText();
}

wire::Value TDBXWritableValue::GetWideStringValue() const {
    const wire::Value& v = value_.unwrapped();
    // A null reads as empty text; the other getters likewise give 0, false, empty bytes or the
    // text "null".
    if (v.isNull()) return wire::Value::text(u"");
    if (v.kind() != wire::ValueKind::Text) wrongKind(v, "text");
    return v;
}

std::int32_t TDBXWritableValue::GetInt32() const {
    const wire::Value& v = value_.unwrapped();
    if (v.isNull()) return 0;
    if (v.kind() != wire::ValueKind::Int32) wrongKind(v, "a 32-bit integer");
    return v.asInt32();
}

std::int64_t TDBXWritableValue::GetInt64() const {
    const wire::Value& v = value_.unwrapped();
    if (v.isNull()) return 0;
    // Both integer kinds are accepted here, while GetInt32 takes only Int32.
    if (v.kind() != wire::ValueKind::Int32 && v.kind() != wire::ValueKind::Int64) {
        wrongKind(v, "an integer");
    }
    return v.asInt64();
}

bool TDBXWritableValue::GetBoolean() const {
    const wire::Value& v = value_.unwrapped();
    if (v.isNull()) return false;
    if (v.kind() != wire::ValueKind::Boolean) wrongKind(v, "a boolean");
    return v.asBoolean();
}

wire::SharedBytes TDBXWritableValue::GetBytes() const {
    const wire::Value& v = value_.unwrapped();
    if (v.isNull()) return {};
    if (v.kind() != wire::ValueKind::Bytes) wrongKind(v, "bytes");
    return v.asBytes();
}

std::string TDBXWritableValue::GetJSONValue() const {
    const wire::Value& v = value_.unwrapped();
    if (v.isNull()) return "null";
    if (v.kind() != wire::ValueKind::Json) wrongKind(v, "JSON");
    return v.asJson();
}

wire::Value TDBXWritableValue::GetAsVariant() const {
    return value_.unwrapped();
}

}  // namespace dbx
