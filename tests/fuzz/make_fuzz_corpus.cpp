// Writes the seed corpus of every fuzz target from our own encoders: valid messages, packets,
// connections and BMP files that the fuzzer starts its mutations from.
//
//   make_fuzz_corpus DIR        writes DIR/TARGET/NAME for each target
//
// Run it again, and check the corpus in, whenever a format changes. Files of other names in
// the corpus, the inputs of faults the fuzzer found, stay.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wire/coding.h"
#include "wire/frame.h"
#include "wire/packet.h"
#include "wire/protocol.h"
#include "wire/server_class.h"

namespace {

namespace fs = std::filesystem;
using wire::Value;

// Joins the segments that finish returns into one string; segment 0 is the frame header, so a body
// for a decoder seed starts at segment 1, and a stream for the frame or connection targets starts
// at 0. The frame is taken by value, so finish works on this copy.
std::string bytesOf(wire::OutgoingFrame frame, bool withHeader) {
    std::string out;
    const auto& segments = frame.finish();
    for (std::size_t i = withHeader ? 0 : 1; i < segments.size(); ++i) {
        out.append(static_cast<const char*>(segments[i].iov_base), segments[i].iov_len);
    }
    return out;
}

// The encoded body alone, as the request and reply decoders take it.
template <typename Message>
std::string body(const Message& m) {
    return bytesOf(wire::encode(m), false);
}
// Header and body together, as they follow each other on a socket.
template <typename Message>
std::string frame(const Message& m) {
    return bytesOf(wire::encode(m), true);
}

// Writes each seed under root/target/name, making the target's directory on the first add; a
// second add of the same name replaces the file.
class Corpus {
  public:
    explicit Corpus(fs::path root) : root_(std::move(root)) {}
    // A seed added twice under one target and name keeps only the later bytes.
    void add(const std::string& target, const std::string& name, const std::string& bytes) {
        const fs::path dir = root_ / target;
        fs::create_directories(dir);
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }

