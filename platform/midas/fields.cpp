/*
 * Maps packet field kinds to typed fields that read and write cells of the dataset's active
 * record. Each typed accessor goes through virtual conversion hooks (textOf, fromText, integerOf,
 * fromInteger, floatOf, fromFloat, booleanOf, fromBoolean). A subclass overrides the hooks for the
 * conversions it supports, and the base hooks refuse the rest. Reads go through value(), which
 * fetches left-out blobs on demand. Writes go through write() into the dataset's setFieldValue.
 * Numbers are parsed and formatted with from_chars/to_chars, which do not depend on the locale.
 */
#include "platform/midas/fields.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/graphics/graphic_header.h"
#include "platform/midas/client_dataset.h"
#include "platform/rtl/exceptions.h"

namespace midas {

namespace {

// The break followed by the final return also covers values outside the listed kinds.
TFieldType typeOf(wire::FieldKind kind) {
    switch (kind) {
        case wire::FieldKind::Integer:
            return ftInteger;
        case wire::FieldKind::LargeInt:
            return ftLargeint;
        case wire::FieldKind::WideString:
            return ftWideString;
        case wire::FieldKind::Boolean:
            return ftBoolean;
        case wire::FieldKind::Float:
            return ftFloat;
        case wire::FieldKind::Blob:
            return ftBlob;
        case wire::FieldKind::Graphic:
            return ftGraphic;
        case wire::FieldKind::Unknown:
            break;
    }
    return ftUnknown;
}

// Only spaces are trimmed, not tabs: " 42 " becomes "42".
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// The whole trimmed text must be consumed: "12a" and "" fail. from_chars accepts a leading '-' but
// not '+', and a value beyond int64 fails with result_out_of_range. The message quotes the
// untrimmed text.
std::int64_t parseInteger(const std::string& text) {
    const std::string_view t = trimmed(text);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) {
        throw rtl::EConvertError(rtl::Format("'%s' is not a valid integer value", {text}));
    }
    return value;
}

// Not strtod: the GUI sets the user's locale, and a table must read the same everywhere.
double parseFloat(const std::string& text) {
    // As for integers: no leading '+', the whole text must be consumed, and "1e400" fails as out
    // of range.
    const std::string_view t = trimmed(text);
    double value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) {
        throw rtl::EConvertError(rtl::Format("'%s' is not a valid floating point value", {text}));
    }
    return value;
}

std::string formatFloat(double value) {
    char buffer[32];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

std::int64_t integerOfStored(const wire::Value& v) {
    switch (v.kind()) {
        case wire::ValueKind::Int32:
        case wire::ValueKind::Int64:
            return v.asInt64();
        case wire::ValueKind::Double:
            // llround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
            return std::llround(v.asDouble());
        case wire::ValueKind::Boolean:
            return v.asBoolean() ? 1 : 0;
        case wire::ValueKind::Text:
            // Text is parsed strictly, so "3.0" fails as an integer.
            return parseInteger(v.asTextUtf8());
        default:
            throw rtl::EConvertError(std::string("A value of kind ") + wire::toString(v.kind()) +
                                     " is not a number");
    }
}

bool isEmptyValue(const wire::Value& v) {
    // Zero-length bytes count as empty, so an emptied blob reads as null.
    return v.isNull() || v.kind() == wire::ValueKind::Empty ||
           (v.kind() == wire::ValueKind::Bytes && v.asBytes().empty());
}

}  // namespace

const char* FieldTypeName(TFieldType type) {
    switch (type) {
        case ftInteger:
            return "Integer";
        case ftLargeint:
            return "Largeint";
        case ftWideString:
            return "WideString";
        case ftBoolean:
            return "Boolean";
        case ftFloat:
            return "Float";
        case ftBlob:
            return "Blob";
        case ftGraphic:
            return "Graphic";
        case ftUnknown:
            break;
    }
    return "Unknown";
}

// ---- TField ----

TField::TField(TClientDataSet& dataSet, const wire::FieldDef& def, int index)
    : dataSet_(dataSet), def_(def), type_(typeOf(def.kind)), index_(index) {}

TField::~TField() = default;

bool TField::CanModify() const {
    // A field can be changed only when it and its dataset both allow it.
    return !ReadOnly() && dataSet_.CanModify();
}

void TField::accessError(const char* typeName) const {
    // Every base conversion hook ends here, so an unsupported conversion names the field and the
    // requested type, e.g. "Cannot access field 'Photo' as type Integer".
    throw rtl::EDatabaseError(
        rtl::Format("Cannot access field '%s' as type %s", {DisplayName(), typeName}));
}

