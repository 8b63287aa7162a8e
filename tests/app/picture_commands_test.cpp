// The window's picture commands against a real tovimar-server: AddPicture, Delete and the show
// command, what they store and show, and what is left when a step of theirs fails.

#include "ClientMainUnit.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/vcl/application.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "tests/app/remote_table.h"
#include "tests/graphics/image_files.h"
#include "tests/graphics/pictures.h"
#include "tests/midas/packets.h"
#include "tests/support/scripted_dialogs.h"

namespace tovimar::test {
namespace {

// The window's face colour. The picture box shows it wherever it holds nothing or a pixel is fully
// transparent, and the show tests compare grabbed pixels against it.
const QColor kBackground(0xF0, 0xF0, 0xF0);

// Answers like ScriptedDialogs, and notes the state of the window's table whenever a box
// comes up, to tell what a command had done before it reported.
class WatchingDialogs : public ScriptedDialogs {
  public:
    // A snapshot of ClientDataSet1 taken as a box opens. -1 marks a count that was not read:
    // records when the dataset was closed, and both counts when no form was set.
    struct Seen {
        bool active = false;
        int records = -1;
        int changes = -1;
    };
    // The window whose dataset is sampled. openWindow clears it before building a new window and
    // sets it afterwards, so a box raised while the window is being constructed is recorded with
    // the default snapshot.
    TForm2* form = nullptr;
    std::vector<Seen> seen;

    // Takes the snapshot before passing the request on to ScriptedDialogs, so it shows the state
    // the command left when it reported, and the reply is still the scripted one.
    vcl::TMsgDlgBtn MessageBox(const vcl::MessageBoxRequest& request) override {
        Seen s;
        if (form != nullptr) {
            s.active = form->ClientDataSet1->Active();
            // RecordCount is read only on an active dataset; on a closed one, records stays -1.
            if (s.active) s.records = form->ClientDataSet1->RecordCount();
            s.changes = form->ClientDataSet1->ChangeCount();
        }
        seen.push_back(s);
        return ScriptedDialogs::MessageBox(request);
    }
};

class PictureCommandsTest : public ::testing::Test {
  protected:
    // Builds, shows and focuses a TForm2 on `port`. Boxes raised during construction, such as a
    // connection error, come before form is set. The caller owns the window and must keep it alive
    // while dialogs_ still points at it.
    std::unique_ptr<TForm2> openWindow(std::uint16_t port) {
        dialogs_.form = nullptr;  // the window of an earlier round may be gone
        auto form = std::make_unique<TForm2>(vcl::Application, port);
        form->show();
        form->activateWindow();
        // Key clicks and grabs need an active window. A failure here is only reported, and the
        // test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        dialogs_.form = form.get();
        return form;
    }

    // Writes `bytes` under `name` in the test's temporary folder and returns the path. Calling it
    // again with the same name overwrites the file.
    std::string file(const char* name, const std::string& bytes) {
        const std::filesystem::path path = dir_ / name;
        writeFile(path, bytes);
        return path.string();
    }
    // A 2×2 PNG with red, green, blue and white pixels. Stretched over the picture box, the white
    // pixel fills the bottom-right quarter, which the show tests sample. The upload tests expect
    // 70 as the reported size of its stored form.
    std::string twoByTwoPng() {
        QImage image(2, 2, QImage::Format_RGB32);
        image.setPixel(0, 0, qRgb(255, 0, 0));
        image.setPixel(1, 0, qRgb(0, 255, 0));
        image.setPixel(0, 1, qRgb(0, 0, 255));
        image.setPixel(1, 1, qRgb(255, 255, 255));
        return file("two.png", encoded(image, "png"));
    }
    // AddPicture with `path` chosen in the dialog (nothing: cancelled).
    void addPicture(TForm2& form, std::optional<std::string> path) {
        // The answer is queued before the click because the click handler opens the file dialog
        // during the click. nullopt scripts a cancel.
        dialogs_.answerOpenFile(std::move(path));
        form.Button1->click();
    }
    // Reads column 0 of the grid's model row by row. It therefore reports what the window's
    // dataset holds now, unapplied edits included, not what the server has.
    std::vector<int> keysShown(TForm2& form) {
        std::vector<int> keys;
        const QAbstractItemModel& grid = *form.DBGrid1->model();
        for (int row = 0; row < grid.rowCount(); ++row)
            keys.push_back(grid.data(grid.index(row, 0)).toInt());
        return keys;
    }
    // The colour the picture box shows at (x, y) of its own area.
    QColor shownAt(TForm2& form, int x, int y) {
        // Grabs the whole window and offsets by the picture box's top-left, so (x, y) is relative
        // to the box. In the stored 465×369 layout, (400, 300) lies in the bottom-right quarter,
        // (400, 100) in the top-right and (100, 300) in the bottom-left.
        const QImage shot = form.grab().toImage();
        return shot.pixelColor(form.Image1->geometry().topLeft() + QPoint(x, y));
    }

