// The main window against a real tovimar-server: what it is built from, what it shows, what
// the grid does to the table, and how it ends.

#include "ClientMainUnit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/vcl/application.h"
#include "support/server_process.h"
#include "tests/app/remote_table.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/window/window_fixture.h"

namespace tovimar::test {
namespace {

using vcl::TMsgDlgBtn;

// A loopback port that nothing listens on.
std::uint16_t unusedPort() {
    // Binds a socket to port 0 on loopback so the system picks a free port, reads that port back,
    // then closes the socket. Nothing listens on the port afterwards, so a connection to it is
    // refused.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname treats length as in/out, so it must start as the size of the buffer.
    socklen_t length = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    // sin_port is in network byte order; ntohs converts it to the host value.
    return ntohs(address.sin_port);
}

// Adds its own server_ to WindowFixture. A new server is started for each test and serves the
// no-argument openWindow.
class WindowTest : public WindowFixture {
  protected:
    using WindowFixture::openWindow;
    // Opens on this fixture's server. The using line above keeps the base's port overload visible,
    // which this overload would otherwise hide.
    std::unique_ptr<TForm2> openWindow() { return openWindow(server_.port()); }

    // Sends the key to whichever widget has focus, so the caller must focus the target first.
    // Processing events lets the grid react before the next step.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key, modifiers);
        QCoreApplication::processEvents();
    }
    // Types a new key into the first record's key cell and leaves the row, which posts it.
    void editFirstKeyInTheGrid(TForm2& form, Qt::Key digit) {
        // Focus comes first because press sends to the focused widget. Return ends the cell edit,
        // and Down leaves the row, which posts the record into the change log without applying it.
        form.DBGrid1->setFocus();
        form.DBGrid1->setCurrentIndex(form.DBGrid1->model()->index(0, 0));
        press(digit);
        press(Qt::Key_Return);
        press(Qt::Key_Down);
    }