wire::Value TField::value() const {
    const wire::Cell* cell = dataSet_.activeCell(index_);
    // No active record reads as Null.
    if (cell == nullptr) return wire::Value::null();
    // A false cell is a left-out blob. It is fetched on demand or refused, then looked up again
    // because the merge rewrote the row; if it is still left out, Null is returned.
    if (!*cell) {
        if (!dataSet_.FetchOnDemand) throw rtl::EDBClient("Blob has not been fetched");
        dataSet_.fetchLeftOut();
        cell = dataSet_.activeCell(index_);
        if (cell == nullptr || !*cell) return wire::Value::null();
    }
    return (*cell)->unwrapped();
}

void TField::write(wire::Value v) {
    dataSet_.setFieldValue(*this, std::move(v));
}

bool TField::IsNull() const {
    const wire::Cell* cell = dataSet_.activeCell(index_);
    if (cell == nullptr) return true;
    // A left-out cell reports not null, without fetching.
    return *cell && isEmptyValue((*cell)->unwrapped());
}

std::int32_t TField::AsInteger() const {
    const wire::Value v = value();
    if (isEmptyValue(v)) return 0;
    const std::int64_t i = integerOf(v);
    // integerOf yields 64 bits, so a value such as 3000000000 fails here rather than being
    // truncated.
    if (i < std::numeric_limits<std::int32_t>::min() ||
        i > std::numeric_limits<std::int32_t>::max()) {
        throw rtl::EConvertError(
            rtl::Format("'%s' is not a valid integer value", {std::to_string(i)}));
    }
    return static_cast<std::int32_t>(i);
}

void TField::SetAsInteger(std::int32_t value) {
    write(fromInteger(value));
}

std::int64_t TField::AsLargeInt() const {
    const wire::Value v = value();
    return isEmptyValue(v) ? 0 : integerOf(v);
}

void TField::SetAsLargeInt(std::int64_t value) {
    write(fromInteger(value));
}

double TField::AsFloat() const {
    const wire::Value v = value();
    return isEmptyValue(v) ? 0.0 : floatOf(v);
}

void TField::SetAsFloat(double value) {
    write(fromFloat(value));
}

bool TField::AsBoolean() const {
    const wire::Value v = value();
    return isEmptyValue(v) ? false : booleanOf(v);
}

void TField::SetAsBoolean(bool value) {
    write(fromBoolean(value));
}

std::string TField::AsString() const {
    const wire::Value v = value();
    return isEmptyValue(v) ? std::string() : textOf(v);
}

void TField::SetAsString(const std::string& value) {
    write(fromText(value));
}

wire::Value TField::AsVariant() const {
    return value();
}

void TField::SetAsVariant(const wire::Value& value) {
    const wire::Value& v = value.unwrapped();
    switch (v.kind()) {
        case wire::ValueKind::Null:
        case wire::ValueKind::Empty:
            return Clear();
        case wire::ValueKind::Boolean:
            return write(fromBoolean(v.asBoolean()));
        case wire::ValueKind::Int32:
        case wire::ValueKind::Int64:
            return write(fromInteger(v.asInt64()));
        case wire::ValueKind::Double:
            return write(fromFloat(v.asDouble()));
        case wire::ValueKind::Text:
            return write(fromText(v.asTextUtf8()));
        case wire::ValueKind::Bytes:
            // Bytes reach a non-blob field as text; kinds not listed fail with the kind's name.
            if (IsBlob()) return write(v);
            return write(fromText(v.asBytes().toString()));
        default:
            accessError(wire::toString(v.kind()));
    }
}

void TField::Clear() {
    write(wire::Value::null());
}

std::string TField::DisplayText() const {
    // Display text reads the cell directly and never fetches; a left-out cell shows as empty,
    // except in TBlobField's override.
    return displayTextOf(dataSet_.activeCell(index_));
}

std::string TField::DisplayTextAt(int displayRow) const {
    return displayTextOf(dataSet_.displayCell(displayRow, index_));
}

std::string TField::displayTextOf(const wire::Cell* cell) const {
    if (cell == nullptr || !*cell) return {};
    const wire::Value& v = (*cell)->unwrapped();
    return isEmptyValue(v) ? std::string() : textOf(v);
}

std::string TField::textOf(const wire::Value& v) const {
    return wire::describe(v);
}
wire::Value TField::fromText(const std::string&) const {
    accessError("String");
}
std::int64_t TField::integerOf(const wire::Value&) const {
    accessError("Integer");
}
wire::Value TField::fromInteger(std::int64_t) const {
    accessError("Integer");
}
double TField::floatOf(const wire::Value&) const {
    accessError("Float");
}
wire::Value TField::fromFloat(double) const {
    accessError("Float");
}
bool TField::booleanOf(const wire::Value&) const {
    accessError("Boolean");
}
wire::Value TField::fromBoolean(bool) const {
    accessError("Boolean");
}