    // Shared by every window a test opens. Tests that loop call clear() each round so texts()
    // holds only that round's boxes.
    WatchingDialogs dialogs_;
    // Temporary folder for the picture files written by file(); the paths stay valid for the whole
    // test.
    TempDir dir_;
};

// Runs once per picture kind the server can declare. Each round starts its own server, so the
// table is empty and the first key is 1. The graphic kind stores the serial form behind an extra
// header. Contents are compared as hex so a mismatch prints readably.
TEST_F(PictureCommandsTest, AddPictureKeysOneOnAnEmptyTableAndStoresTheFieldsForm) {
    const struct {
        const char* kind;
        std::string stored;
    } cases[] = {{"blob", kTwoByTwoSerialForm},
                 {"graphic", fromHex("01 00 00 01 46 00 00 00") + kTwoByTwoSerialForm}};
    for (const auto& c : cases) {
        ServerConfig config;
        config.args = {"--picture-kind", c.kind};
        ServerProcess server(config);
        auto form = openWindow(server.port());
        addPicture(*form, twoByTwoPng());

        // The message after << is built only when the check fails, which is exactly when there is
        // a box to print.
        EXPECT_TRUE(dialogs_.boxes().empty()) << dialogs_.texts().front();
        RemoteTable table(server.port());
        EXPECT_EQ(table.keys(), std::vector<int>{1}) << c.kind;
        EXPECT_EQ(toHex(table.content(1)), toHex(c.stored)) << c.kind;
        // The grid shows key 1 without any reopen by the test, so the command fetched the table
        // anew after applying. ChangeCount 0 means nothing is left in the change log.
        EXPECT_EQ(keysShown(*form), std::vector<int>{1}) << "fetched anew";
        EXPECT_EQ(form->ClientDataSet1->ChangeCount(), 0);
    }
}

// Key 4 rules out keying by record count plus one: with keys 1 and 3 left there are two records,
// and 3 would collide with the remaining record.
TEST_F(PictureCommandsTest, AfterTheMiddleOfThreeRecordsIsDeletedAddPictureKeysFour) {
    ServerProcess server;
    RemoteTable table(server.port());
    table.add({1, 2, 3});
    auto form = openWindow(server.port());
    // SetRecNo is 1-based, so record 2 is key 2. Delete removes it and applies at once, as the
    // server's keys right after show.
    form->ClientDataSet1->SetRecNo(2);
    form->Button2->click();
    EXPECT_EQ(table.keys(), (std::vector<int>{1, 3}));
    EXPECT_EQ(keysShown(*form), (std::vector<int>{1, 3}));

    addPicture(*form, twoByTwoPng());
    EXPECT_TRUE(dialogs_.boxes().empty()) << dialogs_.texts().front();
    EXPECT_EQ(table.keys(), (std::vector<int>{1, 3, 4}));
}

// Three rounds on one window. Only the middle one stores a record, so a cancel never falls back to
// a file chosen earlier. The dataset ends browsing rather than left in insert state.
TEST_F(PictureCommandsTest, CancellingTheDialogEndsAddPictureSilently) {
    ServerProcess server;
    auto form = openWindow(server.port());
    addPicture(*form, std::nullopt);  // before any file was ever chosen
    addPicture(*form, twoByTwoPng());
    addPicture(*form, std::nullopt);  // the earlier file is not added again
    EXPECT_TRUE(dialogs_.boxes().empty()) << dialogs_.texts().front();
    EXPECT_EQ(RemoteTable(server.port()).keys(), std::vector<int>{1});
    EXPECT_EQ(form->ClientDataSet1->State(), midas::TDataSetState::dsBrowse);
}

// Each bad path raises exactly one box with the load error. The dataset stays browsing with no
// logged change, so nothing is appended before the file has loaded. OpenDialog1 keeps the rejected
// name.
TEST_F(PictureCommandsTest, AFileThatCannotBeLoadedChangesNothing) {
    ServerProcess server;
    RemoteTable table(server.port());
    table.add({1});
    auto form = openWindow(server.port());
    // A path in the temporary folder that is never written.
    const std::string missing = (dir_ / "missing.png").string();
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {missing, "Cannot open file \"" + missing + "\". No such file or directory."},
        {file("text.png", "not a picture\n"), "Invalid image."},
        {file("empty.jpg", ""), "Invalid image."},
    };
    for (const auto& c : cases) {
        // Cleared each round so texts() is compared against this round's box alone.
        dialogs_.clear();
        addPicture(*form, c.path);
        EXPECT_EQ(dialogs_.texts(), std::vector<std::string>{c.message});
        EXPECT_EQ(form->ClientDataSet1->State(), midas::TDataSetState::dsBrowse);
        EXPECT_EQ(form->ClientDataSet1->ChangeCount(), 0);
        EXPECT_EQ(form->OpenDialog1->FileName, c.path) << "kept for the next command";
    }
    EXPECT_EQ(table.keys(), std::vector<int>{1});
}

// The append fails in two ways. On a closed port the window's open failed and the dataset is
// inactive. Against a server refusing inserts the dataset is open but Append is refused. Either
// way no change is logged and the refusing server's table stays empty.
TEST_F(PictureCommandsTest, AnAppendThatFailsChangesNothing) {
    ServerConfig config;
    config.args = {"--packet-param", "DISABLE_INSERTS"};
    ServerProcess refusing(config);
    const struct {
        std::uint16_t port;
        std::string message;
        bool active;
    } cases[] = {
        {closedPort(), "ClientDataSet1: Cannot perform this operation on a closed dataset.", false},
        {refusing.port(), "ClientDataSet1: Inserts are not allowed.", true},
    };
    for (const auto& c : cases) {
        // Each round's window is destroyed at the end of its iteration.
        auto form = openWindow(c.port);
        // Cleared after opening, so a connection error raised while opening on the closed port is
        // not counted as the command's box.
        dialogs_.clear();
        addPicture(*form, twoByTwoPng());
        EXPECT_EQ(dialogs_.texts(), std::vector<std::string>{c.message});
        EXPECT_EQ(form->ClientDataSet1->Active(), c.active);
        EXPECT_EQ(form->ClientDataSet1->ChangeCount(), 0);
    }
    EXPECT_TRUE(RemoteTable(refusing.port()).keys().empty());
}

TEST_F(PictureCommandsTest, WhenTheApplyFailsTheNewRecordWaitsInTheChangeLog) {
    // Only a rejection is reported after the table is fetched anew; a failed call, or an
    // answer that is no error packet, ends the command where it failed.
    const struct {
        const char* option;
        const char* value;
        const char* message;
        std::vector<int> stored;
    } cases[] = {
        {"--fail-method", "AS_ApplyUpdates=The disk is full. ", "The disk is full.", {}},
        {"--bad-answer", "AS_ApplyUpdates=garbage", "Invalid data packet.", {1}},
    };
    // With a thrown apply the server stores nothing. With a garbage answer the record reached the
    // server's table anyway. In both cases the window keeps its change pending, and its grid still
    // shows the record it appended itself.
    for (const auto& c : cases) {
        ServerConfig config;
        config.args = {c.option, c.value};
        ServerProcess server(config);
        auto form = openWindow(server.port());
        // Cleared after opening so only the command's box is compared.
        dialogs_.clear();
        addPicture(*form, twoByTwoPng());
        EXPECT_EQ(dialogs_.texts(), std::vector<std::string>{c.message}) << c.option;
        EXPECT_TRUE(form->ClientDataSet1->Active()) << "not closed";
        EXPECT_EQ(form->ClientDataSet1->ChangeCount(), 1) << "not reopened";
        EXPECT_EQ(keysShown(*form), std::vector<int>{1});
        EXPECT_EQ(RemoteTable(server.port()).keys(), c.stored) << c.option;
    }
}

// Another client adds key 2 after the window fetched only key 1. The window's next key is
// therefore also 2, and the server rejects it. The snapshot proves the box came after the refetch:
// the dataset is active, holds both server records and has an empty change log, so the rejected
// record is not kept pending.
TEST_F(PictureCommandsTest, ARejectedAddIsReportedOnceTheTableIsFetchedAnew) {
    ServerProcess server;
    RemoteTable other(server.port());
    other.add({1});
    auto form = openWindow(server.port());
    other.add({2});  // behind the window's back: its next key collides
    addPicture(*form, twoByTwoPng());

    ASSERT_EQ(dialogs_.boxes().size(), 1u);
    EXPECT_EQ(dialogs_.boxes()[0].request.type, vcl::TMsgDlgType::mtError);
    EXPECT_FALSE(dialogs_.boxes()[0].request.text.empty());
    ASSERT_EQ(dialogs_.seen.size(), 1u);
    EXPECT_TRUE(dialogs_.seen[0].active);
    EXPECT_EQ(dialogs_.seen[0].records, 2) << "the other client's record is there already";
    EXPECT_EQ(dialogs_.seen[0].changes, 0);
    EXPECT_EQ(other.keys(), (std::vector<int>{1, 2}));
    // RemoteTable::add stores "BM picture " plus the key, so an unchanged content shows the
    // rejected insert did not overwrite the other client's record.
    EXPECT_EQ(other.content(2), "BM picture 2") << "the other client's picture stays";
}

// The apply succeeds but the fetch that follows fails, which leaves the dataset closed and the
// grid empty. A second server on the same database file then confirms the add, since the first one
// fails every fetch.
TEST_F(PictureCommandsTest, WhenTheReopenFailsTheTableStaysClosed) {
    const struct {
        const char* option;
        const char* value;
        const char* message;
    } cases[] = {
        {"--fail-method", "AS_GetRecords=No table", "No table."},
        {"--bad-answer", "AS_GetRecords=garbage", "Invalid data packet."},
    };
    for (const auto& c : cases) {
        ServerConfig config;
        config.args = {c.option, c.value};
        ServerProcess server(config);
        auto form = openWindow(server.port());
        // The server fails every fetch, the first one too: the window's table is loaded here.
        form->ClientDataSet1->SetData(wire::encodePacket(pictureTable(0)));
        // Cleared after the failed open and the manual load, so only the command's box is
        // compared.
        dialogs_.clear();
        addPicture(*form, twoByTwoPng());

        EXPECT_EQ(dialogs_.texts(), std::vector<std::string>{c.message}) << c.option;
        EXPECT_FALSE(form->ClientDataSet1->Active());
        EXPECT_EQ(form->DBGrid1->model()->rowCount(), 0);
        // A plain server on the failing server's database file. The failing server refuses
        // AS_GetRecords, so RemoteTable cannot read through it.
        ServerConfig plain;
        plain.args = {"--database", "sqlite:" + server.databasePath().string()};
        ServerProcess reader(plain);
        EXPECT_EQ(RemoteTable(reader.port()).keys(), std::vector<int>{1}) << "the add was applied";
    }
}

// Another client deletes key 2 after the window loaded it, so the window's delete of record 2
// finds nothing on the server. The server reports this as an error. The window keeps the delete in
// its change log without refetching, so its grid still lacks key 2.
TEST_F(PictureCommandsTest, ARejectedDeleteIsReportedAndStaysPending) {
    ServerProcess server;
    RemoteTable other(server.port());
    other.add({1, 2, 3});
    auto form = openWindow(server.port());
    other.remove(2);  // behind the window's back: its delete finds nothing to delete
    form->ClientDataSet1->SetRecNo(2);
    form->Button2->click();

    ASSERT_EQ(dialogs_.boxes().size(), 1u);
    EXPECT_EQ(dialogs_.boxes()[0].request.type, vcl::TMsgDlgType::mtError);
    EXPECT_FALSE(dialogs_.boxes()[0].request.text.empty());
    EXPECT_EQ(keysShown(*form), (std::vector<int>{1, 3})) << "nothing is fetched anew";
    EXPECT_EQ(form->ClientDataSet1->ChangeCount(), 1) << "sent again by the next apply";
}

// Each window deletes with its first record current. On a closed port the dataset is inactive, so
// RecordCount is not checked. On an empty table Delete refuses. On a server failing applies, the
// record is gone locally (3 to 2) and its delete waits in the change log.
TEST_F(PictureCommandsTest, DeleteFailuresLeaveWhatTheTableSays) {
    ServerConfig config;
    config.args = {"--fail-method", "AS_ApplyUpdates=Locked"};
    ServerProcess failing(config);
    ServerProcess empty;
    RemoteTable(failing.port()).keys();
    {
        // The failing server refuses applies: fill its table through another on its file.
        ServerConfig plain;
        // The filler server stops at the end of this block, before any window opens on the failing
        // server.
        plain.args = {"--database", "sqlite:" + failing.databasePath().string()};
        ServerProcess filler(plain);
        RemoteTable(filler.port()).add({1, 2, 3});
    }
    const struct {
        std::uint16_t port;
        std::string message;
        int records;
        int changes;
    } cases[] = {
        {closedPort(), "ClientDataSet1: Cannot perform this operation on a closed dataset.", -1, 0},
        {empty.port(), "ClientDataSet1: Cannot perform this operation on an empty dataset.", 0, 0},
        {failing.port(), "Locked.", 2, 1},
    };
    for (const auto& c : cases) {
        auto form = openWindow(c.port);
        dialogs_.clear();
        form->Button2->click();
        EXPECT_EQ(dialogs_.texts(), std::vector<std::string>{c.message});
        // A negative count marks the closed-dataset case, where RecordCount is not asked.
        if (c.records >= 0) {
            EXPECT_EQ(form->ClientDataSet1->RecordCount(), c.records);
        }
        EXPECT_EQ(form->ClientDataSet1->ChangeCount(), c.changes);
    }
}

// Five records keyed 1 to 5 in case order, so SetRecNo(i + 1) selects case i. Every picture shown
// must report a defined alpha format. Content whose alpha bytes are all 0 shows only the
// background, and a null field leaves the picture empty.
TEST_F(PictureCommandsTest, TheShowCommandShowsEachKindOfContent) {
    ServerProcess server;
    RemoteTable table(server.port());
    // A 24-bit BMP of another program: one blue pixel, its row padded to 4 bytes.
    const std::string bmp24 = fromHex(
        "42 4D 3A 00 00 00 00 00 00 00 36 00 00 00 28 00 00 00 01 00 00 00 01 00 00 00 "
        "01 00 18 00 00 00 00 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
        "00 00 FF 00 00 00");
    std::string unusedAlpha = kTwoByTwoSerialForm;
    // Zeroes one byte in every four from offset 57 to the end. The case below names these as every
    // alpha byte; all other bytes stay as stored.
    for (std::size_t i = 57; i < unusedAlpha.size(); i += 4) unusedAlpha[i] = 0;
    const struct {
        const char* name;
        std::string content;
        bool empty;
        QColor centre;
    } cases[] = {
        {"serial form", kTwoByTwoSerialForm, false, QColor(255, 255, 255)},
        {"graphic form", fromHex("01 00 00 01 46 00 00 00") + kTwoByTwoSerialForm, false,
         QColor(255, 255, 255)},
        {"24-bit BMP", bmp24, false, QColor(0, 0, 255)},
        {"32-bit BMP, every alpha 0", unusedAlpha, false, kBackground},
        {"null", "", true, kBackground},
    };
    // Keys count from 1 in the order of cases.
    int key = 0;
    for (const auto& c : cases) table.put(++key, c.content);
    auto form = openWindow(server.port());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        // SetRecNo is 1-based, so case i is record i + 1.
        form->ClientDataSet1->SetRecNo(static_cast<int>(i) + 1);
        form->Button3->click();
        EXPECT_TRUE(dialogs_.boxes().empty()) << dialogs_.texts().front();
        EXPECT_EQ(form->Image1->Picture().Empty(), cases[i].empty);
        if (!cases[i].empty) {
            EXPECT_EQ(form->Image1->Picture().AlphaFormat(), graphics::afDefined);
        }
        // The bottom-right quarter: white in the 2 × 2 picture.
        EXPECT_EQ(shownAt(*form, 400, 300), cases[i].centre);
    }
}

