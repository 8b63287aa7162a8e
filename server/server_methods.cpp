#include "server/server_methods.h"

#include <cstring>

namespace server {

namespace {

using wire::Value;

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
    const std::size_t size = units.size() & ~std::size_t{1};
    if (size == 0) return {};
    auto out = wire::SharedBytes::allocate(size);
    const char* in = units.data();
    std::size_t i = 0;
    while (i < size) {
        // A code point is one unit, or two when a high surrogate is followed by a low one.
        std::size_t length = 2;
        if (isHighSurrogate(unitAt(in + i)) && i + 4 <= size &&
            isLowSurrogate(unitAt(in + i + 2))) {
            length = 4;
        }
        std::memcpy(out.get() + size - i - length, in + i, length);
        i += length;
    }
    const char* data = out.get();
    return wire::SharedBytes(std::move(out), data, size);
}

}  // namespace

void registerServerMethods(MethodRegistry& registry) {
    using Echo = wire::TServerMethods1::EchoString;
    using Reverse = wire::TServerMethods1::ReverseString;

    // The text goes back as the very value that came in: a large echo costs no copy.
    registry.add(kServerMethodsClass, wire::TServerMethods1::spec<Echo>(),
                 [](CallContext& call, std::vector<Value>& values) {
                     values[Echo::Result] =
                         Value::textUnits(textArgument(call, values, Echo::Value));
                 });

    registry.add(kServerMethodsClass, wire::TServerMethods1::spec<Reverse>(),
                 [](CallContext& call, std::vector<Value>& values) {
                     values[Reverse::Result] = Value::textUnits(
                         reverseByCodePoint(textArgument(call, values, Reverse::Value)));
                 });
}

}  // namespace server
