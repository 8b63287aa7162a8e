#pragma once
// The parts of the data packet grammar (wire/packet.h) that more than one encoder writes:
// fields, optional parameters, cells and rows, and how much room each takes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "wire/packet.h"
#include "wire/value_codec.h"

namespace wire {

// The most an array's or a string's header takes: a marker and a 32-bit count.
constexpr std::size_t kArrayHeaderBound = 5;
constexpr std::size_t kStringHeaderBound = 5;
// The most a field takes beside its name: its array header, the name's header, and five
// scalars.
constexpr std::size_t kFieldBound = 32;

template <typename Packer>
void packFields(Packer& pk, const std::vector<FieldDef>& fields) {
    pk.pack_array(static_cast<std::uint32_t>(fields.size()));
    for (const FieldDef& f : fields) {
        pk.pack_array(6);
        pk.pack(f.name);
        pk.pack(static_cast<std::uint8_t>(f.kind));
        pk.pack(f.required);
        pk.pack(f.readOnly);
        pk.pack(f.key);
        pk.pack(f.size);
    }
}

template <typename Packer>
void packParams(Packer& pk, const std::vector<std::pair<std::string, Value>>& params) {
    pk.pack_array(static_cast<std::uint32_t>(params.size()));
    for (const auto& [name, value] : params) {
        pk.pack_array(2);
        pk.pack(name);
        packValue(pk, value);
    }
}

template <typename Packer>
void packLeftOut(Packer& pk, std::uint64_t size) {
    pk.pack(size);
}

template <typename Packer>
void packCell(Packer& pk, const Cell& cell) {
    if (cell) {
        packValue(pk, *cell);
    } else {
        packLeftOut(pk, cell.leftOutSize());
    }
}

template <typename Packer>
void packRow(Packer& pk, const Row& row) {
    pk.pack_array(static_cast<std::uint32_t>(row.size()));
    for (const Cell& c : row) packCell(pk, c);
}

// Room to set aside for what the functions above write: bounds, but for the contents of tables,
// variants and arrays in values, which are guessed.
inline std::size_t fieldsSizeHint(const std::vector<FieldDef>& fields) {
    std::size_t size = kArrayHeaderBound;
    for (const FieldDef& f : fields) size += kFieldBound + f.name.size();
    return size;
}

inline std::size_t paramsSizeHint(const std::vector<std::pair<std::string, Value>>& params) {
    std::size_t size = kArrayHeaderBound;
    for (const auto& [name, value] : params) {
        size += kArrayHeaderBound + kStringHeaderBound + name.size() + kValueFramingBound +
                packedContentHint(value);
    }
    return size;
}

inline std::size_t rowSizeHint(const Row& row) {
    std::size_t size = kArrayHeaderBound;
    for (const Cell& c : row) size += kValueFramingBound + (c ? packedContentHint(*c) : 0);
    return size;
}

}  // namespace wire
