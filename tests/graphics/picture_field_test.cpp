// Pictures in the Picture field: the graphic form with its header, the blob form without,
// and reading either back by content.

#include "platform/graphics/picture_field.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/midas/client_dataset.h"
#include "tests/graphics/pictures.h"
#include "tests/midas/failure_of.h"
#include "tests/midas/packets.h"

namespace tovimar::test {
namespace {

using namespace graphics;

// Checks how bitmaps go into and come out of the Picture column of a client dataset. Each test
// loads a packet from pictureTable with a chosen field kind and row count. It then writes with
// AssignBitmapToField or store and reads back through content or AssignFieldToBitmap. Writing
// needs insert or edit mode, so every write follows Append or Edit. store also sets Primary_key to
// the record count plus one and posts the row.
class PictureFieldTest : public ::testing::Test {
  protected:
    // SetData replaces the loaded packet, so calling load again switches the field kind for the
    // next part of a test.
    void load(wire::FieldKind kind, int rows = 0) {
        dataSet_.SetData(wire::encodePacket(pictureTable(rows, kind)));
    }
    midas::TField& picture() { return dataSet_.FieldByName("Picture"); }
    std::string content() {
        // Gives the stored bytes exactly, header included, so tests can compare whole encodings.
        return dynamic_cast<midas::TBlobField&>(picture()).AsBytes().toString();
    }
    void store(const std::string& bytes) {
        dataSet_.Append();
        // A posted row needs a key, and count plus one gives 1 for the first stored row and 2 for
        // the second.
        dataSet_.FieldByName("Primary_key").SetAsInteger(dataSet_.RecordCount() + 1);
        dynamic_cast<midas::TBlobField&>(picture()).SetAsBytes(wire::SharedBytes::copyOf(bytes));
        dataSet_.Post();
    }
    TBitmap twoByTwo() {
        TBitmap bitmap = bitmapOf(2, 2, kTwoByTwoPixels);
        // Reading a picture back yields afIgnored whatever was set here.
        bitmap.SetAlphaFormat(afDefined);
        return bitmap;
    }

    midas::TClientDataSet dataSet_{"ClientDataSet1"};
};

TEST_F(PictureFieldTest, AGraphicFieldStoresTheTwoByTwoPictureAsSeventyEightBytes) {
    load(wire::FieldKind::Graphic);
    dataSet_.Append();
    AssignBitmapToField(picture(), twoByTwo());
    // Eight header bytes plus the 70-byte serial form make 78; the header's size field 0x46 is 70,
    // the length of what follows.
    EXPECT_EQ(toHex(content()), toHex(fromHex("01 00 00 01 46 00 00 00") + kTwoByTwoSerialForm));
}

TEST_F(PictureFieldTest, ABlobFieldStoresTheSerialFormAlone) {
    load(wire::FieldKind::Blob);
    dataSet_.Append();
    AssignBitmapToField(picture(), twoByTwo());
    EXPECT_EQ(toHex(content()), toHex(kTwoByTwoSerialForm));

    // Cancel drops the unposted row so the dataset can be reloaded as a graphic field.
    dataSet_.Cancel();
    load(wire::FieldKind::Graphic);
    dataSet_.Append();
    // With GraphicHeader off, even a graphic field stores only the 70-byte serial form.
    dynamic_cast<midas::TBlobField&>(picture()).GraphicHeader = false;
    AssignBitmapToField(picture(), twoByTwo());
    EXPECT_EQ(content().size(), 70u) << "a graphic field with GraphicHeader off";
}

TEST_F(PictureFieldTest, EitherFormReadsBackAsTheSamePictureWhateverTheFieldsKind) {
    // Each field kind holds one headed and one bare row, so the reader must tell the forms apart
    // by content, not by the field's kind.
    const std::string headed = fromHex("01 00 00 01 46 00 00 00") + kTwoByTwoSerialForm;
    for (const wire::FieldKind kind : {wire::FieldKind::Blob, wire::FieldKind::Graphic}) {
        load(kind);
        store(headed);
        store(kTwoByTwoSerialForm);
        for (int row = 1; row <= 2; ++row) {
            dataSet_.SetRecNo(row);
            TBitmap bitmap;
            AssignFieldToBitmap(bitmap, picture());
            EXPECT_EQ(topFirst(bitmap), kTwoByTwoPixels) << int(kind) << ", row " << row;
            EXPECT_EQ(bitmap.AlphaFormat(), afIgnored);
        }
        dataSet_.Close();
    }
}

TEST_F(PictureFieldTest, OnlyAHeaderThatDescribesTheRestExactlyIsSkipped) {
    load(wire::FieldKind::Blob);
    // Size one short of what follows: the content is read from its first byte, and is no BMP.
    store(fromHex("01 00 00 01 45 00 00 00") + kTwoByTwoSerialForm);
    TBitmap bitmap;
    EXPECT_EQ(failureOf([&] { AssignFieldToBitmap(bitmap, picture()); }),
              "EInvalidGraphic: Bitmap image is not valid");
}

TEST_F(PictureFieldTest, EmptyContentIsAnEmptyPictureAndShortContentAReadError) {
    // One row exists so Edit has a current record to clear.
    load(wire::FieldKind::Graphic, 1);
    TBitmap bitmap = twoByTwo();
    dataSet_.Edit();
    picture().Clear();
    dataSet_.Post();
    // A cleared field turns the prepared 2 × 2 bitmap into an empty one rather than leaving it as
    // it was.
    AssignFieldToBitmap(bitmap, picture());
    EXPECT_TRUE(bitmap.Empty()) << "null";

    // Size 5 matches the five bytes "BM123", so the header is skipped, but reading a bitmap from
    // those five bytes runs out of data.
    store(fromHex("01 00 00 01 05 00 00 00") + "BM123");
    EXPECT_EQ(failureOf([&] { AssignFieldToBitmap(bitmap, picture()); }),
              "EReadError: Stream read error")
        << "5 bytes after a header";

    dataSet_.Close();
    // With zero rows there is no current record, and reading again empties the prepared picture.
    load(wire::FieldKind::Graphic, 0);
    bitmap = twoByTwo();
    AssignFieldToBitmap(bitmap, picture());
    EXPECT_TRUE(bitmap.Empty()) << "no record";
}

TEST_F(PictureFieldTest, AFieldWithoutABlobRefusesBitmapsAndWritingNeedsAnInsertOrEdit) {
    load(wire::FieldKind::Blob, 1);
    TBitmap bitmap;
    midas::TField& key = dataSet_.FieldByName("Primary_key");
    // Only blob fields take bitmaps; the message names both types in each direction.
    EXPECT_EQ(failureOf([&] { AssignBitmapToField(key, twoByTwo()); }),
              "EConvertError: Cannot assign a TBitmap to a TIntegerField");
    EXPECT_EQ(failureOf([&] { AssignFieldToBitmap(bitmap, key); }),
              "EConvertError: Cannot assign a TIntegerField to a TBitmap");
    // Picture is a blob field, but browse mode refuses the write before any conversion.
    EXPECT_EQ(failureOf([&] { AssignBitmapToField(picture(), twoByTwo()); }),
              "EDatabaseError: ClientDataSet1: Dataset not in edit or insert mode");
}

}  // namespace
}  // namespace tovimar::test
