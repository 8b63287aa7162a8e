/*
 * Registers the bodies of the "TServerMethods1" methods with a MethodRegistry. Four of them answer
 * without touching the database, two answer text (echoed or reversed), and two store an upload in
 * the PictureStore. The bodies work on the call's value slots in place. Each upload goes through
 * uploaded(), which unwraps one slot and throws MethodError on Null or the wrong kind, and then
 * through storePicture(), which inserts under the next key and logs it. Text travels as UTF-16LE
 * code units of two bytes each; GetString converts them to Windows-1252 bytes before storing.
 */
#include "server/server_methods.h"

#include <cstdio>
#include <cstring>

#include "server/log.h"
#include "wire/windows1252.h"

namespace server {

namespace {

using wire::Value;

// Low byte first, so bytes 0x3D 0xD8 give 0xD83D. Each byte is cast to unsigned char so that a
// byte above 0x7F is not sign-extended into the upper bits.
char16_t unitAt(const char* p) {
    return static_cast<char16_t>(static_cast<unsigned char>(p[0]) |
                                 (static_cast<unsigned char>(p[1]) << 8));
}

bool isHighSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// `units` (UTF-16LE) reversed by code point: a surrogate pair stays a pair in its order, an
// unpaired surrogate counts as a code point of its own.
wire::SharedBytes reverseByCodePoint(const wire::SharedBytes& units) {
    // Clearing bit 0 rounds down to whole units: 7 bytes give 6, which is three units. The lone
    // last byte belongs to no unit and is dropped from the result.
    const std::size_t size = units.size() & ~std::size_t{1};
    // Empty or one-byte input answers an empty SharedBytes without allocating.
    if (size == 0) return {};
    auto out = wire::SharedBytes::allocate(size);
    const char* in = units.data();
    std::size_t i = 0;
    while (i < size) {
        // A code point is one unit, or two when a high surrogate is followed by a low one.
        std::size_t length = 2;
        // `i + 4 <= size` keeps a high surrogate in the last unit from reading past the buffer;
        // such a surrogate then counts alone, with length 2.
        if (isHighSurrogate(unitAt(in + i)) && i + 4 <= size &&
            isLowSurrogate(unitAt(in + i + 2))) {
            length = 4;
        }
        // Each code point is written at the mirrored offset from the end, so its own units keep
        // their order. For units A, D83D, DE00 (size 6), A at i=0 lands at offset 4 and the pair
        // at i=2 lands at offset 0.
        std::memcpy(out.get() + size - i - length, in + i, length);
        i += length;
    }
    const char* data = out.get();
    // `data` is read before the call because argument evaluation order is unspecified, and `out`
    // may already be moved from by the time out.get() would run.
    return wire::SharedBytes(std::move(out), data, size);
}

// Stores `picture` as a new record and says so in the log.
void storePicture(const CallContext& call, storage::PictureStore& store, std::string_view picture) {
    // The log line names the key column as the table spells it.
    const std::int64_t key = store.insertWithNextKey(picture);
    log::info("client ", call.clientId, " ", call.method.name, " stored ", picture.size(),
              " bytes as ", store.columns().key, " = ", key);
}

// Throwing ends the body before storePicture runs, so a refusal never stores anything.
[[noreturn]] void refuse(const CallContext& call, const std::string& why) {
    throw MethodError(call.method.qualifiedName() + ": " + why + "; nothing was stored");
}

// The input slot `index` unwrapped, refusing Null.
const Value& uploaded(const CallContext& call, const std::vector<Value>& values, int index,
                      wire::ValueKind kind, const char* what) {
    // at() throws std::out_of_range for a slot index past the end instead of reading beyond the
    // vector.
    const Value& v = values.at(static_cast<std::size_t>(index)).unwrapped();
    // Null is checked before the kind, so a Null gets its own message rather than a kind mismatch.
    if (v.isNull()) refuse(call, std::string("no ") + what + " came, only Null");
    if (v.kind() != kind) {
        refuse(call, std::string("a ") + what + " must come as " + wire::toString(kind) + ", not " +
                         wire::toString(v.kind()));
    }
    return v;
}

// At least four uppercase hex digits, so 0x4E2D gives "U+4E2D". A char16_t never needs more than
// four digits, so the 8-byte buffer always fits "U+", the digits and the terminator.
std::string codePoint(char16_t unit) {
    char text[8];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(unit));
    return text;
}

void getPicture(CallContext& call, std::vector<Value>& values, storage::PictureStore& store) {
    using Method = wire::TServerMethods1::GetPicture;
    const Value& picture =
        uploaded(call, values, Method::filename, wire::ValueKind::Bytes, "picture");
    storePicture(call, store, picture.asBytes().view());
}

void getString(CallContext& call, std::vector<Value>& values, storage::PictureStore& store) {
    using Method = wire::TServerMethods1::GetString;
    const wire::SharedBytes& units =
        uploaded(call, values, Method::s, wire::ValueKind::Text, "text").textUnits();
    // One byte per code unit; integer division ignores an odd trailing byte.
    const std::size_t length = units.size() / 2;
    const auto bytes = wire::SharedBytes::allocate(length);
    const std::size_t turned = wire::encodeWindows1252(units.view(), bytes.get());
    // A count below `length` is taken as the index of the first unit that has no byte.
    if (turned < length) {
        // That unit starts at byte offset 2 * turned, so turned = 3 reads bytes 6 and 7.
        const char16_t unit = unitAt(units.data() + 2 * turned);
        refuse(call, "the text cannot be turned back into bytes: its character " + codePoint(unit) +
                         " at index " + std::to_string(turned) + " has no byte in Windows-1252");
    }
    storePicture(call, store, std::string_view(bytes.get(), length));
}

}  // namespace

