// Fields: display text, conversions, blob contents shared with the packet, and the graphic
// header.

#include "platform/midas/fields.h"

#include <gtest/gtest.h>

#include "platform/midas/client_dataset.h"
#include "platform/rtl/exceptions.h"
#include "tests/midas/packets.h"

namespace tovimar::test {
namespace {

using wire::FieldKind;

// Each case builds a one-row packet and a fresh dataset. A picture that holds bytes, or that the
// packet leaves out, shows its type name upper-cased, while a null or empty picture shows it in
// mixed case. DisplayText and DisplayTextAt(0) must agree, and the key field still shows as plain
// text.
TEST(Fields, BlobCellsShowTheirTypeNameUpperCasedWhenTheyHoldAValue) {
    struct Case {
        FieldKind kind;
        wire::Cell cell;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {FieldKind::Blob, picture("BM"), "(BLOB)"},
        {FieldKind::Blob, wire::Value::null(), "(Blob)"},
        {FieldKind::Blob, picture(""), "(Blob)"},
        {FieldKind::Blob, std::nullopt, "(BLOB)"},  // left out: the server has contents
        {FieldKind::Graphic, picture("BM"), "(GRAPHIC)"},
        {FieldKind::Graphic, wire::Value::null(), "(Graphic)"},
        {FieldKind::Graphic, std::nullopt, "(GRAPHIC)"},
    };
    for (const Case& c : cases) {
        wire::DataPacket packet;
        packet.fields = pictureFields(c.kind);
        packet.rows = {pictureRow(-12, c.cell)};
        midas::TClientDataSet ds("ClientDataSet1");
        ds.SetData(wire::encodePacket(packet));
        EXPECT_EQ(ds.FieldByName("Picture").DisplayText(), c.shown);
        EXPECT_EQ(ds.FieldByName("Picture").DisplayTextAt(0), c.shown);
        EXPECT_EQ(ds.FieldByName("Primary_key").DisplayText(), "-12");
    }
}

TEST(Fields, ScalarFieldsConvertAndRefuseWhatTheyCannotHold) {
    wire::DataPacket packet;
    // R is the only field with its second flag set, and every write to it is refused further down.
    packet.fields = {{"I", FieldKind::Integer, false, false, false, 0},
                     {"L", FieldKind::LargeInt, false, false, false, 0},
                     {"S", FieldKind::WideString, false, false, false, 20},
                     {"B", FieldKind::Boolean, false, false, false, 0},
                     {"F", FieldKind::Float, false, false, false, 0},
                     {"R", FieldKind::Integer, false, true, false, 0}};
    packet.rows = {{wire::Value::int32(1), wire::Value::int64(1LL << 40),
                    wire::Value::textUtf8("Ёж"), wire::Value::boolean(true), wire::Value::real(2.5),
                    wire::Value::null()}};
    midas::TClientDataSet ds("ClientDataSet1");
    ds.SetData(wire::encodePacket(packet));

    // 1 << 40 is 1099511627776, which a LargeInt holds but an Integer cannot, so reading it as
    // Integer throws a conversion error.
    EXPECT_EQ(ds.FieldByName("L").AsLargeInt(), 1LL << 40);
    EXPECT_THROW(ds.FieldByName("L").AsInteger(), rtl::EConvertError);
    EXPECT_EQ(ds.FieldByName("S").AsString(), "Ёж");
    EXPECT_EQ(ds.FieldByName("B").DisplayText(), "True");
    EXPECT_EQ(ds.FieldByName("F").DisplayText(), "2.5");
    EXPECT_TRUE(ds.FieldByName("R").IsNull());
    EXPECT_EQ(ds.FieldByName("R").DisplayText(), "");

    ds.Edit();
    // Surrounding spaces are trimmed before parsing. An empty string, written next, makes the
    // field null rather than zero.
    ds.FieldByName("I").SetAsString(" 42 ");
    EXPECT_EQ(ds.FieldByName("I").AsVariant(), wire::Value::int32(42));
    ds.FieldByName("I").SetAsString("");
    EXPECT_TRUE(ds.FieldByName("I").IsNull());
    // Parsed in exponent form as 1000.0, which then reads back as the integer 1000.
    ds.FieldByName("F").SetAsString("1e3");
    EXPECT_EQ(ds.FieldByName("F").AsInteger(), 1000);
    ds.FieldByName("B").SetAsString("false");
    EXPECT_FALSE(ds.FieldByName("B").AsBoolean());

    // Each write must fail with exactly this message. They cover an out-of-range integer, text
    // that does not parse (a comma is not taken as a decimal point), a read through the wrong
    // type, and a write to R.
    const std::vector<std::pair<std::function<void()>, std::string>> refusals = {
        {[&] { ds.FieldByName("I").SetAsLargeInt(1LL << 40); },
         "1099511627776 is not a valid value for field 'I'. The allowed range is -2147483648 to "
         "2147483647"},
        {[&] { ds.FieldByName("I").SetAsString("12x"); }, "'12x' is not a valid integer value"},
        {[&] { ds.FieldByName("F").SetAsString("2,5"); },
         "'2,5' is not a valid floating point value"},
        {[&] { ds.FieldByName("B").SetAsString("maybe"); }, "'maybe' is not a valid boolean value"},
        {[&] { ds.FieldByName("I").SetAsBoolean(true); },
         "Cannot access field 'I' as type Boolean"},
        {[&] { ds.FieldByName("R").SetAsInteger(1); },
         "ClientDataSet1: Field 'R' cannot be modified"},
    };
    // A write that returns normally is itself a failure.
    for (const auto& [write, message] : refusals) {
        try {
            write();
            ADD_FAILURE() << "accepted what should fail with " << message;
        } catch (const rtl::Exception& e) {
            EXPECT_EQ(e.Message(), message);
        }
    }
}

TEST(Fields, BlobContentsAreTheBytesThePacketBrought) {
    const std::string big(1 << 20, 'b');
    wire::DataPacket built = pictureTable(0, FieldKind::Graphic);
    built.rows = {pictureRow(1, picture(big))};
    const wire::SharedBytes bytes = wire::encodePacket(built);

    midas::TClientDataSet ds("ClientDataSet1");
    ds.SetData(bytes);
    auto& field = dynamic_cast<midas::TBlobField&>(ds.FieldByName("Picture"));
    const wire::SharedBytes content = field.AsBytes();
    ASSERT_EQ(content.size(), big.size());
    // The content lies inside the encoded packet's own bytes, so reading the field copies nothing,
    // and a second read returns the same pointer.
    EXPECT_GE(content.data(), bytes.data());
    EXPECT_LE(content.data() + content.size(), bytes.data() + bytes.size());
    EXPECT_EQ(field.AsBytes().data(), content.data()) << "every read shares the same bytes";

    rtl::TMemoryStream stream;
    // Writes the content bytes alone, with nothing added.
    field.SaveToStream(stream);
    EXPECT_EQ(stream.Bytes(), big);
}

TEST(Fields, GraphicFieldsWriteTheHeaderAndEveryReaderSkipsIt) {
    // serial is 70 bytes and header is 8, so header plus serial is 78 bytes.
    const std::string serial = "BM" + std::string(68, '\x7f');  // a 2 by 2 bitmap's 70 bytes
    const std::string header("\x01\x00\x00\x01\x46\x00\x00\x00", 8);
    for (const FieldKind kind : {FieldKind::Graphic, FieldKind::Blob}) {
        midas::TClientDataSet ds("ClientDataSet1");
        ds.SetData(wire::encodePacket(pictureTable(0, kind)));
        ds.Append();
        auto& field = dynamic_cast<midas::TBlobField&>(ds.FieldByName("Picture"));
        // A Graphic field stores the header in front of the data, and a Blob field stores the data
        // alone; GraphicData returns the data without a header in both kinds.
        field.SetGraphicData(serial);
        const std::string stored = field.AsString();
        EXPECT_EQ(stored, kind == FieldKind::Graphic ? header + serial : serial);
        EXPECT_EQ(field.GraphicData().toString(), serial);

        // Recognised by content, whatever the kind; a header that does not describe the rest
        // is content.
        field.SetAsString(header + serial);
        // Content that starts with a header that fits the data reads back without that header in
        // either kind.
        EXPECT_EQ(field.GraphicData().toString(), serial);
        // This differs from header in one byte, so the header no longer fits the 70 bytes after
        // it, and the whole string comes back unchanged.
        const std::string wrongSize = std::string("\x01\x00\x00\x01\x45\x00\x00\x00", 8) + serial;
        field.SetAsString(wrongSize);
        EXPECT_EQ(field.GraphicData().toString(), wrongSize);

        rtl::TMemoryStream stream(header + serial);
        // The position is ignored because LoadFromStream reads from the start, so all 8 + 70 = 78
        // bytes are stored.
        stream.SetPosition(5);
        field.LoadFromStream(stream);
        EXPECT_EQ(field.BlobSize(), 78) << "the whole stream, from its beginning";
    }
}

}  // namespace
}  // namespace tovimar::test