  private:
    fs::path root_;
};

Value text(const char* s) {
    return Value::textUtf8(s);
}
// The cell holds its own copy of the string.
Value bytes(const std::string& s) {
    return Value::bytes(wire::SharedBytes::copyOf(s));
}

// --- packets

std::vector<wire::FieldDef> pictureFields() {
    // Two fields, in the order that row fills its cells: the integer key first, the blob second.
    return {{"Primary_key", wire::FieldKind::Integer, true, false, true, 0},
            {"Picture", wire::FieldKind::Blob, false, false, false, 0}};
}

// A picture of nullopt leaves the second cell unset, while an empty string still makes a blob of
// zero bytes; both forms appear in the rows seed.
wire::Row row(int key, std::optional<std::string> picture) {
    wire::Row r{Value::int32(key), std::nullopt};
    if (picture) r[1] = bytes(*picture);
    return r;
}

// Each packet starts as a copy of the one before and adds to it: empty has fields only, rows adds
// four rows, params adds parameters and the read-only flag to those rows. main takes entry 1 as
// the rows packet, so the order must stay.
std::vector<std::pair<std::string, std::string>> dataPackets() {
    wire::DataPacket empty;
    empty.fields = pictureFields();
    wire::DataPacket rows = empty;
    rows.rows = {row(1, "one"), row(2, std::nullopt), row(3, "")};
    // A third form of no picture: the cell is set, to Value::null(), where row(2) leaves it unset.
    rows.rows.push_back({Value::int32(4), Value::null()});
    wire::DataPacket withParams = rows;
    withParams.params = {{"DISABLE_INSERTS", Value::boolean(true)},
                         {"NOTE", text("a parameter")},
                         {"LIMIT", Value::int64(1ll << 40)}};
    withParams.readOnly = true;
    wire::DataPacket kinds;
    kinds.fields = {{"i", wire::FieldKind::Integer, true, false, true, 0},
                    {"l", wire::FieldKind::LargeInt, false, false, false, 0},
                    {"s", wire::FieldKind::WideString, false, true, false, 20},
                    {"b", wire::FieldKind::Boolean, false, false, false, 0},
                    {"f", wire::FieldKind::Float, false, false, false, 0},
                    {"g", wire::FieldKind::Graphic, false, false, false, 0}};
    // One row with a cell for each of the six fields, in the same order; the text holds letters
    // outside ASCII.
    kinds.rows = {{Value::int32(-7), Value::int64(-1), text("Grüße"), Value::boolean(false),
                   Value::real(2.5), bytes("BM")}};
    return {{"empty", wire::encodePacket(empty).toString()},
            {"rows", wire::encodePacket(rows).toString()},
            {"params", wire::encodePacket(withParams).toString()},
            {"kinds", wire::encodePacket(kinds).toString()}};
}

// One change of each kind: the insert has only a new row, the delete only an old row, and the
// modify has both with the same key 3.
wire::DeltaPacket delta() {
    wire::DeltaPacket d;
    d.fields = pictureFields();
    d.changes = {{1, wire::ChangeKind::Insert, std::nullopt, row(10, "ten")},
                 {2, wire::ChangeKind::Delete, row(1, "one"), std::nullopt},
                 {3, wire::ChangeKind::Modify, row(3, ""), row(3, "three")}};
    return d;
}

// The connection seed inserts key 5 with this and later removes it with deleteOnly(5).
wire::DeltaPacket insertOnly(int key) {
    wire::DeltaPacket d;
    d.fields = pictureFields();
    d.changes = {{1, wire::ChangeKind::Insert, std::nullopt, row(key, "picture")}};
    return d;
}

wire::DeltaPacket deleteOnly(int key) {
    wire::DeltaPacket d;
    d.fields = pictureFields();
    d.changes = {{1, wire::ChangeKind::Delete, row(key, "picture"), std::nullopt}};
    return d;
}

// Two entries, one insert and one delete, with different reconcile responses; the second has a
// code of -1 and a non-empty last field.
wire::ErrorPacket errors() {
    return {{{1, wire::ChangeKind::Insert, "UNIQUE constraint failed: pictures.Primary_key", 19,
              wire::ReconcileResponse::Skip, ""},
             {2, wire::ChangeKind::Delete, "Record not found or changed by another user", -1,
              wire::ReconcileResponse::Abort, "context"}}};
}

// One integer key field and one key value, the packet that AS_RowRequest takes in its second
// argument.
wire::RowRequestPacket rowRequest(int key) {
    return {{{"Primary_key", wire::FieldKind::Integer, true, false, true, 0}}, {Value::int32(key)}};
}

// --- protocol

namespace M = wire::TServerMethods1;

// The command text is the class name, a dot and the method name; the handle lets a later
// ExecuteRequest or CloseCommandRequest refer to this command.
wire::PrepareRequest prepare(std::uint32_t clientHandle, const char* method) {
    return {clientHandle, wire::kServerMethodCommandType, std::string(M::kName) + "." + method};
}

// The provider name as text, the first argument of every AS_ call below.
Value provider() {
    return text(M::kProviderName);
}

// Each method's name and a valid list of values for it.
std::vector<std::pair<const char*, std::vector<Value>>> calls() {
    // A one-column table with one row, passed as the second argument of
    // DataSetProvider1GetTableName.
    wire::Table table{"pictures", {{"Primary_key", wire::ValueKind::Int32}}, {{Value::int32(1)}}};
    // The ReverseString argument ends in a UTF-16 surrogate pair, so that its seed carries a
    // character beyond the basic plane.
    return {
        {M::EchoString::kName, {text("hello"), Value::null()}},
        {M::ReverseString::kName, {Value::text(u"ab\xD83D\xDE00"), Value::null()}},
        {M::GetPicture::kName, {bytes("BM picture bytes")}},
        {M::GetString::kName, {text("picture text")}},
        {M::DSServerModuleCreate::kName, {Value::json("null")}},
        {M::DataSetProvider1BeforeGetRecords::kName,
         {Value::json("{}"), Value::variant(Value::array({Value::int32(1), text("x")}))}},
        {M::DataSetProvider1AfterGetRecords::kName, {Value::json("null"), Value::empty()}},
        {M::DataSetProvider1GetTableName::kName,
         {Value::json("null"), Value::table(table), text("")}},
        {M::AS_GetRecords::kName,
         {provider(), Value::int32(-1), Value::int32(0), Value::int32(M::AS_GetRecords::grMetaData),
          text(""), Value::null(), Value::empty(), Value::null()}},
        {M::AS_ApplyUpdates::kName,
         {provider(), bytes(wire::encodePacket(delta()).toString()), Value::int32(-1),
          Value::int32(0), Value::empty(), Value::null()}},
        {M::AS_RowRequest::kName,
         {provider(), bytes(wire::encodePacket(rowRequest(10)).toString()), Value::int32(2),
          Value::empty(), Value::null()}},
    };
}

// Each spec becomes a descriptor whose position is its index in specs, counting from 0.
std::vector<wire::ParamDescriptor> paramsOf(std::span<const wire::ParamSpec> specs) {
    std::vector<wire::ParamDescriptor> out;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        wire::ParamDescriptor p;
        p.dataType = specs[i].type;
        p.direction = specs[i].direction;
        p.name = specs[i].name;
        p.position = static_cast<std::int32_t>(i);
        out.push_back(p);
    }
    return out;
}

