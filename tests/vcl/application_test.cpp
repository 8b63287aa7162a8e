// The application object: its title, and the default exception handler that every failure
// reaches, whether it escapes a click handler, a Qt event or a form's OnCreate.

#include "platform/vcl/application.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QEvent>
#include <QWidget>

#include <memory>
#include <stdexcept>

#include "platform/dbx/driver_registry.h"
#include "platform/dbx/sql_connection.h"
#include "platform/rtl/exceptions.h"
#include "platform/vcl/button.h"
#include "platform/vcl/form.h"
#include "tests/support/scripted_dialogs.h"

namespace tovimar::test {
namespace {

using vcl::TMsgDlgBtn;
using vcl::TMsgDlgType;

// Each case pairs a path with its expected title. In "/opt/x.y/MyTool.run.sh" the dot in the
// directory is passed over. Only the file name "MyTool.run.sh" is cut at its first dot, giving
// "MyTool", and lower-casing everything after the "M" gives "Mytool".
TEST(ApplicationTitle, IsTheExecutableNameCutAtTheFirstDotAndLowerCasedAfterTheFirstLetter) {
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"/usr/bin/tovimar", "Tovimar"},
        {"DEMO.EXE", "Demo"},
        {"/opt/x.y/MyTool.run.sh", "Mytool"},
        {"build/release/app/tovimar", "Tovimar"},
        {"/bin/ÄRGER", "Ärger"},
    };
    // The path streamed after the check names the failing case in the test output.
    for (const auto& c : cases) EXPECT_EQ(vcl::TitleFromExeName(c.path), c.title) << c.path;
}

// Builds one link of an inner-exception chain. When next is left null the chain ends there, so
// inner("middle", inner("inner")) is two links deep.
std::shared_ptr<const rtl::Exception> inner(std::string message,
                                            std::shared_ptr<const rtl::Exception> next = nullptr) {
    return std::make_shared<rtl::Exception>(std::move(message), std::move(next));
}

// The cases pin down the rule: the innermost non-empty message is chosen, and a period is added
// only when its last character is a letter, a digit or '?'. So "Why?" becomes "Why?.", while
// "Stop!", "(BLOB)", a trailing space or a trailing line break are left as they are, and an empty
// message stays empty.
TEST(DefaultExceptionHandler,
     ShowsTheInnermostMessageWithAPeriodWhereItEndsInALetterDigitOrQuestion) {
    const struct {
        const char* name;
        rtl::Exception exception;
        const char* shown;
    } cases[] = {
        {"letter", rtl::Exception("Field 'Picture' not found"), "Field 'Picture' not found."},
        {"digit", rtl::Exception("Error 7"), "Error 7."},
        {"question mark", rtl::Exception("Why?"), "Why?."},
        {"period", rtl::Exception("Connection refused."), "Connection refused."},
        {"exclamation mark", rtl::Exception("Stop!"), "Stop!"},
        {"parenthesis", rtl::Exception("(BLOB)"), "(BLOB)"},
        {"space", rtl::Exception("trailing "), "trailing "},
        {"line break", rtl::Exception("Socket Error # 10061\r\nConnection refused\r\n"),
         "Socket Error # 10061\r\nConnection refused\r\n"},
        {"non-ASCII last character", rtl::Exception("Показать"), "Показать."},
        {"innermost wins", rtl::Exception("outer", inner("middle", inner("inner"))), "inner."},
        {"empty inner skipped", rtl::Exception("outer", inner("middle", inner(""))), "middle."},
        {"all inner empty", rtl::Exception("outer", inner("")), "outer."},
        {"empty", rtl::Exception(""), ""},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh ScriptedDialogs, so its check for exactly one box sees only the
        // box from that case.
        ScriptedDialogs dialogs;
        try {
            throw c.exception;
        } catch (...) {
            // The handler is called inside the catch block with no object, so what it shows can
            // only come from the exception being handled there, which is the copy of c.exception
            // thrown just above.
            vcl::Application->HandleException(nullptr);
        }
        ASSERT_EQ(dialogs.boxes().size(), 1u) << c.name;
        const vcl::MessageBoxRequest& box = dialogs.boxes()[0].request;
        EXPECT_EQ(box.text, c.shown) << c.name;
        EXPECT_EQ(box.caption, vcl::Application->Title) << c.name;
        EXPECT_EQ(box.type, TMsgDlgType::mtError) << c.name;
        EXPECT_EQ(box.buttons, std::vector<TMsgDlgBtn>{TMsgDlgBtn::mbOK}) << c.name;
    }
}

