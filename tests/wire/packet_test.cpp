// Data, delta, error and row packets: round trips, shared blobs, and total decoding.

#include <gtest/gtest.h>

#include <cstring>
#include <msgpack.hpp>

#include "wire/data_packet_writer.h"
#include "wire/packet.h"
#include "wire/packet_parts.h"

namespace wire {
namespace {

// The two-field layout used by every packet in these tests; a decoded packet must return it equal
// field for field.
std::vector<FieldDef> pictureFields() {
    return {{"Primary_key", FieldKind::Integer, true, false, true, 0},
            {"Picture", FieldKind::Graphic, false, false, false, 0}};
}

// The four rows cover each form a Picture cell takes: an inline 100,000-byte blob, a left-out cell
// of 70,000 bytes, a null, and a left-out cell of 5,000,000,000 bytes. The last size exceeds 2^32
// = 4,294,967,296.
DataPacket pictureTable() {
    DataPacket p;
    p.fields = pictureFields();
    p.params = {{"DISABLE_INSERTS", Value::boolean(true)},
                {"TABLE_NAME", Value::textUtf8("pictures")}};
    p.readOnly = true;
    p.rows.push_back(
        {Value::int32(1), Value::bytes(SharedBytes::copyOf(std::string(100'000, 'x')))});
    p.rows.push_back({Value::int32(2), Cell::leftOut(70'000)});
    p.rows.push_back({Value::int32(3), Value::null()});
    p.rows.push_back({Value::int32(4), Cell::leftOut(5'000'000'000)});
    return p;
}

// A data packet of this version around a payload written by hand.
SharedBytes dataPacketOf(std::uint32_t rows, const msgpack::sbuffer& payload) {
    // The header is the 4-byte magic, a 2-byte big-endian version, 1 kind byte, 5 zero bytes, a
    // 4-byte big-endian row count and an 8-byte big-endian payload length: 4+2+1+5+4+8 = 24 bytes.
    // The mutation offsets in DecodingRejectsEveryMalformedPacket point into this layout.
    std::string packet("TVMP", 4);
    for (int shift = 8; shift >= 0; shift -= 8)
        packet += static_cast<char>(kPacketVersion >> shift);
    packet += static_cast<char>(PacketKind::Data);
    packet.append(5, '\0');  // flags, reserved
    for (int shift = 24; shift >= 0; shift -= 8) packet += static_cast<char>(rows >> shift);
    for (int shift = 56; shift >= 0; shift -= 8) {
        packet += static_cast<char>(static_cast<std::uint64_t>(payload.size()) >> shift);
    }
    packet.append(payload.data(), payload.size());
    return SharedBytes::copyOf(packet);
}

TEST(Packet, DataRoundTripsAndBlobsShareThePacketsBytes) {
    const SharedBytes bytes = encodePacket(pictureTable());
    ASSERT_GE(bytes.size(), kPacketHeaderSize);
    EXPECT_EQ(packetKind(bytes), PacketKind::Data);

    const DataPacket p = decodeDataPacket(bytes);
    EXPECT_EQ(p.fields, pictureFields());
    ASSERT_EQ(p.params.size(), 2u);
    EXPECT_EQ(p.params[0].first, "DISABLE_INSERTS");
    EXPECT_EQ(p.params[0].second, Value::boolean(true));
    EXPECT_TRUE(p.readOnly);
    ASSERT_EQ(p.rows.size(), 4u);
    EXPECT_EQ(*p.rows[0][0], Value::int32(1));
    const SharedBytes& blob = p.rows[0][1]->asBytes();
    EXPECT_EQ(blob.view(), std::string(100'000, 'x'));
    // The two pointer comparisons show the decoded blob points into the encoded packet's own bytes
    // rather than a separate copy.
    EXPECT_GE(blob.data(), bytes.data());
    EXPECT_LT(blob.data(), bytes.data() + bytes.size()) << "a blob is a slice of the packet";
    EXPECT_FALSE(p.rows[1][1].has_value()) << "left out";
    EXPECT_EQ(p.rows[1][1].leftOutSize(), 70'000u) << "with its size";
    EXPECT_TRUE(p.rows[2][1]->isNull()) << "empty is not left out";
    EXPECT_EQ(p.rows[3][1].leftOutSize(), 5'000'000'000u) << "past 32 bits";
}

TEST(Packet, DeltaErrorAndRowRoundTrip) {
    // Insert carries only a current row, delete only an original, and modify both. A nullopt cell
    // inside a row stands for a field the change leaves out.
    DeltaPacket delta;
    delta.fields = pictureFields();
    delta.changes.push_back(
        {7, ChangeKind::Insert, std::nullopt, Row{Value::int32(4), Value::null()}});
    delta.changes.push_back(
        {8, ChangeKind::Delete, Row{Value::int32(1), std::nullopt}, std::nullopt});
    delta.changes.push_back({9, ChangeKind::Modify, Row{Value::int32(2), std::nullopt},
                             Row{Value::int32(5), std::nullopt}});
    const DeltaPacket d = decodeDeltaPacket(encodePacket(delta));
    ASSERT_EQ(d.changes.size(), 3u);
    EXPECT_EQ(d.changes[1].id, 8u);
    EXPECT_EQ(d.changes[1].kind, ChangeKind::Delete);
    EXPECT_EQ(*(*d.changes[1].original)[0], Value::int32(1));
    EXPECT_FALSE(d.changes[1].current.has_value());
    EXPECT_EQ(*(*d.changes[2].current)[0], Value::int32(5));

    ErrorPacket errors;
    errors.errors.push_back(
        {8, ChangeKind::Delete, "Record not found", 3, ReconcileResponse::Abort, "row 1"});
    const ErrorPacket e = decodeErrorPacket(encodePacket(errors));
    ASSERT_EQ(e.errors.size(), 1u);
    EXPECT_EQ(e.errors[0].message, "Record not found");
    EXPECT_EQ(e.errors[0].response, ReconcileResponse::Abort);

    RowRequestPacket row{{pictureFields()[0]}, {Value::int32(42)}};
    const RowRequestPacket r = decodeRowRequestPacket(encodePacket(row));
    EXPECT_EQ(r.keyValues, std::vector<Value>{Value::int32(42)});
}

// `p` written cell by cell, each Bytes cell filled in place.
SharedBytes writtenCellByCell(const DataPacket& p, std::size_t expectedRows,
                              std::uint64_t blobBytes) {
    // The expected row count and blob byte count only size the writer up front. The zero-hint
    // cases further down must still produce identical bytes.
    DataPacketWriter w(p.fields, p.params, p.readOnly, expectedRows, blobBytes);
    for (const Row& row : p.rows) {
        for (const Cell& cell : row) {
            // An empty cell is a left-out one and is written with just its size. A Bytes cell is
            // copied straight into the space the writer hands back for that many bytes.
            if (!cell) {
                w.leftOut(cell.leftOutSize());
            } else if (cell->kind() == ValueKind::Bytes) {
                const SharedBytes& b = cell->asBytes();
                std::memcpy(w.bytes(b.size()), b.data(), b.size());
            } else {
                w.value(*cell);
            }
        }
    }
    return w.finish();
}

TEST(Packet, AWriterMakesThePacketTheEncoderMakes) {
    DataPacket emptyTable;
    emptyTable.fields = pictureFields();
    struct Case {
        const char* what;
        DataPacket packet;
        std::size_t expectedRows;
        std::uint64_t blobBytes;
    };
    const Case cases[] = {
        {"sized up front", pictureTable(), 4, 100'000},
        {"grown on the way", pictureTable(), 0, 0},
        {"no rows", emptyTable, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SharedBytes written = writtenCellByCell(c.packet, c.expectedRows, c.blobBytes);
        // The writer's output must equal encodePacket's byte for byte, whether it was sized up
        // front, grown on the way, or given no rows.
        EXPECT_EQ(written, encodePacket(c.packet)) << "byte for byte";
        const DataPacket p = decodeDataPacket(written);
        EXPECT_EQ(p.fields, c.packet.fields);
        EXPECT_EQ(p.params, c.packet.params);
        EXPECT_EQ(p.readOnly, c.packet.readOnly);
        EXPECT_TRUE(p.rows == c.packet.rows);
    }
}

TEST(Packet, AWriterRefusesCellsThatDoNotMakeUpWholeRows) {
    // With two fields, three cells leave the second row one cell short, so finish() throws.
    DataPacketWriter oneShort(pictureFields(), {}, false, 1, 0);
    oneShort.value(Value::int32(1));
    oneShort.leftOut(1);
    oneShort.value(Value::int32(2));
    EXPECT_THROW(oneShort.finish(), std::logic_error);

    // With no fields there is no cell for leftOut() to fill, so it throws. An untouched writer
    // still finishes as a valid packet with zero rows.
    DataPacketWriter noFields({}, {}, false, 0, 0);
    EXPECT_THROW(noFields.leftOut(1), std::logic_error);
    EXPECT_EQ(decodeDataPacket(noFields.finish()).rows.size(), 0u);
}

TEST(Packet, DecodingRejectsEveryMalformedPacket) {
    const SharedBytes good = encodePacket(pictureTable());
    // Copies the good packet and overwrites one byte at the given offset.
    auto mutated = [&](std::size_t offset, char byte) {
        std::string b = good.toString();
        b[offset] = byte;
        return SharedBytes::copyOf(b);
    };
    struct Case {
        const char* what;
        SharedBytes bytes;
    };
    // Offset 5 is the version's low byte, 6 the kind, 7 the flags, 15 the row count's low byte and
    // 23 the payload length's low byte. 0xC1 is the one byte MessagePack never uses.
    const std::vector<Case> cases = {
        {"empty", SharedBytes()},
        {"shorter than a header", SharedBytes::copyOf(good.view().substr(0, 21))},
        {"truncated payload", SharedBytes::copyOf(good.view().substr(0, good.size() - 1))},
        {"trailing byte", SharedBytes::copyOf(good.toString() + "x")},
        {"bad magic", mutated(0, 'X')},
        {"future version", mutated(5, 9)},
        {"unknown kind", mutated(6, 9)},
        {"unknown flag", mutated(7, 0x40)},
        {"row count lies", mutated(15, 99)},
        {"payload length lies", mutated(23, 1)},
        {"garbage payload", mutated(kPacketHeaderSize, static_cast<char>(0xC1))},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(decodeDataPacket(c.bytes), DecodeError) << c.what;
    }
    EXPECT_THROW(decodeDeltaPacket(good), DecodeError) << "a data packet is no delta";

    // A left-out blob's size that is no size, or the nil that once marked one.
    using Packer = msgpack::packer<msgpack::sbuffer>;
    // A left-out cell's size must be a non-negative integer; each entry packs something else in
    // its place.
    const std::pair<const char*, void (*)(Packer&)> badSizes[] = {
        {"negative", [](Packer& pk) { pk.pack(-1); }},
        {"text", [](Packer& pk) { pk.pack("70000"); }},
        {"real", [](Packer& pk) { pk.pack_double(70000.5); }},
        {"nil", [](Packer& pk) { pk.pack_nil(); }},
    };
    for (const auto& [what, packSize] : badSizes) {
        // The payload is [fields, params, rows] with no params and one row of two cells. The first
        // cell is an inline [kind, value] pair, and the second, in left-out position, is the bad
        // size.
        msgpack::sbuffer payload;
        Packer pk(payload);
        pk.pack_array(3);
        packFields(pk, pictureFields());
        pk.pack_array(0);
        pk.pack_array(1);
        pk.pack_array(2);
        pk.pack_array(2);
        pk.pack(static_cast<std::uint8_t>(ValueKind::Int32));
        pk.pack(1);
        packSize(pk);
        EXPECT_THROW(decodeDataPacket(dataPacketOf(1, payload)), DecodeError) << what;
    }

    // A change whose rows do not fit its kind.
    DeltaPacket bad;
    bad.fields = pictureFields();
    // A delete has to carry an original row. This one has none and carries a current row instead.
    bad.changes.push_back(
        {1, ChangeKind::Delete, std::nullopt, Row{Value::int32(1), Value::null()}});
    EXPECT_THROW(decodeDeltaPacket(encodePacket(bad)), DecodeError);
    // A row with fewer cells than fields.
    DataPacket shortRow;
    shortRow.fields = pictureFields();
    // One cell for two fields; the decoder must reject the row rather than treat the missing cell
    // as null.
    shortRow.rows.push_back({Value::int32(1)});
    EXPECT_THROW(decodeDataPacket(encodePacket(shortRow)), DecodeError);
}

// A packet of many fields whose rows claim no more than its bytes could hold one byte each,
// but far more cells than that: no room is made for what is not there.
TEST(Packet, RowsClaimingMoreCellsThanThePacketHoldsAreRefusedBeforeAnyRoomIsMade) {
    // 60,000 rows, each a one-byte empty array, fit in the payload. Yet 10,000 fields times 60,000
    // rows would mean 600,000,000 cells, so decoding must throw before making room for them.
    constexpr std::uint32_t kFields = 10'000;
    constexpr std::uint32_t kRows = 60'000;
    msgpack::sbuffer payload;
    msgpack::packer<msgpack::sbuffer> pk(payload);
    pk.pack_array(3);
    packFields(pk,
               std::vector<FieldDef>(kFields, {"f", FieldKind::Integer, false, false, false, 0}));
    pk.pack_array(0);
    pk.pack_array(kRows);
    for (std::uint32_t i = 0; i < kRows; ++i) pk.pack_array(0);
    EXPECT_THROW(decodeDataPacket(dataPacketOf(kRows, payload)), DecodeError);
}

}  // namespace
}  // namespace wire
