#pragma once
// SharedBytes: an immutable run of bytes shared by reference.
//
// A received frame is one allocation; every text, stream and data packet decoded from it points
// into that allocation instead of copying it, and the allocation lives as long as any of them.
// This is how a 64 MiB text or a table of large pictures is held once on its way through.
//
// Thread safety: a SharedBytes may be copied and read from any thread; the bytes never change.

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace wire {

class SharedBytes {
  public:
    SharedBytes() = default;

    // Points at `size` bytes at `data`, kept alive by `owner`.
    SharedBytes(std::shared_ptr<const void> owner, const char* data, std::size_t size)
        : owner_(std::move(owner)), data_(data), size_(size) {}

    // A fresh allocation holding a copy of `bytes`.
    static SharedBytes copyOf(std::string_view bytes) {
        if (bytes.empty()) return {};
        auto buffer = allocate(bytes.size());
        std::memcpy(buffer.get(), bytes.data(), bytes.size());
        const char* p = buffer.get();
        return SharedBytes(std::move(buffer), p, bytes.size());
    }

    // Takes over `bytes` without copying its contents.
    static SharedBytes adopt(std::string&& bytes) {
        auto holder = std::make_shared<const std::string>(std::move(bytes));
        return SharedBytes(holder, holder->data(), holder->size());
    }

    // An uninitialised buffer of `size` bytes, for readers that fill it before sharing it.
    // Large buffers are mapped on huge pages where the system allows it: a fresh 64 MiB
    // buffer then costs 32 page faults instead of 16,384, which is most of the time it takes
    // to receive a large message.
    static std::shared_ptr<char[]> allocate(std::size_t size);

    const char* data() const { return size_ ? data_ : ""; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {data(), size_}; }
    std::string toString() const { return std::string(view()); }

    // The bytes [offset, offset + length); the caller has checked the range.
    SharedBytes slice(std::size_t offset, std::size_t length) const {
        return SharedBytes(owner_, data_ + offset, length);
    }

    friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
        return a.view() == b.view();
    }

  private:
    std::shared_ptr<const void> owner_;
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace wire
