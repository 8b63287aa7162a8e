#pragma once
// What every fuzz target shares: the input as the SharedBytes that decoders take, an encoded
// frame's body as a receiver sees it, and the way a target fails a check of its own.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wire/frame.h"
#include "wire/shared_bytes.h"

namespace tovimar::fuzz {

// A copy of the input in an allocation of its own, so that AddressSanitizer sees a read past
// its end as the overflow it is.
inline wire::SharedBytes bytesOf(const std::uint8_t* data, std::size_t size) {
    return wire::SharedBytes::copyOf(std::string_view(reinterpret_cast<const char*>(data), size));
}

// The body of an encoded frame as one run of bytes, as a receiver would see it.
inline wire::SharedBytes bodyOf(wire::OutgoingFrame& frame) {
    std::string bytes;
    const auto& segments = frame.finish();
    for (std::size_t i = 1; i < segments.size(); ++i) {
        bytes.append(static_cast<const char*>(segments[i].iov_base), segments[i].iov_len);
    }
    return wire::SharedBytes::adopt(std::move(bytes));
}

// Ends the run as a crash, so that libFuzzer keeps the input that got here.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace tovimar::fuzz
