/*
 * Implements Value: the factories tag each payload with its ValueKind and store scalars inline,
 * text and bytes as SharedBytes, and JSON, tables, variants and arrays behind shared pointers to
 * const, so copies share their contents. Each accessor checks the tag first and throws
 * std::logic_error through wrongKind on a mismatch. Equality, describe and the UTF-8/UTF-16
 * conversions are built on those accessors.
 */
#include "wire/value.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace wire {

const char* toString(ValueKind kind) {
    switch (kind) {
        case ValueKind::Null:
            return "null";
        case ValueKind::Boolean:
            return "boolean";
        case ValueKind::Int32:
            return "int32";
        case ValueKind::Int64:
            return "int64";
        case ValueKind::Double:
            return "double";
        case ValueKind::Text:
            return "text";
        case ValueKind::Bytes:
            return "bytes";
        case ValueKind::Json:
            return "json";
        case ValueKind::Table:
            return "table";
        case ValueKind::Variant:
            return "variant";
        case ValueKind::Empty:
            return "empty";
        case ValueKind::Array:
            return "array";
    }
    // Reached only for a number outside the enumerators, such as a ValueKind cast from a raw byte.
    return "unknown";
}

namespace {

[[noreturn]] void wrongKind(ValueKind have, const char* want) {
    // For example, reading an Int64 value as int32 throws "value of kind int64 read as int32".
    throw std::logic_error(std::string("value of kind ") + toString(have) + " read as " + want);
}

}  // namespace

Value Value::empty() {
    return Value(ValueKind::Empty, std::monostate{});
}
Value Value::boolean(bool b) {
    return Value(ValueKind::Boolean, b);
}
Value Value::int32(std::int32_t i) {
    return Value(ValueKind::Int32, i);
}
Value Value::int64(std::int64_t i) {
    return Value(ValueKind::Int64, i);
}
Value Value::real(double d) {
    return Value(ValueKind::Double, d);
}

Value Value::text(std::u16string_view units) {
    // Little-endian on the wire; this build only targets little-endian hosts.
    static_assert(std::endian::native == std::endian::little);
    // Copies units.size() * 2 bytes in host order, so u"Hi" is stored as the four bytes 48 00 69
    // 00.
    return textUnits(SharedBytes::copyOf(
        std::string_view(reinterpret_cast<const char*>(units.data()), units.size() * 2)));
}

Value Value::adoptText(std::u16string&& units) {
    // The holder keeps the string's buffer alive and the SharedBytes points into it, so no code
    // unit is copied.
    auto holder = std::make_shared<const std::u16string>(std::move(units));
    return textUnits(
        SharedBytes(holder, reinterpret_cast<const char*>(holder->data()), holder->size() * 2));
}

Value Value::textUtf8(std::string_view utf8) {
    // Converts to a temporary UTF-16 string, then copies it once more through text().
    return text(utf8ToUtf16(utf8));
}
Value Value::textUnits(SharedBytes units) {
    return Value(ValueKind::Text, std::move(units));
}
Value Value::bytes(SharedBytes b) {
    return Value(ValueKind::Bytes, std::move(b));
}

Value Value::json(std::string jsonText) {
    // Boxed in a shared pointer to const, as are tables, variants and arrays below, so copying the
    // Value copies a pointer rather than the contents.
    return Value(ValueKind::Json, std::make_shared<const std::string>(std::move(jsonText)));
}

Value Value::table(Table t) {
    return Value(ValueKind::Table, std::make_shared<const Table>(std::move(t)));
}

Value Value::variant(Value inner) {
    return Value(ValueKind::Variant, std::make_shared<const Value>(std::move(inner)));
}

Value Value::array(std::vector<Value> elements) {
    return Value(ValueKind::Array, std::make_shared<const std::vector<Value>>(std::move(elements)));
}

bool Value::asBoolean() const {
    if (kind_ != ValueKind::Boolean) wrongKind(kind_, "boolean");
    return std::get<bool>(storage_);
}

std::int32_t Value::asInt32() const {
    if (kind_ != ValueKind::Int32) wrongKind(kind_, "int32");
    return std::get<std::int32_t>(storage_);
}

std::int64_t Value::asInt64() const {
    // Int32 widens so callers can read either integer kind as int64; describe relies on this.
    if (kind_ == ValueKind::Int32) return std::get<std::int32_t>(storage_);
    if (kind_ != ValueKind::Int64) wrongKind(kind_, "int64");
    return std::get<std::int64_t>(storage_);
}

double Value::asDouble() const {
    if (kind_ != ValueKind::Double) wrongKind(kind_, "double");
    return std::get<double>(storage_);
}

const SharedBytes& Value::textUnits() const {
    if (kind_ != ValueKind::Text) wrongKind(kind_, "text");
    return std::get<SharedBytes>(storage_);
}

std::u16string Value::asText() const {
    const SharedBytes& units = textUnits();
    // The unit count is the byte count halved and rounded down; decoded text has an even byte
    // count because unpackValue rejects odd lengths.
    std::u16string out(units.size() / 2, u'\0');
    std::memcpy(out.data(), units.data(), out.size() * 2);
    return out;
}

std::string Value::asTextUtf8() const {
    return utf16ToUtf8(asText());
}

const SharedBytes& Value::asBytes() const {
    if (kind_ != ValueKind::Bytes) wrongKind(kind_, "bytes");
    return std::get<SharedBytes>(storage_);
}