// Frames simply follow one another with nothing between them, as the connection target cuts them
// apart again by their headers.
std::string connection(const std::vector<std::string>& frames) {
    std::string out;
    for (const std::string& f : frames) out += f;
    return out;
}

// --- BMP files, built field by field

std::string le16(std::uint16_t v) {
    std::string s(2, '\0');
    wire::putLittle16(reinterpret_cast<unsigned char*>(s.data()), v);
    return s;
}
std::string le32(std::uint32_t v) {
    std::string s(4, '\0');
    wire::putLittle32(reinterpret_cast<unsigned char*>(s.data()), v);
    return s;
}

// A BMP with a 40-byte (or `infoSize`) info header; `extra` goes between header and pixels
// (masks, colour table).
std::string bmp(std::int32_t width, std::int32_t height, std::uint16_t bitCount,
                std::uint32_t compression, const std::string& extra, const std::string& pixels,
                std::uint32_t coloursUsed = 0, std::uint32_t infoSize = 40,
                const std::string& infoTail = "") {
    // 14 is the file header written below ("BM" and three 32-bit fields). For the 1bit seed: 14 +
    // 40 + 8 bytes of palette(2) gives 62, and the file size is 62 + 8 = 70.
    const std::uint32_t offset = 14 + infoSize + static_cast<std::uint32_t>(extra.size());
    // The width and height go through uint32_t, so a negative height such as -2 is written as its
    // two's complement.
    std::string info = le32(infoSize) + le32(static_cast<std::uint32_t>(width)) +
                       le32(static_cast<std::uint32_t>(height)) + le16(1) + le16(bitCount) +
                       le32(compression) + le32(static_cast<std::uint32_t>(pixels.size())) +
                       le32(2835) + le32(2835) + le32(coloursUsed) + le32(0) + infoTail;
    // Pads with zeros up to infoSize, or cuts to it; for 32bit_v5 the 16 bytes of infoTail land
    // right after the first 40, and the rest up to 124 stays zero.
    info.resize(infoSize, '\0');
    return "BM" + le32(offset + static_cast<std::uint32_t>(pixels.size())) + le32(0) +
           le32(offset) + info + extra + pixels;
}

// Four bytes per entry, the fourth always zero, so palette(n) adds 4 * n bytes to the offset.
std::string palette(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += static_cast<char>(i * 40);
        out += static_cast<char>(255 - i * 30);
        out += static_cast<char>(i * 70);
        out += '\0';
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> bmps() {
    const std::string masks565 = le32(0xF800) + le32(0x07E0) + le32(0x001F);
    const std::string masks8888 = le32(0x00FF0000) + le32(0x0000FF00) + le32(0x000000FF);
    // A 12-byte header (le32(12) and four le16 fields) with 6 bytes between header and pixels and
    // 4 bytes of pixels, so the offset is 14 + 12 + 6 = 32 and the size 36.
    const std::string core = "BM" + le32(14 + 12 + 6 + 4) + le32(0) + le32(14 + 12 + 6) + le32(12) +
                             le16(2) + le16(1) + le16(1) + le16(1) +
                             std::string("\0\0\0\xff\xff\xff", 6) + std::string("\x80\0\0\0", 4);
    return {
        {"1bit", bmp(3, 2, 1, 0, palette(2), std::string("\xa0\0\0\0\x40\0\0\0", 8), 2)},
        {"4bit", bmp(3, 2, 4, 0, palette(16), std::string("\x12\x30\0\0\x45\x60\0\0", 8))},
        {"8bit", bmp(2, 2, 8, 0, palette(4), std::string("\x01\x02\0\0\x03\x00\0\0", 8), 4)},
        {"16bit555", bmp(2, 1, 16, 0, "", std::string("\x1f\x00\xe0\x7f", 4))},
        {"16bit565", bmp(2, 1, 16, 3, masks565, std::string("\x1f\x00\xe0\x07", 4))},
        {"24bit", bmp(2, 2, 24, 0, "", std::string("\1\2\3\4\5\6\0\0\7\x8\x9\xa\xb\xc\0\0", 16))},
        {"24bit_top_down", bmp(1, -2, 24, 0, "", std::string("\1\2\3\0\4\5\6\0", 8))},
        {"32bit", bmp(2, 1, 32, 0, "", std::string("\1\2\3\x80\4\5\6\xff", 8))},
        {"32bit_bitfields", bmp(2, 1, 32, 3, masks8888, std::string("\1\2\3\x80\4\5\6\xff", 8))},
        {"32bit_alphabitfields",
         bmp(2, 1, 32, 6, masks8888 + le32(0xFF000000), std::string("\1\2\3\x80\4\5\6\xff", 8))},
        {"32bit_v5",
         bmp(1, 1, 32, 3, "", std::string("\1\2\3\4", 4), 0, 124, masks8888 + le32(0xFF000000))},
        {"rle8", bmp(4, 2, 8, 1, palette(3),
                     std::string("\x04\x01\x00\x00\x00\x03\x00\x01\x02\x00\x00\x00\x01", 13), 3)},
        {"rle8_delta", bmp(4, 3, 8, 1, palette(2),
                           std::string("\x02\x01\x00\x02\x01\x01\x01\x00\x00\x00\x01", 11), 2)},
        {"rle4", bmp(5, 1, 4, 2, palette(4), std::string("\x05\x12\x00\x00\x00\x01", 6), 4)},
        {"core", core},
        {"empty", bmp(0, 0, 24, 0, "", "")},
    };
}

}  // namespace