    ServerProcess server_;
};

TEST_F(WindowTest, IsBuiltFromItsStoredDescription) {
    auto form = openWindow();
    TForm2& f = *form;
    EXPECT_EQ(f.Caption(), "Tovimar");
    EXPECT_EQ(f.ClientWidth(), 962);
    EXPECT_EQ(f.ClientHeight(), 411);
    EXPECT_EQ(f.Color(), QColor(0xF0, 0xF0, 0xF0));
    EXPECT_EQ(f.Font().Height, -11);
    EXPECT_EQ(vcl::TextHeightOf(f.font()), 13) << "the stored layout needs no scaling here";

    const struct {
        const char* name;
        const std::type_info& kind;
    } order[] = {
        {"Image1", typeid(vcl::TImage)},
        {"DBGrid1", typeid(vcl::TDBGrid)},
        {"Button1", typeid(vcl::TButton)},
        {"Button2", typeid(vcl::TButton)},
        {"Button3", typeid(vcl::TButton)},
        {"Button4", typeid(vcl::TButton)},
        {"Button5", typeid(vcl::TButton)},
        {"DSProviderConnection1", typeid(dbx::TDSProviderConnection)},
        {"SQLConnection1", typeid(dbx::TSQLConnection)},
        {"ClientDataSet1", typeid(midas::TClientDataSet)},
        {"DataSource1", typeid(midas::TDataSource)},
        {"OpenDialog1", typeid(vcl::TOpenDialog)},
    };
    // Components are checked in creation order, so order[i] must match index i. The count is
    // asserted first so the loop stays within the twelve components.
    ASSERT_EQ(f.ComponentCount(), 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(f.Components(i)->Name, order[i].name);
        // typeid of the dereferenced pointer gives the dynamic type, so a subclass would not
        // match.
        EXPECT_EQ(typeid(*f.Components(i)), order[i].kind) << order[i].name;
    }

    const struct {
        vcl::TControl* control;
        QRect bounds;
        int tabOrder;
        const char* caption;
    } controls[] = {
        {f.Image1, {272, 24, 465, 369}, -1, nullptr},
        {f.DBGrid1, {763, 0, 199, 411}, 0, nullptr},
        {f.Button1, {32, 24, 193, 25}, 1, "AddPicture"},
        {f.Button2, {32, 72, 193, 25}, 2, "Delete"},
        {f.Button3, {32, 112, 193, 25}, 3, "Показать картинку из БД"},
        {f.Button4, {32, 160, 193, 25}, 4, "Add by Stream"},
        {f.Button5, {32, 200, 193, 25}, 5, "Add by StringStream"},
    };
    for (const auto& c : controls) {
        EXPECT_EQ(c.control->Widget().geometry(), c.bounds) << c.control->Name;
        EXPECT_EQ(c.control->TabOrder, c.tabOrder) << c.control->Name;
        // Only the buttons get caption, handler and enabled checks. Image1's tab order of -1 marks
        // it as having none.
        if (auto* button = dynamic_cast<vcl::TButton*>(c.control)) {
            EXPECT_EQ(button->Caption(), c.caption);
            EXPECT_TRUE(button->OnClick) << c.control->Name;
            EXPECT_TRUE(button->isEnabled()) << c.control->Name;
        }
    }
    EXPECT_TRUE(f.Image1->Stretch);
    EXPECT_FALSE(f.Image1->Proportional || f.Image1->Center || f.Image1->Transparent ||
                 f.Image1->AutoSize);
    EXPECT_TRUE(f.Image1->Picture().Empty());
    EXPECT_EQ(f.DBGrid1->Align, vcl::TAlign::alRight);
    EXPECT_EQ(f.DBGrid1->TitleFont().Name, "Tahoma");
    EXPECT_EQ(f.DBGrid1->TitleFont().Height, -11);

    // The chain of links, each resolved after every component existed.
    EXPECT_EQ(f.DBGrid1->DataSource(), f.DataSource1);
    EXPECT_EQ(f.DataSource1->DataSet(), f.ClientDataSet1);
    EXPECT_TRUE(f.DataSource1->AutoEdit);
    EXPECT_EQ(f.ClientDataSet1->ProviderName, "DataSetProvider1");
    EXPECT_EQ(f.ClientDataSet1->RemoteServer, f.DSProviderConnection1);
    EXPECT_EQ(f.DSProviderConnection1->ServerClassName(), "TServerMethods1");
    EXPECT_EQ(f.DSProviderConnection1->SQLConnection(), f.SQLConnection1);
    EXPECT_EQ(f.SQLConnection1->DriverName, "DataSnap");
    EXPECT_FALSE(f.SQLConnection1->LoginPrompt);
    // The port parameter must be the fixture's server port, which openWindow passed to the window.
    EXPECT_EQ(f.SQLConnection1->Params.Values("Port"), std::to_string(server_.port()));
    EXPECT_TRUE(f.OpenDialog1->FileName.empty() && f.OpenDialog1->Filter.empty() &&
                f.OpenDialog1->Title.empty() && f.OpenDialog1->InitialDir.empty());
}

// Collects each icon size, checks that it is square, and sorts the list, since availableSizes
// promises no order.
TEST_F(WindowTest, ShowsTheProgramsIconInEachOfItsFiveSizes) {
    auto form = openWindow();
    std::vector<int> sizes;
    for (const QSize& size : form->windowIcon().availableSizes()) {
        EXPECT_EQ(size.width(), size.height());
        sizes.push_back(size.width());
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 256}));
}

// With no picture loaded, the box's corners and centre show the window's face colour, so the empty
// box paints nothing over it.
TEST_F(WindowTest, ThePictureBoxShowsTheWindowBehindItWhileEmpty) {
    auto form = openWindow();
    const QImage shot = form->grab().toImage();
    const QRect box = form->Image1->geometry();
    for (const QPoint p : {box.topLeft(), box.center(), box.bottomRight()}) {
        EXPECT_EQ(shot.pixelColor(p), QColor(0xF0, 0xF0, 0xF0)) << p.x() << "," << p.y();
    }
}