// Transparent pixels show kBackground, and the opaque blue shows unchanged. The half-transparent
// red is blended with the background: red (255 + 240) / 2 is about 247, and green (0 + 240) / 2 is
// 120. Both are checked within 8 to allow for rounding.
TEST_F(PictureCommandsTest, TheShowCommandBlendsOverTheWindowsBackground) {
    ServerProcess server;
    // Transparent left column, red at alpha 128 top right, opaque blue bottom right.
    graphics::TBitmap picture =
        bitmapOf(2, 2, fromHex("00 00 00 00  00 00 FF 80  00 00 00 00  FF 00 00 FF"));
    // The bitmap's serial form is stored unchanged under key 1, the only record. The show command
    // therefore needs no SetRecNo to reach it.
    RemoteTable(server.port()).put(1, serialFormOf(picture));
    auto form = openWindow(server.port());
    form->Button3->click();
    // Both left-column points show the background: (0, 0) in the top-left quarter and (100, 300)
    // in the bottom-left.
    EXPECT_EQ(shownAt(*form, 0, 0), kBackground);
    EXPECT_EQ(shownAt(*form, 100, 300), kBackground);
    const QColor mix = shownAt(*form, 400, 100);
    EXPECT_NEAR(mix.red(), (255 + 0xF0) / 2, 8);
    EXPECT_NEAR(mix.green(), 0xF0 / 2, 8);
    EXPECT_EQ(shownAt(*form, 400, 300), QColor(0, 0, 255));
}

