/*
 * Implements case-insensitive text comparison, a name=value list built on it, and a byte stream
 * held in memory. TStrings does every lookup through IndexOfName's linear search with SameText, so
 * SetValues never adds a second entry under an existing name. TMemoryStream keeps its bytes and
 * position separately. A seek may put the position past the end; a read there returns nothing, and
 * a write there fills the gap with zero bytes.
 */
#include "platform/rtl/classes.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/exceptions.h"

namespace rtl {

int CompareText(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[i]));
        // The result is the difference of the first unequal folded bytes: "abc" against "ABD"
        // gives 'c' - 'd' = -1.
        if (x != y) return x - y;
    }
    // When one is a prefix of the other, length decides, so "ab" sorts before "abc".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameText(std::string_view a, std::string_view b) {
    // Comparing lengths first rejects strings of different length without scanning them.
    return a.size() == b.size() && CompareText(a, b) == 0;
}

int TStrings::IndexOfName(const std::string& name) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (SameText(entries_[i].first, name)) return static_cast<int>(i);
    }
    return -1;
}

std::optional<std::string> TStrings::Find(const std::string& name) const {
    const int i = IndexOfName(name);
    if (i < 0) return std::nullopt;
    return entries_[static_cast<std::size_t>(i)].second;
}

std::string TStrings::Values(const std::string& name) const {
    return Find(name).value_or("");
}

void TStrings::SetValues(const std::string& name, const std::string& value) {
    const int i = IndexOfName(name);
    if (i < 0) {
        entries_.emplace_back(name, value);
    } else {
        entries_[static_cast<std::size_t>(i)].second = value;
    }
}

void TStrings::Remove(const std::string& name) {
    const int i = IndexOfName(name);
    if (i >= 0) entries_.erase(entries_.begin() + i);
}

std::string TStream::ReadRemaining() {
    // Clamped at zero because the position may lie past the end after a seek.
    const std::int64_t remaining = std::max<std::int64_t>(0, Size() - Position());
    std::string out(static_cast<std::size_t>(remaining), '\0');
    const std::int64_t got = Read(out.data(), remaining);
    // Shrinks to what Read actually delivered, for streams that return fewer bytes than asked.
    out.resize(static_cast<std::size_t>(got));
    return out;
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
    const std::int64_t n =
        std::clamp<std::int64_t>(Size() - position_, 0, std::max<std::int64_t>(count, 0));
    if (n > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    const auto end = static_cast<std::size_t>(position_ + count);
    // Writing 4 bytes at position 12 into a 10-byte stream grows it to 16, leaving bytes 10 and 11
    // as zero.
    if (end > bytes_.size()) bytes_.resize(end);
    std::memcpy(bytes_.data() + position_, buffer, static_cast<std::size_t>(count));
    position_ += count;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent) base = position_;
    if (origin == TSeekOrigin::soEnd) base = Size();
    const std::int64_t target = base + offset;
    // Only a negative target is rejected; any position past the end is allowed.
    if (target < 0) throw EStreamError("Stream seek before its start");
    position_ = target;
    return position_;
}

}  // namespace rtl
