#pragma once
// DataPacketWriter: writes a data packet (grammar: wire/packet.h) cell by cell into one buffer,
// for tables too large to gather as a DataPacket first: the bytes of a blob cell are written
// straight into their place in the packet, so a picture read from a database is copied once on
// its way to the socket, and the rows are counted as they come, so they can be written as a
// database hands them over. encodePacket(const DataPacket&) writes through it too.
//
//   DataPacketWriter w(fields, params, readOnly, expectedRows, blobBytes);
//   w.value(Value::int32(1));                     // cells row by row, one per field
//   read(source, w.bytes(size), size);            // a Bytes cell filled in place
//   w.leftOut(size);                               // a blob the packet leaves out
//   SharedBytes packet = w.finish();
//
// The buffer is sized up front for `expectedRows` rows and `blobBytes`, the bytes of the cells'
// contents (the sizes bytes() will be asked for, and the blobs and texts given to value()), so
// that it is filled without ever being moved; it grows when those fall short. Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "wire/packet.h"
#include "wire/shared_bytes.h"
#include "wire/value.h"

namespace wire {

class PacketBuffer;

class DataPacketWriter {
  public:
    DataPacketWriter(const std::vector<FieldDef>& fields,
                     const std::vector<std::pair<std::string, Value>>& params, bool readOnly,
                     std::size_t expectedRows, std::uint64_t blobBytes);
    ~DataPacketWriter();
    DataPacketWriter(const DataPacketWriter&) = delete;
    DataPacketWriter& operator=(const DataPacketWriter&) = delete;

    // The next cell holds `value`.
    void value(const Value& value);
    // The next cell is a blob of `size` bytes, not NULL, that the packet leaves out.
    void leftOut(std::uint64_t size);
    // The next cell is a Bytes value of `size` bytes. Returns where those bytes go; the caller
    // writes all of them there before its next call to this writer.
    char* bytes(std::size_t size);

    // The packet. Throws std::logic_error when the cells written do not make up whole rows.
    // The writer is spent afterwards.
    SharedBytes finish();

  private:
    // encodePacket writes each row whole and as it is given, even one of another width than
    // the fields, which decoders then refuse: an encoder does not judge what it encodes.
    friend SharedBytes encodePacket(const DataPacket& packet);
    void row(const Row& cells);

    void beginCell();
    PacketBuffer& buffer();

    std::unique_ptr<PacketBuffer> buffer_;
    const std::size_t fieldCount_;
    const bool readOnly_;
    std::size_t rowsHeaderAt_ = 0;  // where the rows' array header waits for the count
    std::uint64_t rows_ = 0;        // begun so far
    std::size_t cellInRow_ = 0;     // cells written of the row begun last
};

}  // namespace wire