// An empty table shows nothing and raises no box. Each bad-content round first shows a good
// picture. Bad content must then leave the box empty with its read error, so the box is cleared
// before the read. Last, a closed dataset has no Picture field to look up.
TEST_F(PictureCommandsTest, TheShowCommandOnNothingShowsNothingAndOnBadContentItsMessage) {
    ServerProcess server;
    RemoteTable table(server.port());
    auto form = openWindow(server.port());
    form->Button3->click();  // an empty table
    EXPECT_TRUE(dialogs_.boxes().empty());
    EXPECT_TRUE(form->Image1->Picture().Empty());

    table.put(1, kTwoByTwoSerialForm);
    table.put(2, "BM1234");
    // A PNG stored raw is content the show command cannot read as a bitmap.
    table.put(3, encoded(gradient(4, 4), "png"));
    // Closing and reopening refetches, so the window sees the three records put after it opened.
    form->ClientDataSet1->Close();
    form->ClientDataSet1->Open();
    const struct {
        int record;
        const char* message;
    } cases[] = {{2, "Stream read error."}, {3, "Bitmap image is not valid."}};
    for (const auto& c : cases) {
        // Showing record 1 first puts a picture in the box. The emptiness checked after the bad
        // record therefore comes from the clearing, not from an earlier empty state.
        form->ClientDataSet1->SetRecNo(1);
        form->Button3->click();
        ASSERT_FALSE(form->Image1->Picture().Empty());
        dialogs_.clear();
        form->ClientDataSet1->SetRecNo(c.record);
        form->Button3->click();
        EXPECT_EQ(dialogs_.texts(), std::vector<std::string>{c.message});
        EXPECT_TRUE(form->Image1->Picture().Empty()) << "cleared before the read";
    }

    // On a closed dataset the field lookup fails before any read.
    form->ClientDataSet1->Close();
    dialogs_.clear();
    form->Button3->click();
    EXPECT_EQ(dialogs_.texts(),
              std::vector<std::string>{"ClientDataSet1: Field 'Picture' not found."});
}