void registerServerMethods(MethodRegistry& registry, storage::PictureStore& store) {
    namespace methods = wire::TServerMethods1;
    using wire::TServerMethods1::spec;
    // Leaves every slot as it came, so in-out slots are answered unchanged.
    const auto nothing = [](CallContext&, std::vector<Value>&) {};

    registry.addQuick(kServerMethodsClass, spec<methods::DataSetProvider1GetTableName>(),
                      [](CallContext&, std::vector<Value>& values) {
                          // The table name is answered as UTF-8 text in the TableName slot.
                          values[methods::DataSetProvider1GetTableName::TableName] =
                              Value::textUtf8(storage::kPictureTable);
                      });
    registry.addQuick(kServerMethodsClass, spec<methods::DSServerModuleCreate>(), nothing);
    // An in-out slot goes back as it came: OwnerData is answered unchanged.
    registry.addQuick(kServerMethodsClass, spec<methods::DataSetProvider1BeforeGetRecords>(),
                      nothing);
    registry.addQuick(kServerMethodsClass, spec<methods::DataSetProvider1AfterGetRecords>(),
                      nothing);

    using Echo = methods::EchoString;
    using Reverse = methods::ReverseString;
    // The text goes back as the very value that came in: a large echo costs no copy.
    registry.addQuick(
        kServerMethodsClass, spec<Echo>(), [](CallContext& call, std::vector<Value>& values) {
            values[Echo::Result] = Value::textUnits(textArgument(call, values, Echo::Value));
        });
    registry.addQuick(
        kServerMethodsClass, spec<Reverse>(), [](CallContext& call, std::vector<Value>& values) {
            values[Reverse::Result] =
                Value::textUnits(reverseByCodePoint(textArgument(call, values, Reverse::Value)));
        });

    // `store` is captured by reference, which is why it must outlive the registry.
    registry.add(kServerMethodsClass, spec<methods::GetPicture>(),
                 [&store](CallContext& call, std::vector<Value>& values) {
                     getPicture(call, values, store);
                 });
    registry.add(kServerMethodsClass, spec<methods::GetString>(),
                 [&store](CallContext& call, std::vector<Value>& values) {
                     getString(call, values, store);
                 });
}

}  // namespace server
