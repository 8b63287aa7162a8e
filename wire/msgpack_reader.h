#pragma once
// MsgpackReader: a checked cursor over one MessagePack document, for decoders that build
// their own structures directly instead of going through msgpack's object tree (which for a
// packet of many small rows takes many times the packet's size in memory).
//
// Every read checks its type and that its length fits in what is left; anything else is a
// DecodeError. Bins and strings are slices of the document, not copies.
//
// Array counts are claims that decoders make room for before the elements arrive. Every
// element of every array takes at least one byte of its own, so the counts of an honest
// document add up to no more than its size: a count is accepted only while the counts so far
// stay within that, and a few bytes of nested headers cannot claim room many times the
// document's size. A reader may be given a lower bound still, for a receiver that accounts
// for the memory of what it decodes element by element.

#include <cstddef>
#include <cstdint>
#include <string>

#include "wire/shared_bytes.h"
#include "wire/value.h"
#include "wire/value_codec.h"

namespace wire {

class MsgpackReader {
  public:
    explicit MsgpackReader(SharedBytes document, std::size_t maxElements = SIZE_MAX)
        : doc_(std::move(document)),
          claimBudget_(doc_.size()),
          elementBudget_(maxElements),
          maxElements_(maxElements) {}

    bool atEnd() const { return pos_ == doc_.size(); }
    std::size_t remaining() const { return doc_.size() - pos_; }
    bool nextIsNil() const { return pos_ < doc_.size() && byte(pos_) == 0xC0; }
    bool nextIsArray() const {
        if (pos_ >= doc_.size()) return false;
        const unsigned char b = byte(pos_);
        return (b & 0xF0) == 0x90 || b == 0xDC || b == 0xDD;
    }
    void readNil();
    // The element count of an array header.
    std::uint32_t readArray();
    void expectArray(std::uint32_t count, const char* what);
    std::int64_t readInt();
    std::int64_t readInt(std::int64_t min, std::int64_t max, const char* what);
    bool readBool();
    double readDouble();
    std::string readString();
    SharedBytes readBin();

  private:
    unsigned char byte(std::size_t at) const { return static_cast<unsigned char>(doc_.data()[at]); }
    unsigned char next();
    template <std::size_t N>
    std::uint64_t bigEndian();        // the next N bytes
    std::size_t take(std::size_t n);  // returns the offset of n bytes it steps over

    SharedBytes doc_;
    std::size_t pos_ = 0;
    std::size_t claimBudget_;    // elements that arrays may still claim
    std::size_t elementBudget_;  // of maxElements_, what is left
    std::size_t maxElements_;
};

// The fewest bytes a value takes: its array header and its kind. A count of values is checked
// against it before room is made for them.
constexpr std::size_t kMinValueBytes = 2;

// One value in the form wire/value_codec.h describes.
Value readValue(MsgpackReader& reader, int depth = 0);

}  // namespace wire