// The kind of Picture field the provider declares decides the grid's text for it: (BLOB) for a
// blob, (GRAPHIC) for a graphic. Each round uses a fresh server holding keys 1 and 2.
TEST_F(WindowTest, ListsTheRemoteTableInTwoColumnsAsTheProviderDeclaresThePicture) {
    const struct {
        const char* kind;
        const char* shown;
    } cases[] = {{"blob", "(BLOB)"}, {"graphic", "(GRAPHIC)"}};
    for (const auto& c : cases) {
        ServerConfig config;
        config.args = {"--picture-kind", c.kind};
        ServerProcess server(config);
        RemoteTable(server.port()).add({1, 2});
        auto form = openWindow(server.port());
        const QAbstractItemModel& grid = *form->DBGrid1->model();
        ASSERT_EQ(grid.columnCount(), 2) << c.kind;
        EXPECT_EQ(grid.headerData(0, Qt::Horizontal).toString(), "Primary_key");
        EXPECT_EQ(grid.headerData(1, Qt::Horizontal).toString(), "Picture");
        ASSERT_EQ(grid.rowCount(), 2) << c.kind;
        for (int row = 0; row < 2; ++row) {
            EXPECT_EQ(grid.data(grid.index(row, 0)).toString(), QString::number(row + 1));
            EXPECT_EQ(grid.data(grid.index(row, 1)).toString(), c.shown) << c.kind;
        }
        EXPECT_TRUE(form->SQLConnection1->Connected());
    }
    // dialogs_ is not cleared between rounds, so this covers both windows.
    EXPECT_TRUE(dialogs_.boxes().empty()) << dialogs_.texts().front();
}

// The refused connection raises one error box before the window becomes visible. The window still
// shows, with an inactive dataset, no connection, an empty grid and every button usable.
TEST_F(WindowTest, WithNoServerShowsTheSocketErrorFirstThenOpensWithAnEmptyGrid) {
    auto form = openWindow(unusedPort());
    ASSERT_EQ(dialogs_.boxes().size(), 1u);
    const ScriptedDialogs::Box& box = dialogs_.boxes()[0];
    EXPECT_EQ(box.request.text, "Socket Error # 10061\r\nConnection refused.");
    EXPECT_EQ(box.request.type, vcl::TMsgDlgType::mtError);
    EXPECT_FALSE(box.windowVisible) << "the box comes before the window";

    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->ClientDataSet1->Active());
    EXPECT_FALSE(form->SQLConnection1->Connected());
    EXPECT_EQ(form->SQLConnection1->DBXConnection(), nullptr);
    EXPECT_EQ(form->DBGrid1->model()->rowCount(), 0);
    EXPECT_EQ(form->DBGrid1->model()->columnCount(), 0);
    for (vcl::TButton* b :
         {form->Button1, form->Button2, form->Button3, form->Button4, form->Button5}) {
        EXPECT_TRUE(b->isVisible() && b->isEnabled()) << b->Name;
    }
}