const std::string& Value::asJson() const {
    if (kind_ != ValueKind::Json) wrongKind(kind_, "json");
    return *std::get<std::shared_ptr<const std::string>>(storage_);
}

const Table& Value::asTable() const {
    if (kind_ != ValueKind::Table) wrongKind(kind_, "table");
    return *std::get<std::shared_ptr<const Table>>(storage_);
}

const Value& Value::inner() const {
    if (kind_ != ValueKind::Variant) wrongKind(kind_, "variant");
    return *std::get<std::shared_ptr<const Value>>(storage_);
}

const std::vector<Value>& Value::asArray() const {
    if (kind_ != ValueKind::Array) wrongKind(kind_, "array");
    return *std::get<std::shared_ptr<const std::vector<Value>>>(storage_);
}

bool operator==(const Value& a, const Value& b) {
    // Kinds are compared first, so each case below reads both sides with accessors that cannot
    // throw.
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case ValueKind::Null:
        case ValueKind::Empty:
            return true;
        case ValueKind::Boolean:
            return a.asBoolean() == b.asBoolean();
        case ValueKind::Int32:
            return a.asInt32() == b.asInt32();
        case ValueKind::Int64:
            return a.asInt64() == b.asInt64();
        case ValueKind::Double:
            // Follows double ==, so a NaN differs from itself and 0.0 equals -0.0.
            return a.asDouble() == b.asDouble();
        case ValueKind::Text:
            // Text compares its code-unit bytes, so texts that differ only in an unpaired
            // surrogate stay unequal.
            return a.textUnits() == b.textUnits();
        case ValueKind::Bytes:
            return a.asBytes() == b.asBytes();
        case ValueKind::Json:
            return a.asJson() == b.asJson();
        case ValueKind::Table: {
            const Table& x = a.asTable();
            const Table& y = b.asTable();
            // Columns compare by name and kind; rows compare cell by cell through this operator,
            // recursing into nested values.
            return x.name == y.name && x.columns == y.columns && x.rows == y.rows;
        }
        case ValueKind::Variant:
            return a.inner() == b.inner();
        case ValueKind::Array:
            return a.asArray() == b.asArray();
    }
    // Reached only for a kind outside the enumerators.
    return false;
}

std::string describe(const Value& v, std::size_t limit) {
    std::string out;
    switch (v.kind()) {
        case ValueKind::Null:
            out = "null";
            break;
        case ValueKind::Empty:
            out = "empty";
            break;
        case ValueKind::Boolean:
            out = v.asBoolean() ? "true" : "false";
            break;
        case ValueKind::Int32:
        case ValueKind::Int64:
            // Both integer kinds print through asInt64, so Int32 5 and Int64 5 both render as 5.
            out = std::to_string(v.asInt64());
            break;
        case ValueKind::Double:
            out = std::to_string(v.asDouble());
            break;
        case ValueKind::Text:
            // Long text is summarised by its length instead of being converted: with limit 80, a
            // 100-unit text renders as text(100 units).
            if (v.textLength() > limit) {
                out = "text(" + std::to_string(v.textLength()) + " units)";
            } else {
                out = "'" + v.asTextUtf8() + "'";
            }
            break;
        case ValueKind::Bytes:
            out = "bytes(" + std::to_string(v.asBytes().size()) + ")";
            break;
        case ValueKind::Json:
            // The JSON text is appended as it stands: {"a":1} renders as json{"a":1}.
            out = "json" + v.asJson();
            break;
        case ValueKind::Table:
            out = "table(" + std::to_string(v.asTable().rows.size()) + " rows)";
            break;
        case ValueKind::Variant:
            out = "variant(" + describe(v.inner(), limit) + ")";
            break;
        case ValueKind::Array: {
            out = "[";
            for (std::size_t i = 0; i < v.asArray().size(); ++i) {
                if (i) out += ", ";
                out += describe(v.asArray()[i], limit);
                // Stops adding elements once the rendering passes the limit; the cut below
                // shortens it further.
                if (out.size() > limit) break;
            }
            out += "]";
            break;
        }
    }
    // Every kind ends here: an over-long result keeps its first limit characters followed by
    // "...".
    if (out.size() > limit) out = out.substr(0, limit) + "...";
    return out;
}

// A bad lead byte or a missing continuation byte yields U+FFFD for that single byte; an overlong
// or out-of-range sequence yields one U+FFFD for its whole length.
std::u16string utf8ToUtf16(std::string_view s) {
    std::u16string out;
    // Each input byte yields at most one code unit (four bytes give two), so s.size() units is
    // enough.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        auto cont = [&](std::size_t k) {
            // True when byte i + k exists and has the 10xxxxxx continuation pattern.
            return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        };
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 && cont(1)) {
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
            len = 2;
            // Rejects overlong forms: C0 80 would decode to 0 and becomes U+FFFD instead.
            if (cp < 0x80) cp = 0xFFFD;
        } else if ((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
            cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
            len = 3;
            if (cp < 0x800) cp = 0xFFFD;
        } else if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
            cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
                 ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
            len = 4;
            if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
        }
        i += len;
        // Splits a supplementary code point into a surrogate pair: U+1F600 minus 0x10000 is
        // 0xF600, giving 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// Encodes each code point in one to four bytes; a high surrogate followed by a low one joins into
// one code point, and any other surrogate becomes U+FFFD, written as EF BF BD.
std::string utf16ToUtf8(std::u16string_view s) {
    std::string out;
    // Only a lower bound: units at or above 0x80 take two or three bytes each.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            // Joins the pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace wire