// ---- TIntegerField, TLargeintField ----

std::string TIntegerField::textOf(const wire::Value& v) const {
    return std::to_string(integerOf(v));
}

wire::Value TIntegerField::fromText(const std::string& text) const {
    // Blank text clears the field; anything else is parsed, then range-checked by fromInteger.
    if (trimmed(text).empty()) return wire::Value::null();
    return fromInteger(parseInteger(text));
}

std::int64_t TIntegerField::integerOf(const wire::Value& v) const {
    return integerOfStored(v);
}

wire::Value TIntegerField::fromInteger(std::int64_t i) const {
    constexpr auto lowest = std::numeric_limits<std::int32_t>::min();
    constexpr auto highest = std::numeric_limits<std::int32_t>::max();
    // For example, 2147483648 fails with the field's name and the allowed range.
    if (i < lowest || i > highest) {
        throw rtl::EDatabaseError(rtl::Format(
            "%d is not a valid value for field '%s'. The allowed range is %d to %d",
            {std::to_string(i), DisplayName(), std::to_string(lowest), std::to_string(highest)}));
    }
    return wire::Value::int32(static_cast<std::int32_t>(i));
}

double TIntegerField::floatOf(const wire::Value& v) const {
    return static_cast<double>(integerOf(v));
}

wire::Value TIntegerField::fromFloat(double d) const {
    // Non-finite values, and those beyond 9.2e18, are refused before llround, whose result must
    // fit int64. 3.7 stores 4, while 1e10 passes this check and then fails the 32-bit range in
    // fromInteger.
    if (!std::isfinite(d) || std::fabs(d) > 9.2e18) {
        throw rtl::EConvertError(
            rtl::Format("'%s' is not a valid integer value", {formatFloat(d)}));
    }
    return fromInteger(std::llround(d));
}

wire::Value TLargeintField::fromInteger(std::int64_t i) const {
    // Any int64 is stored as Int64, without a 32-bit range check.
    return wire::Value::int64(i);
}

// ---- TWideStringField ----

std::string TWideStringField::textOf(const wire::Value& v) const {
    // Stored values that are not text are shown through wire::describe.
    return v.kind() == wire::ValueKind::Text ? v.asTextUtf8() : wire::describe(v);
}

wire::Value TWideStringField::fromText(const std::string& text) const {
    return wire::Value::textUtf8(text);
}

std::int64_t TWideStringField::integerOf(const wire::Value& v) const {
    return parseInteger(textOf(v));
}

wire::Value TWideStringField::fromInteger(std::int64_t i) const {
    return fromText(std::to_string(i));
}

double TWideStringField::floatOf(const wire::Value& v) const {
    return parseFloat(textOf(v));
}

wire::Value TWideStringField::fromFloat(double d) const {
    return fromText(formatFloat(d));
}

bool TWideStringField::booleanOf(const wire::Value& v) const {
    const std::string text = textOf(v);
    // Only the first character counts, in either case: "yes", "t" and "True" read true; "no" and
    // "F" read false; "", "1" or "0" fail.
    const char first =
        text.empty() ? '\0'
                     : static_cast<char>(std::toupper(static_cast<unsigned char>(text.front())));
    if (first == 'T' || first == 'Y') return true;
    if (first == 'F' || first == 'N') return false;
    throw rtl::EConvertError(rtl::Format("'%s' is not a valid boolean value", {text}));
}

wire::Value TWideStringField::fromBoolean(bool b) const {
    // Written as "True" or "False", which this field's booleanOf reads back.
    return fromText(b ? "True" : "False");
}

// ---- TBooleanField ----

std::string TBooleanField::textOf(const wire::Value& v) const {
    return booleanOf(v) ? "True" : "False";
}

// Only the whole words True and False are accepted, in any case, so "yes" is refused here although
// a string field reads it as true. Blank text clears the field.
wire::Value TBooleanField::fromText(const std::string& text) const {
    const std::string t(trimmed(text));
    if (t.empty()) return wire::Value::null();
    if (rtl::SameText(t, "True")) return fromBoolean(true);
    if (rtl::SameText(t, "False")) return fromBoolean(false);
    throw rtl::EConvertError(rtl::Format("'%s' is not a valid boolean value", {text}));
}

bool TBooleanField::booleanOf(const wire::Value& v) const {
    if (v.kind() == wire::ValueKind::Boolean) return v.asBoolean();
    // Other kinds go through integerOfStored: 0 is false and 2 is true, and 0.4 rounds to 0 and
    // reads false.
    return integerOfStored(v) != 0;
}

wire::Value TBooleanField::fromBoolean(bool b) const {
    return wire::Value::boolean(b);
}

// ---- TFloatField ----

std::string TFloatField::textOf(const wire::Value& v) const {
    return formatFloat(floatOf(v));
}