// ---- the upload commands: Add by Stream (Button4) and Add by StringStream (Button5) ----

TEST_F(PictureCommandsTest, AddByStreamShowsTheSizeAndTheServerStoresExactlyThoseBytes) {
    // Button4 sends the PNG's stored form through a server call that bypasses the window's
    // dataset. A custom box shows its size, 70. The other client sees key 2 holding exactly those
    // bytes, and the window's grid is not refetched.
    ServerProcess server;
    RemoteTable other(server.port());
    other.add({1});
    auto form = openWindow(server.port());
    dialogs_.answerOpenFile(twoByTwoPng());
    form->Button4->click();

    EXPECT_EQ(dialogs_.texts(), std::vector<std::string>{"70"});
    EXPECT_EQ(dialogs_.boxes()[0].request.type, vcl::TMsgDlgType::mtCustom);
    EXPECT_EQ(other.keys(), (std::vector<int>{1, 2}));
    EXPECT_EQ(toHex(other.content(2)), toHex(kTwoByTwoSerialForm));
    EXPECT_EQ(keysShown(*form), std::vector<int>{1}) << "the grid is left as it was";
}

// Button5 sends the same bytes as a string. Its box reports the length, and the server stores the
// bytes unchanged under key 3. The window then refetches, which makes the first record current
// even though record 2 was selected before.
TEST_F(PictureCommandsTest, AddByStringStreamShowsTheLengthStoresTheSameBytesAndReloads) {
    ServerProcess server;
    RemoteTable other(server.port());
    other.add({1, 2});
    auto form = openWindow(server.port());
    form->ClientDataSet1->SetRecNo(2);
    dialogs_.answerOpenFile(twoByTwoPng());
    form->Button5->click();

    EXPECT_EQ(dialogs_.texts(), std::vector<std::string>{"string on client 70"});
    EXPECT_EQ(toHex(other.content(3)), toHex(kTwoByTwoSerialForm)) << "every byte came back";
    EXPECT_EQ(keysShown(*form), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(form->ClientDataSet1->RecNo(), 1);
}

// On a closed port the window has no connection, so both uploads fail with the nil-connection
// message before any file dialog. With a connection, a cancelled dialog ends each upload silently:
// no box, no record and no upload call in the server's log.
TEST_F(PictureCommandsTest, UploadsWithoutAConnectionFailAtOnceAndACancelSendsNothing) {
    const std::uint16_t port = closedPort();
    auto form = openWindow(port);  // the open fails: no connection
    dialogs_.clear();
    for (vcl::TButton* button : {form->Button4, form->Button5}) {
        dialogs_.clear();
        button->click();
        EXPECT_EQ(dialogs_.texts(), std::vector<std::string>{
                                        "Connection cannot be nil.  Make sure the connection has "
                                        "been opened."});
    }
    EXPECT_TRUE(dialogs_.openFileRequests().empty()) << "no dialog before the connection";

    ServerProcess server;
    auto connected = openWindow(server.port());
    for (vcl::TButton* button : {connected->Button4, connected->Button5}) {
        dialogs_.clear();
        dialogs_.answerOpenFile(std::nullopt);
        button->click();
        EXPECT_TRUE(dialogs_.boxes().empty());
    }
    EXPECT_TRUE(RemoteTable(server.port()).keys().empty());
    EXPECT_EQ(server.log().find("GetPicture("), std::string::npos);
    EXPECT_EQ(server.log().find("GetString("), std::string::npos);
}

TEST_F(PictureCommandsTest, UploadFailuresComeAfterWhatWasDone) {
    // The server fails the call: nothing stored, no reload.
    {
        ServerConfig config;
        config.args = {"--fail-method", "GetString=No room"};
        ServerProcess server(config);
        auto form = openWindow(server.port());
        dialogs_.clear();
        dialogs_.answerOpenFile(twoByTwoPng());
        form->Button5->click();
        // The length box comes before the server call, so a failing call still shows it first,
        // followed by the server's message.
        EXPECT_EQ(dialogs_.texts(), (std::vector<std::string>{"string on client 70", "No room."}));
    }
    // A file that cannot be loaded: its message, and nothing sent.
    {
        ServerProcess server;
        auto form = openWindow(server.port());
        for (vcl::TButton* button : {form->Button4, form->Button5}) {
            dialogs_.clear();
            // Each button gets a freshly written unreadable file under the same name.
            dialogs_.answerOpenFile(file("text.png", "not a picture\n"));
            button->click();
            EXPECT_EQ(dialogs_.texts(), std::vector<std::string>{"Invalid image."});
        }
        EXPECT_EQ(server.log().find("GetPicture("), std::string::npos);
        EXPECT_EQ(server.log().find("GetString("), std::string::npos);
    }
    // The table's open failed but the connection stands: the text is sent, then the refresh
    // finds the table closed.
    {
        ServerConfig config;
        config.args = {"--fail-method", "AS_GetRecords=No table"};
        ServerProcess server(config);
        auto form = openWindow(server.port());
        // The open failed only at AS_GetRecords; the connection the upload needs was still made.
        ASSERT_FALSE(form->ClientDataSet1->Active());
        dialogs_.clear();
        dialogs_.answerOpenFile(twoByTwoPng());
        form->Button5->click();
        EXPECT_EQ(dialogs_.texts(),
                  (std::vector<std::string>{
                      "string on client 70",
                      "ClientDataSet1: Cannot perform this operation on a closed dataset."}));
        // The server's log shows the 70 bytes were stored even though the refresh after the upload
        // failed.
        EXPECT_TRUE(server.waitForLog("GetString stored 70 bytes"));
    }
    // Unapplied changes: the text is sent, the refresh refuses, the grid keeps its rows.
    {
        ServerProcess server;
        RemoteTable other(server.port());
        other.add({1});
        auto form = openWindow(server.port());
        // An unapplied delete in the change log makes the refresh after the upload refuse to run.
        form->ClientDataSet1->Delete();
        dialogs_.clear();
        dialogs_.answerOpenFile(twoByTwoPng());
        form->Button5->click();
        EXPECT_EQ(dialogs_.texts(),
                  (std::vector<std::string>{
                      "string on client 70",
                      "ClientDataSet1: Must apply updates before refreshing data."}));
        // The server holds key 2 from the upload. The grid is empty because its only record was
        // deleted locally and the table was not reloaded.
        EXPECT_EQ(other.keys(), (std::vector<int>{1, 2})) << "the text was sent";
        EXPECT_TRUE(keysShown(*form).empty()) << "not reloaded";
        EXPECT_EQ(form->ClientDataSet1->ChangeCount(), 1);
    }
}

}  // namespace
}  // namespace tovimar::test
