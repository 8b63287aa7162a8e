#pragma once
// Value: one typed value as it travels between client and server: a parameter, a result, an
// element of a variant array or a table cell.
//
// Text is kept as its exact UTF-16 code units (little-endian bytes in a SharedBytes), so
// U+0000 and unpaired surrogates survive unchanged and a large text is never re-encoded.
// Values are cheap to copy: large contents are shared, not duplicated.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wire/shared_bytes.h"

namespace wire {

// Pinned: these numbers travel on the wire.
enum class ValueKind : std::uint8_t {
    Null = 0,
    Boolean = 1,
    Int32 = 2,
    Int64 = 3,
    Double = 4,
    Text = 5,
    Bytes = 6,
    Json = 7,
    Table = 8,
    Variant = 9,  // a variant holding one inner value
    Empty = 10,   // an unassigned variant
    Array = 11,   // a variant array
};

const char* toString(ValueKind kind);

class Value;

struct TableColumn {
    std::string name;
    ValueKind kind = ValueKind::Null;
    friend bool operator==(const TableColumn&, const TableColumn&) = default;
};

struct Table {
    std::string name;
    std::vector<TableColumn> columns;
    std::vector<std::vector<Value>> rows;  // each row holds one value per column
};

class Value {
  public:
    Value() = default;  // Null

    static Value null() { return Value(); }
    static Value empty();
    static Value boolean(bool b);
    static Value int32(std::int32_t i);
    static Value int64(std::int64_t i);
    static Value real(double d);
    static Value text(std::u16string_view units);
    // Takes over the string's storage instead of copying it.
    static Value adoptText(std::u16string&& units);
    static Value textUtf8(std::string_view utf8);
    // `units` holds UTF-16LE code units; an odd byte count is the caller's error.
    static Value textUnits(SharedBytes units);
    static Value bytes(SharedBytes b);
    static Value json(std::string jsonText);
    static Value table(Table t);
    static Value variant(Value inner);
    static Value array(std::vector<Value> elements);

    ValueKind kind() const { return kind_; }
    bool isNull() const { return kind_ == ValueKind::Null; }

    // Accessors throw std::logic_error when the kind does not match.
    bool asBoolean() const;
    std::int32_t asInt32() const;
    std::int64_t asInt64() const;  // Int32 widens
    double asDouble() const;
    std::u16string asText() const;         // copies the code units out
    std::string asTextUtf8() const;        // lossy for unpaired surrogates (U+FFFD)
    const SharedBytes& textUnits() const;  // UTF-16LE bytes, shared
    std::size_t textLength() const { return textUnits().size() / 2; }
    const SharedBytes& asBytes() const;
    const std::string& asJson() const;
    const Table& asTable() const;
    const Value& inner() const;  // of a Variant
    const std::vector<Value>& asArray() const;

    // A Variant's inner value, or the value itself when it is no Variant.
    const Value& unwrapped() const {
        return kind_ == ValueKind::Variant ? inner().unwrapped() : *this;
    }

    friend bool operator==(const Value& a, const Value& b);

  private:
    using Storage =
        std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, SharedBytes,
                     std::shared_ptr<const std::string>, std::shared_ptr<const Table>,
                     std::shared_ptr<const Value>, std::shared_ptr<const std::vector<Value>>>;
    Value(ValueKind kind, Storage storage) : kind_(kind), storage_(std::move(storage)) {}

    ValueKind kind_ = ValueKind::Null;
    Storage storage_;
};

// A readable rendering for logs: kinds and short contents, never more than `limit` characters.
std::string describe(const Value& v, std::size_t limit = 80);

// UTF-16 <-> UTF-8 conversions used at the edges (messages, logs, command lines).
std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

}  // namespace wire