// Typing 7 over the first key and deleting the third row with Ctrl+Delete leaves two logged
// changes and two local records. The server still holds 1, 2 and 3.
TEST_F(WindowTest, GridEditsJoinTheChangeLogAndNeverReachTheServerUnapplied) {
    RemoteTable table(server_.port());
    table.add({1, 2, 3});
    auto form = openWindow();
    editFirstKeyInTheGrid(*form, Qt::Key_7);
    EXPECT_EQ(form->ClientDataSet1->ChangeCount(), 1);
    EXPECT_EQ(form->DBGrid1->model()->data(form->DBGrid1->model()->index(0, 0)).toString(), "7");

    form->DBGrid1->setCurrentIndex(form->DBGrid1->model()->index(2, 0));
    // The answer is queued before the key press that raises the confirmation.
    dialogs_.answer(TMsgDlgBtn::mbOK);
    press(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(form->ClientDataSet1->RecordCount(), 2);
    EXPECT_EQ(form->ClientDataSet1->ChangeCount(), 2);
    EXPECT_EQ(dialogs_.texts(), std::vector<std::string>{"Delete record?"});

    EXPECT_EQ(table.keys(), (std::vector<int>{1, 2, 3}));
}

// The grid is right-aligned and spans the full height, so its left edge is width - 199 at every
// size. The buttons and image keep their place. The last size restores the stored 962 × 411.
TEST_F(WindowTest, KeepsTheGridAgainstTheRightEdgeWhenResized) {
    auto form = openWindow();
    const QRect button1 = form->Button1->geometry();
    const QRect image = form->Image1->geometry();
    for (const QSize size : {QSize(1200, 600), QSize(700, 300), QSize(962, 411)}) {
        form->resize(size);
        QCoreApplication::processEvents();
        EXPECT_EQ(form->DBGrid1->geometry(), QRect(size.width() - 199, 0, 199, size.height()));
        EXPECT_EQ(form->Button1->geometry(), button1);
        EXPECT_EQ(form->Image1->geometry(), image);
    }
}

// After the first key is edited to 7, closing asks with Yes, No and Cancel. Yes applies, leaving
// the server with 2, 3 and 7 in its order. No discards the change and closes. Cancel keeps the
// window open, and the server is unchanged in both of the last two cases.
TEST_F(WindowTest, ClosingWithUnappliedChangesAsksWhetherToApplyThem) {
    const struct {
        TMsgDlgBtn answer;
        bool closes;
        std::vector<int> serverKeys;
    } cases[] = {
        {TMsgDlgBtn::mbYes, true, {2, 3, 7}},
        {TMsgDlgBtn::mbNo, true, {1, 2, 3}},
        {TMsgDlgBtn::mbCancel, false, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        ServerProcess server;
        RemoteTable table(server.port());
        table.add({1, 2, 3});
        dialogs_.clear();
        auto form = openWindow(server.port());
        editFirstKeyInTheGrid(*form, Qt::Key_7);

        dialogs_.answer(c.answer);
        EXPECT_EQ(form->close(), c.closes);
        ASSERT_EQ(dialogs_.boxes().size(), 1u);
        const vcl::MessageBoxRequest& box = dialogs_.boxes()[0].request;
        EXPECT_EQ(box.text, kApplyChangesQuestion);
        EXPECT_EQ(box.buttons, (std::vector<TMsgDlgBtn>{TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo,
                                                        TMsgDlgBtn::mbCancel}));
        EXPECT_EQ(form->isVisible(), !c.closes);
        form.reset();
        EXPECT_EQ(table.keys(), c.serverKeys);
    }
}

// A close with no changes asks nothing. Editing key 1 to 2, a key another record has, and
// answering Yes makes the apply fail. An error box follows the question, the close is refused and
// the change stays logged.
TEST_F(WindowTest, ClosingWithoutChangesAsksNothingAndARejectedApplyKeepsTheWindowOpen) {
    RemoteTable table(server_.port());
    table.add({1, 2, 3});
    auto form = openWindow();
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(dialogs_.boxes().empty());

    form = openWindow();
    editFirstKeyInTheGrid(*form, Qt::Key_2);  // the key of another record
    dialogs_.answer(TMsgDlgBtn::mbYes);
    EXPECT_FALSE(form->close());
    // The question is box 0 and the apply's error is box 1.
    ASSERT_EQ(dialogs_.boxes().size(), 2u);
    EXPECT_EQ(dialogs_.boxes()[1].request.type, vcl::TMsgDlgType::mtError);
    EXPECT_FALSE(dialogs_.boxes()[1].request.text.empty());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->ClientDataSet1->ChangeCount(), 1)
        << "the rejected change waits in the change log";
    EXPECT_EQ(table.keys(), (std::vector<int>{1, 2, 3}));
}

// Destroying an open window must end the server session with a plain disconnect. After the first
// fetch, the server logs neither another AS_GetRecords nor the "without disconnecting" note.
TEST_F(WindowTest, GoingAwayDisconnectsWithoutTheResetCall) {
    auto form = openWindow();
    ASSERT_TRUE(form->ClientDataSet1->Active());
    ASSERT_TRUE(server_.waitForLog("AS_GetRecords("));
    // The log length is taken here so the checks below see only what came after the window went
    // away.
    const std::size_t opened = server_.log().size();
    form.reset();
    EXPECT_TRUE(server_.waitForLog("disconnected"));
    const std::string after = server_.log().substr(opened);
    EXPECT_EQ(after.find("AS_GetRecords("), std::string::npos) << after;
    EXPECT_EQ(after.find("without disconnecting"), std::string::npos) << after;
}

}  // namespace
}  // namespace tovimar::test
