#pragma once
// Fixed-width integers in byte buffers, the one place their byte order is written down.
//
//   big-endian:    most significant byte first  (frames, packet headers, MessagePack)
//   little-endian: least significant byte first (BMP files)
//
// The callers check that the bytes are there; these only move them. `N` is the width in bytes.

#include <cstddef>
#include <cstdint>
#include <utility>

namespace wire {

namespace coding_detail {

// Each byte is moved by an expression of its own rather than a loop: GCC and Clang turn the
// whole fold into one load or store (and a byte swap where the orders differ), which a loop
// over the bytes does not become at -O2.
template <std::size_t N, std::size_t... I>
inline void putBig(unsigned char* out, std::uint64_t v, std::index_sequence<I...>) {
    ((out[I] = static_cast<unsigned char>(v >> (8 * (N - 1 - I)))), ...);
}
template <std::size_t N, std::size_t... I>
inline std::uint64_t getBig(const unsigned char* in, std::index_sequence<I...>) {
    return ((std::uint64_t{in[I]} << (8 * (N - 1 - I))) | ...);
}
template <std::size_t... I>
inline void putLittle(unsigned char* out, std::uint64_t v, std::index_sequence<I...>) {
    ((out[I] = static_cast<unsigned char>(v >> (8 * I))), ...);
}
template <std::size_t... I>
inline std::uint64_t getLittle(const unsigned char* in, std::index_sequence<I...>) {
    return ((std::uint64_t{in[I]} << (8 * I)) | ...);
}

}  // namespace coding_detail

template <std::size_t N>
inline void putBigEndian(void* dst, std::uint64_t v) {
    static_assert(N >= 1 && N <= 8);
    coding_detail::putBig<N>(static_cast<unsigned char*>(dst), v, std::make_index_sequence<N>{});
}

template <std::size_t N>
inline std::uint64_t getBigEndian(const void* src) {
    static_assert(N >= 1 && N <= 8);
    return coding_detail::getBig<N>(static_cast<const unsigned char*>(src),
                                    std::make_index_sequence<N>{});
}

template <std::size_t N>
inline void putLittleEndian(void* dst, std::uint64_t v) {
    static_assert(N >= 1 && N <= 8);
    coding_detail::putLittle(static_cast<unsigned char*>(dst), v, std::make_index_sequence<N>{});
}

template <std::size_t N>
inline std::uint64_t getLittleEndian(const void* src) {
    static_assert(N >= 1 && N <= 8);
    return coding_detail::getLittle(static_cast<const unsigned char*>(src),
                                    std::make_index_sequence<N>{});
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
