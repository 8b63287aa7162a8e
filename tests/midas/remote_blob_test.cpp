// Pictures inline in the packets or left out and fetched on demand: the same rows either way,
// each left-out picture fetched once, and only when it is read.

#include "tests/midas/remote_fixture.h"

namespace tovimar::test {
namespace {

// serverArgs start the server; leftOut tells whether its packets leave the pictures out.
struct Delivery {
    std::vector<std::string> serverArgs;
    bool leftOut;  // whether the packets leave the pictures out
};

class BlobDeliveryTest : public RemoteDataSetTest,
                         public ::testing::WithParamInterface<Delivery> {};

// Counts the recorded calls that equal call exactly.
std::size_t count(const std::vector<std::string>& calls, const std::string& call) {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

// Three seeded rows get pictures. A fourth row, key 4, is posted by a second client with no
// picture and applied. The test then checks display text, sizes and contents, and counts how many
// row requests each delivery mode makes.
TEST_P(BlobDeliveryTest, GivesTheSameRowsAndFetchesEachLeftOutPictureOnce) {
    start(GetParam().serverArgs);
    seed(3);
    PictureClient empty(server().port());  // an empty picture is never left out
    empty.Table().Open();
    empty.Table().Append();
    empty.Table().FieldByName("Primary_key").SetAsInteger(4);
    empty.Table().Post();
    ASSERT_EQ(empty.Table().ApplyUpdates(0), 0);

    const std::size_t from = mark();
    ds().Open();
    std::vector<std::string> shown;
    for (int row = 0; row < ds().DisplayRowCount(); ++row) {
        shown.push_back(ds().FieldByName("Picture").DisplayTextAt(row));
    }
    // Pictures that hold bytes show "(BLOB)" whether they came inline or were left out; the null
    // picture of key 4 shows "(Blob)".
    EXPECT_EQ(shown, (std::vector<std::string>{"(BLOB)", "(BLOB)", "(BLOB)", "(Blob)"}));
    EXPECT_EQ(callsSince(from), (std::vector<std::string>{kOpenCall})) << "showing fetches nothing";

    // Listing each picture's size and whether it is null, as `tovimar-cli list` does.
    std::vector<std::pair<std::int64_t, bool>> listed;
    for (ds().First(); !ds().Eof(); ds().Next()) {
        auto& picture = dynamic_cast<midas::TBlobField&>(ds().FieldByName("Picture"));
        listed.emplace_back(picture.BlobSize(), picture.IsNull());
    }
    // Each 9-byte size and each null flag are known without the contents being requested.
    EXPECT_EQ(listed, (std::vector<std::pair<std::int64_t, bool>>{
                          {9, false}, {9, false}, {9, false}, {0, true}}));
    EXPECT_EQ(callsSince(from), (std::vector<std::string>{kOpenCall})) << "listing fetches nothing";

    for (ds().First(); !ds().Eof(); ds().Next()) {
        const int key = ds().FieldByName("Primary_key").AsInteger();
        auto& picture = dynamic_cast<midas::TBlobField&>(ds().FieldByName("Picture"));
        const std::string expected = key == 4 ? "" : "picture " + std::to_string(key);
        EXPECT_EQ(picture.AsString(), expected);
        // The second read of a picture makes no further request, so three row requests are made
        // when pictures are left out and none otherwise.
        EXPECT_EQ(picture.AsBytes().toString(), expected) << "read again";
    }
    EXPECT_EQ(count(callsSince(from), kRowRequestCall), GetParam().leftOut ? 3u : 0u);

    // A fetched picture goes into an edit and back to the server unchanged.
    ds().First();
    // Key 1 becomes 10 while its fetched picture stays in the row; after reopening, the last row
    // has key 10 and still reads "picture 1".
    ds().Edit();
    ds().FieldByName("Primary_key").SetAsInteger(10);
    ds().Post();
    EXPECT_EQ(ds().ApplyUpdates(0), 0);
    ds().Close();
    ds().Open();
    ds().Last();
    EXPECT_EQ(ds().FieldByName("Primary_key").AsInteger(), 10);
    EXPECT_EQ(ds().FieldByName("Picture").AsString(), "picture 1");
}

// "picture N" is 9 bytes: three of them pass an inline limit of 8.
INSTANTIATE_TEST_SUITE_P(Delivery, BlobDeliveryTest,
                         ::testing::Values(Delivery{{"--blobs", "inline"}, false},
                                           Delivery{{"--blobs", "on-demand"}, true},
                                           Delivery{{"--blobs", "auto"}, false},
                                           Delivery{{"--blobs", "auto", "--inline-limit", "8"},
                                                    true}));

// Every picture is left out, and the first row's key changes to 5 before its picture is read. The
// later read still yields "picture 1", and the picture is still there after the apply and a
// reopen.
TEST_F(RemoteDataSetTest, ALeftOutPictureEditedBeforeItWasReadKeepsTheServersContent) {
    start({"--blobs", "on-demand"});
    seed(2);
    ds().Open();
    ds().Edit();
    ds().FieldByName("Primary_key").SetAsInteger(5);
    ds().Post();
    EXPECT_EQ(ds().FieldByName("Picture").AsString(), "picture 1") << "fetched by its old key";
    EXPECT_EQ(ds().ApplyUpdates(0), 0);
    ds().Close();
    ds().Open();
    ds().Last();
    EXPECT_EQ(ds().FieldByName("Primary_key").AsInteger(), 5);
    EXPECT_EQ(ds().FieldByName("Picture").AsString(), "picture 1");
}

// Key 1 becomes 7 and key 2 is deleted, and neither row's picture is read. The apply is then the
// only call, and after reopening, key 7 still has "picture 1".
TEST_F(RemoteDataSetTest, ChangesToRowsWhosePicturesWereNeverFetchedKeepThePictures) {
    start({"--blobs", "on-demand"});
    seed(3);
    ds().Open();
    ds().Edit();
    ds().FieldByName("Primary_key").SetAsInteger(7);
    ds().Post();
    ds().Next();
    ds().Delete();
    const std::size_t from = mark();
    EXPECT_EQ(ds().ApplyUpdates(0), 0);
    EXPECT_EQ(callsSince(from), (std::vector<std::string>{applyCall(0)})) << "nothing fetched";
    ds().Close();
    ds().Open();
    EXPECT_EQ(keys(), (std::vector<int>{3, 7}));
    ds().Last();
    EXPECT_EQ(ds().FieldByName("Picture").AsString(), "picture 1");
}

// A second client deletes key 1 first. Reading that row's picture then fails with an EOleException
// that names the missing key, while DisplayText still gives "(BLOB)", which needs no fetch.
TEST_F(RemoteDataSetTest, APictureWhoseRowIsGoneFailsToFetch) {
    start({"--blobs", "on-demand"});
    seed(2);
    ds().Open();
    PictureClient other(server().port());
    other.Table().Open();
    other.Table().Delete();
    ASSERT_EQ(other.Table().ApplyUpdates(0), 0);

    EXPECT_EQ(failureOf([&] { ds().FieldByName("Picture").AsString(); }),
              "EOleException: The record with Primary_key = 1 no longer exists");
    EXPECT_EQ(ds().FieldByName("Picture").DisplayText(), "(BLOB)");
}

// The field reports ftGraphic. A picture set through SetGraphicData comes back from the server as
// an 8-byte header followed by "BM". GraphicData strips that header, and the display text is
// "(GRAPHIC)".
TEST_F(RemoteDataSetTest, AGraphicPictureCarriesItsHeaderThroughTheServer) {
    start({"--picture-kind", "graphic"});
    ds().Open();
    auto& picture = dynamic_cast<midas::TBlobField&>(ds().FieldByName("Picture"));
    EXPECT_EQ(picture.DataType(), midas::ftGraphic);
    ds().Append();
    ds().FieldByName("Primary_key").SetAsInteger(1);
    picture.SetGraphicData("BM");
    ds().Post();
    ASSERT_EQ(ds().ApplyUpdates(0), 0);
    ds().Close();
    ds().Open();
    auto& stored = dynamic_cast<midas::TBlobField&>(ds().FieldByName("Picture"));
    EXPECT_EQ(stored.AsString(), std::string("\x01\x00\x00\x01\x02\x00\x00\x00", 8) + "BM");
    EXPECT_EQ(stored.GraphicData().toString(), "BM");
    EXPECT_EQ(stored.DisplayText(), "(GRAPHIC)");
}

}  // namespace
}  // namespace tovimar::test
