#pragma once
// Fixed-width integers in byte buffers, the one place their byte order is written down.
//
//   big-endian:    most significant byte first  (frames, packet headers, MessagePack)
//   little-endian: least significant byte first (BMP files)
//
// The callers check that the bytes are there; these only move them. `N` is the width in bytes.

#include <cstddef>
#include <cstdint>

namespace wire {

template <std::size_t N>
inline void putBigEndian(void* dst, std::uint64_t v) {
    static_assert(N >= 1 && N <= 8);
    auto* out = static_cast<unsigned char*>(dst);
    for (std::size_t i = N; i-- > 0;) {
        out[i] = static_cast<unsigned char>(v);
        v >>= 8;
    }
}

template <std::size_t N>
inline std::uint64_t getBigEndian(const void* src) {
    static_assert(N >= 1 && N <= 8);
    const auto* in = static_cast<const unsigned char*>(src);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < N; ++i) v = (v << 8) | in[i];
    return v;
}

template <std::size_t N>
inline void putLittleEndian(void* dst, std::uint64_t v) {
    static_assert(N >= 1 && N <= 8);
    auto* out = static_cast<unsigned char*>(dst);
    for (std::size_t i = 0; i < N; ++i) {
        out[i] = static_cast<unsigned char>(v);
        v >>= 8;
    }
}

template <std::size_t N>
inline std::uint64_t getLittleEndian(const void* src) {
    static_assert(N >= 1 && N <= 8);
    const auto* in = static_cast<const unsigned char*>(src);
    std::uint64_t v = 0;
    for (std::size_t i = N; i-- > 0;) v = (v << 8) | in[i];
    return v;
}

inline void putBig32(void* dst, std::uint32_t v) {
    putBigEndian<4>(dst, v);
}
inline std::uint32_t getBig32(const void* src) {
    return static_cast<std::uint32_t>(getBigEndian<4>(src));
}
inline void putLittle16(void* dst, std::uint16_t v) {
    putLittleEndian<2>(dst, v);
}
inline void putLittle32(void* dst, std::uint32_t v) {
    putLittleEndian<4>(dst, v);
}
inline std::uint16_t getLittle16(const void* src) {
    return static_cast<std::uint16_t>(getLittleEndian<2>(src));
}
inline std::uint32_t getLittle32(const void* src) {
    return static_cast<std::uint32_t>(getLittleEndian<4>(src));
}
inline std::int32_t getLittleSigned32(const void* src) {
    return static_cast<std::int32_t>(getLittle32(src));
}

}  // namespace wire