wire::Value TFloatField::fromText(const std::string& text) const {
    if (trimmed(text).empty()) return wire::Value::null();
    return fromFloat(parseFloat(text));
}

std::int64_t TFloatField::integerOf(const wire::Value& v) const {
    // Rounding halves away from zero: 2.5 reads as 3.
    return std::llround(floatOf(v));
}

wire::Value TFloatField::fromInteger(std::int64_t i) const {
    return wire::Value::real(static_cast<double>(i));
}

double TFloatField::floatOf(const wire::Value& v) const {
    if (v.kind() == wire::ValueKind::Double) return v.asDouble();
    // Text is parsed strictly; other kinds are converted as integers.
    if (v.kind() == wire::ValueKind::Text) return parseFloat(v.asTextUtf8());
    return static_cast<double>(integerOfStored(v));
}

wire::Value TFloatField::fromFloat(double d) const {
    return wire::Value::real(d);
}

// ---- TBlobField ----

wire::SharedBytes TBlobField::AsBytes() const {
    const wire::Value v = value();
    if (v.kind() == wire::ValueKind::Bytes) return v.asBytes();
    if (isEmptyValue(v)) return {};
    // Text and other non-byte values become the bytes of their text form.
    return wire::SharedBytes::adopt(textOf(v));
}

std::int64_t TBlobField::BlobSize() const {
    // A left-out cell of no size is one emptied after the fact, never one a server sent (it
    // sends what is empty): only the content can tell.
    const wire::Cell* cell = DataSet().activeCell(Index());
    // A left-out blob reports its announced size without a fetch; otherwise AsBytes reads the
    // content, which may fetch.
    if (cell != nullptr && !*cell && cell->leftOutSize() > 0) {
        return static_cast<std::int64_t>(cell->leftOutSize());
    }
    return static_cast<std::int64_t>(AsBytes().size());
}

void TBlobField::SetAsBytes(wire::SharedBytes bytes) {
    // Empty bytes are stored as Null, matching isEmptyValue.
    write(bytes.empty() ? wire::Value::null() : wire::Value::bytes(std::move(bytes)));
}

void TBlobField::SaveToStream(rtl::TStream& stream) const {
    const wire::SharedBytes bytes = AsBytes();
    stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void TBlobField::LoadFromStream(rtl::TStream& stream) {
    // Rewinding first loads the whole stream, whatever its position.
    stream.SetPosition(0);
    SetAsBytes(wire::SharedBytes::adopt(stream.ReadRemaining()));
}

void TBlobField::SetGraphicData(std::string_view serialForm) {
    // The header goes in only for a graphic field with GraphicHeader set; otherwise the serial
    // form is stored as it is.
    if (DataType() != ftGraphic || !GraphicHeader) {
        SetAsBytes(wire::SharedBytes::copyOf(serialForm));
        return;
    }
    // The content is the header of kGraphicHeaderSize bytes followed by the serial form.
    std::string content(graphics::kGraphicHeaderSize + serialForm.size(), '\0');
    graphics::WriteGraphicHeader(serialForm.size(),
                                 reinterpret_cast<std::uint8_t*>(content.data()));
    std::memcpy(content.data() + graphics::kGraphicHeaderSize, serialForm.data(),
                serialForm.size());
    SetAsBytes(wire::SharedBytes::adopt(std::move(content)));
}

wire::SharedBytes TBlobField::GraphicData() const {
    const wire::SharedBytes content = AsBytes();
    // Content without the header comes back unchanged, so either form reads back.
    if (!graphics::StartsWithGraphicHeader(content.view())) return content;
    return content.slice(graphics::kGraphicHeaderSize,
                         content.size() - graphics::kGraphicHeaderSize);
}

std::string TBlobField::textOf(const wire::Value& v) const {
    if (v.kind() == wire::ValueKind::Bytes) return v.asBytes().toString();
    if (v.kind() == wire::ValueKind::Text) return v.asTextUtf8();
    return wire::describe(v);
}

wire::Value TBlobField::fromText(const std::string& text) const {
    // Empty text clears the field; other text is stored as a copy of its bytes.
    if (text.empty()) return wire::Value::null();
    return wire::Value::bytes(wire::SharedBytes::copyOf(text));
}

std::string TBlobField::displayTextOf(const wire::Cell* cell) const {
    // A left-out blob holds contents we have not fetched; the grid must not fetch to say so.
    const bool holdsValue = cell != nullptr && (!*cell || !isEmptyValue((*cell)->unwrapped()));
    std::string name = FieldTypeName(DataType() == ftGraphic ? ftGraphic : ftBlob);
    if (holdsValue) {
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return rtl::Format("(%s)", {name});
}

}  // namespace midas