// Exits with 2 and a usage line unless exactly one directory is given.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    Corpus corpus(argv[1]);

    // The target names here are the directories the fuzzer reads its seeds from.
    for (const auto& [name, packet] : dataPackets()) corpus.add("data_packet_fuzz", name, packet);
    corpus.add("delta_packet_fuzz", "mixed", wire::encodePacket(delta()).toString());
    corpus.add("delta_packet_fuzz", "insert", wire::encodePacket(insertOnly(5)).toString());
    corpus.add("delta_packet_fuzz", "delete", wire::encodePacket(deleteOnly(5)).toString());
    corpus.add("error_packet_fuzz", "two", wire::encodePacket(errors()).toString());
    corpus.add("error_packet_fuzz", "none", wire::encodePacket(wire::ErrorPacket{}).toString());
    corpus.add("row_request_packet_fuzz", "key", wire::encodePacket(rowRequest(7)).toString());

    // Requests, one body each.
    corpus.add("request_fuzz", "connect", body(wire::Request(wire::ConnectRequest{})));
    // A connect request that carries three parameters, where the one above carries none.
    corpus.add("request_fuzz", "connect_params",
               body(wire::Request(wire::ConnectRequest{
                   {{"DriverName", "DataSnap"}, {"Filters", "{}"}, {"BufferKBSize", "32"}}})));
    corpus.add("request_fuzz", "close", body(wire::Request(wire::CloseCommandRequest{3})));
    corpus.add("request_fuzz", "disconnect", body(wire::Request(wire::DisconnectRequest{})));
    // Every method gets a prepare seed and an execute seed; the execute uses handle 1 and the
    // values from calls.
    for (const auto& [method, values] : calls()) {
        corpus.add("request_fuzz", std::string("prepare_") + method,
                   body(wire::Request(prepare(1, method))));
        corpus.add("request_fuzz", std::string("execute_") + method,
                   body(wire::Request(wire::ExecuteRequest{1, values})));
    }

    // Replies, the first byte choosing which one the client waits for.
    const auto reply = [&](char choice, const std::string& name, const std::string& b) {
        // The choice is one byte put in front of the body; 0 to 3 follow connect, prepare, execute
        // and acknowledge, in the order of the replies below.
        corpus.add("reply_fuzz", name, std::string(1, choice) + b);
    };
    reply(0, "connected", body(wire::ConnectReply{1, "Tovimar DataSnap Server"}));
    reply(0, "refused", body(wire::ErrorReply{1, "Transport filter 'x' is not supported"}));
    reply(1, "prepared_records", body(wire::PrepareReply{1, paramsOf(M::AS_GetRecords::kParams)}));
    reply(1, "prepared_echo", body(wire::PrepareReply{2, paramsOf(M::EchoString::kParams)}));
    reply(2, "executed_echo", body(wire::ExecuteReply{{Value::null(), text("hello")}}));
    // Entry 1 of dataPackets is the rows packet.
    const std::string records = dataPackets()[1].second;
    const wire::ExecuteReply recordsReply{{Value::null(), Value::null(), Value::int32(4),
                                           Value::null(), Value::null(), Value::null(),
                                           Value::empty(), Value::variant(bytes(records))}};
    reply(2, "executed_records", body(recordsReply));
    reply(3, "ack", body(wire::AckReply{}));

    // The client's frame reader: buffer choice, reply choice, then frames as a server sends.
    const std::string session = frame(wire::ConnectReply{1, "Tovimar DataSnap Server"}) +
                                frame(wire::PrepareReply{1, paramsOf(M::EchoString::kParams)}) +
                                frame(wire::ExecuteReply{{Value::null(), text("hello")}});
    // Frame_fuzz reads the first byte as an index into its buffer sizes {8, 64, 4096, 32768} and
    // adds the frame's number to the second byte to choose its reply. Here 0 gives an 8-byte
    // buffer, and frames 0, 1, 2 are read as connect, prepare and execute, the order of the
    // session.
    corpus.add("frame_fuzz", "session_small_buffer", std::string("\0\0", 2) + session);
    // Choice 3 gives the 32768-byte buffer, so the same session is read through the large buffer.
    corpus.add("frame_fuzz", "session_large_buffer", std::string("\3\0", 2) + session);
    // A 64-byte buffer, and reply choice 2 reads the frame as the execute reply it is.
    corpus.add("frame_fuzz", "records", std::string("\1\2", 2) + frame(recordsReply));
    // 40 KiB is larger than the 4096-byte buffer that choice 2 picks, so this frame is cut in
    // place. With its header and the acknowledgement after it, the input still stays under
    // frame_fuzz's 64 KiB limit on the stream. The acknowledgement is frame 1, read with choice 2
    // + 1 = 3.
    const std::string large(40 * 1024, 'x');
    corpus.add("frame_fuzz", "large_frame",
               std::string("\2\2", 2) + frame(wire::ExecuteReply{{Value::null(), bytes(large)}}) +
                   frame(wire::AckReply{}));

    // Whole connections to the server.
    const std::string connect = frame(wire::Request(wire::ConnectRequest{}));
    const std::string disconnect = frame(wire::Request(wire::DisconnectRequest{}));
    // Each method alone: connect, prepare as handle 1, execute it, close the handle, disconnect.
    for (const auto& [method, values] : calls()) {
        corpus.add("connection_fuzz", method,
                   connection({connect, frame(wire::Request(prepare(1, method))),
                               frame(wire::Request(wire::ExecuteRequest{1, values})),
                               frame(wire::Request(wire::CloseCommandRequest{1})), disconnect}));
    }
    // Every update goes through handle 1, which the seed below prepares as AS_ApplyUpdates.
    const auto apply = [](const wire::DeltaPacket& d) {
        return frame(wire::Request(wire::ExecuteRequest{
            1,
            {provider(), bytes(wire::encodePacket(d).toString()), Value::int32(0), Value::int32(0),
             Value::empty(), Value::null()}}));
    };
    // Handle 2 is prepared as AS_GetRecords in the seeds that send this frame.
    const std::string records2 = frame(wire::Request(
        wire::ExecuteRequest{2,
                             {provider(), Value::int32(-1), Value::int32(0), Value::int32(1),
                              text(""), Value::null(), Value::empty(), Value::null()}}));
    // Asks handle 3, prepared as AS_RowRequest, for key 5, the key that insertOnly(5) adds.
    const std::string rowRequest3 = frame(wire::Request(
        wire::ExecuteRequest{3,
                             {provider(), bytes(wire::encodePacket(rowRequest(5)).toString()),
                              Value::int32(2), Value::empty(), Value::null()}}));
    // Records are fetched once after the insert of key 5 and once after its delete, so the one
    // connection goes through both states of the table.
    corpus.add(
        "connection_fuzz", "insert_open_row_delete",
        connection({connect, frame(wire::Request(prepare(1, M::AS_ApplyUpdates::kName))),
                    frame(wire::Request(prepare(2, M::AS_GetRecords::kName))),
                    frame(wire::Request(prepare(3, M::AS_RowRequest::kName))), apply(insertOnly(5)),
                    records2, rowRequest3, apply(deleteOnly(5)), records2, disconnect}));
    // Handle 1 runs GetPicture with a few bytes that start with "BM", then handle 2 fetches the
    // records; no disconnect frame ends this stream.
    corpus.add(
        "connection_fuzz", "upload_then_open",
        connection({connect, frame(wire::Request(prepare(1, M::GetPicture::kName))),
                    frame(wire::Request(prepare(2, M::AS_GetRecords::kName))),
                    frame(wire::Request(wire::ExecuteRequest{1, {bytes("BMxyz")}})), records2}));

    // Each BMP file is written whole, with no frame around it, as bmp_fuzz decodes its input
    // directly.
    for (const auto& [name, file] : bmps()) corpus.add("bmp_fuzz", name, file);
    return 0;
}