TEST(DefaultExceptionHandler, ShowsNothingForTheSilentAbortAndTheWhatOfOtherExceptions) {
    ScriptedDialogs dialogs;
    try {
        // EAbort is the silent one and gets no box. A standard exception from outside rtl is shown
        // by its what() text, with the same closing period added.
        throw rtl::EAbort();
    } catch (...) {
        vcl::Application->HandleException(nullptr);
    }
    EXPECT_TRUE(dialogs.boxes().empty());
    try {
        throw std::runtime_error("bad_alloc or the like");
    } catch (...) {
        vcl::Application->HandleException(nullptr);
    }
    EXPECT_EQ(dialogs.texts(), std::vector<std::string>{"bad_alloc or the like."});
}

TEST(DefaultExceptionHandler, CancelsTheMouseCapture) {
    ScriptedDialogs dialogs;
    QWidget widget;
    // The widget is shown before grabbing, since Qt only grabs the mouse for a visible widget. The
    // assertion confirms the grab took effect, so the final check really tests the handler.
    widget.show();
    widget.grabMouse();
    ASSERT_EQ(QWidget::mouseGrabber(), &widget);
    try {
        throw rtl::Exception("failed");
    } catch (...) {
        vcl::Application->HandleException(nullptr);
    }
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

// Throws from whatever event it is sent, as a widget's event handler might.
class ThrowingObject : public QObject {
  public:
    // Throws from every event it receives, so sending it any event makes an exception leave Qt's
    // event dispatch.
    bool event(QEvent* /*event*/) override {
        throw rtl::EDatabaseError("ClientDataSet1: thrown from an event");
    }
};

class FormFailingInOnCreate : public vcl::TForm {
  public:
    // Both handlers are set before Loaded(). The test below expects the OnCreate message to be
    // shown while the form is still being built, and the form to come into being all the same.
    FormFailingInOnCreate() : vcl::TForm(nullptr) {
        Button = CreateComponent<vcl::TButton>("Button1");
        Button->OnClick = [](rtl::TComponent*) { throw rtl::Exception("thrown from a click"); };
        OnCreate = [](rtl::TComponent*) { throw rtl::Exception("thrown from OnCreate"); };
        Loaded();
    }
    vcl::TButton* Button = nullptr;
};

TEST(DefaultExceptionHandler, CatchesWhatEscapesOnCreateAClickAndAQtEventAndTheProgramGoesOn) {
    ScriptedDialogs dialogs;
    FormFailingInOnCreate form;
    EXPECT_EQ(dialogs.texts(), std::vector<std::string>{"thrown from OnCreate."});

    form.show();
    // The click and the sent event each throw. The test expects each to produce one shown message,
    // in order, and the window to stay visible afterwards, so neither escape ends the program.
    form.Button->click();
    ThrowingObject object;
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&object, &event);

    EXPECT_EQ(dialogs.texts(),
              (std::vector<std::string>{"thrown from OnCreate.", "thrown from a click.",
                                        "ClientDataSet1: thrown from an event."}));
    EXPECT_TRUE(form.isVisible());
}

TEST(ShowMessage, IsCentredCaptionedWithTheTitleWithoutIconAndOneOK) {
    ScriptedDialogs dialogs;
    // Unlike the exception handler, ShowMessage adds no period: "70" ends in a digit and is shown
    // unchanged.
    vcl::ShowMessage("70");
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    const vcl::MessageBoxRequest& box = dialogs.boxes()[0].request;
    EXPECT_EQ(box.text, "70");
    EXPECT_EQ(box.caption, vcl::Application->Title);
    EXPECT_EQ(box.type, TMsgDlgType::mtCustom);
    EXPECT_TRUE(box.centredOnScreen);
    EXPECT_EQ(box.buttons, std::vector<TMsgDlgBtn>{TMsgDlgBtn::mbOK});
}

TEST(Hourglass, ShowsWhileAConnectionOpensAndGoesWhateverTheOutcome) {
    // A driver that looks at the pointer while it is being asked to connect, then fails.
    static Qt::CursorShape seen = Qt::ArrowCursor;
    // seen is static so the captureless factory lambda can write it. The factory records the
    // override cursor at the moment Open asks it to connect, then fails.
    dbx::TDBXDriverRegistry::RegisterDriver(
        "CursorProbe", [](const rtl::TStrings&) -> std::unique_ptr<dbx::TDBXConnection> {
            const QCursor* cursor = QApplication::overrideCursor();
            seen = cursor != nullptr ? cursor->shape() : Qt::ArrowCursor;
            throw rtl::Exception("no server here");
        });
    dbx::TSQLConnection connection("SQLConnection1");
    connection.DriverName = "CursorProbe";
    // Open fails, yet the last check expects the override cursor to be gone, so the hourglass is
    // removed on the failing path too.
    EXPECT_THROW(connection.Open(), rtl::Exception);
    EXPECT_EQ(seen, Qt::WaitCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace tovimar::test
