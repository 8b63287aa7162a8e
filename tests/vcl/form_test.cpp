// A form owns what it builds: links resolved after every component exists, controls aligned to
// the right edge, a tab order, and an order of freeing that lets controls go before the data
// they show.

#include "platform/vcl/form.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/button.h"
#include "platform/vcl/image.h"
#include "tests/support/scripted_dialogs.h"

namespace tovimar::test {
namespace {

using Log = std::vector<std::string>;

// A non-visual component that writes what happens to it into a log.
class TRecorder : public rtl::TComponent {
  public:
    explicit TRecorder(std::string name) : rtl::TComponent(std::move(name)) {}
    // Relies on log having been set, as the form below does right after creating each recorder.
    ~TRecorder() override { log->push_back("free " + Name); }
    // The expected log has this notice for each recorder before anything is freed.
    void OwnerDestroying() { log->push_back("owner going, told " + Name); }

    std::shared_ptr<Log> log;
    TRecorder* partner = nullptr;
};

// A button that writes its freeing into the same log.
class TRecordingButton : public vcl::TButton {
  public:
    using vcl::TButton::TButton;
    ~TRecordingButton() override { log->push_back("free " + Name); }
    std::shared_ptr<Log> log;
};

class TTestForm : public vcl::TForm {
  public:
    // Components are created in the order First, Image, Grid, Button, Second, and Loaded() comes
    // only after Second exists. The test below checks that the link named earlier then leaves
    // First->partner pointing at Second.
    explicit TTestForm(std::shared_ptr<Log> log) : vcl::TForm(nullptr) {
        SetClientSize(400, 300);
        First = CreateComponent<TRecorder>("First");
        First->log = log;
        // Names a component made after it.
        LinkLater<TRecorder>("Second", [this](TRecorder& second) { First->partner = &second; });
        Image = CreateComponent<vcl::TImage>("Image");
        Image->SetBounds(10, 10, 50, 50);
        Grid = CreateComponent<TRecordingButton>("Grid");
        Grid->log = log;
        // Grid starts flush with the right edge of the 400-wide client (300 + 100) at the full
        // height of 300. alRight is expected to keep it there.
        Grid->SetBounds(300, 0, 100, 300);
        Grid->Align = vcl::TAlign::alRight;
        // Button gets tab order 0 and Grid gets 1, so Tab goes from Button to Grid and back.
        // Image, given no tab order, is left out of the chain.
        Grid->TabOrder = 1;
        Button = CreateComponent<TRecordingButton>("Button");
        Button->log = log;
        Button->SetBounds(10, 100, 80, 25);
        Button->TabOrder = 0;
        Second = CreateComponent<TRecorder>("Second");
        Second->log = log;
        Loaded();
    }

    TRecorder* First = nullptr;
    vcl::TImage* Image = nullptr;
    TRecordingButton* Grid = nullptr;
    TRecordingButton* Button = nullptr;
    TRecorder* Second = nullptr;
};

TEST(Form, ResolvesLinksToComponentsMadeLaterAndFindsComponentsByName) {
    TTestForm form(std::make_shared<Log>());
    EXPECT_EQ(form.First->partner, form.Second);
    // Lookup ignores case: "second" finds Second, and an unknown name gives null.
    EXPECT_EQ(form.FindComponent("second"), form.Second);
    EXPECT_EQ(form.FindComponent("Third"), nullptr);
    std::vector<std::string> names;
    // Components are listed in creation order.
    for (int i = 0; i < form.ComponentCount(); ++i) names.push_back(form.Components(i)->Name);
    EXPECT_EQ(names, (std::vector<std::string>{"First", "Image", "Grid", "Button", "Second"}));
}

TEST(Form, TellsEveryComponentItsOwnerIsGoingThenFreesControlsThenTheRestNewestFirst) {
    auto log = std::make_shared<Log>();
    // The form is built and freed at once. The expected log shows every recorder told first, then
    // controls freed newest first (Button, Grid), then the other components newest first (Second,
    // First). Image writes nothing to the log.
    std::make_unique<TTestForm>(log).reset();
    EXPECT_EQ(*log, (Log{"owner going, told First", "owner going, told Second", "free Button",
                         "free Grid", "free Second", "free First"}));
}

TEST(Form, KeepsARightAlignedControlAgainstTheRightEdgeAtFullHeight) {
    TTestForm form(std::make_shared<Log>());
    EXPECT_EQ(form.Grid->geometry(), QRect(300, 0, 100, 300));
    form.SetClientSize(640, 480);
    // Worked numbers: at 640 × 480 the right-aligned Grid moves to 640 − 100 = 540 and grows to
    // height 480. The unaligned Image and Button keep their bounds.
    EXPECT_EQ(form.Grid->geometry(), QRect(540, 0, 100, 480));
    EXPECT_EQ(form.Image->geometry(), QRect(10, 10, 50, 50));
    EXPECT_EQ(form.Button->geometry(), QRect(10, 100, 80, 25));
}

// Where Tab goes from `widget`: the next widget in the focus chain that takes focus.
QWidget* nextTabStop(QWidget* widget) {
    QWidget* next = widget->nextInFocusChain();
    // The walk stops after 100 steps, so a chain with no focusable widget cannot loop forever.
    for (int i = 0; i < 100 && next->focusPolicy() == Qt::NoFocus; ++i)
        next = next->nextInFocusChain();
    return next;
}

TEST(Form, FollowsTheTabOrderAndLeavesControlsWithoutOneOutOfIt) {
    TTestForm form(std::make_shared<Log>());
    EXPECT_EQ(nextTabStop(form.Button), form.Grid);
    EXPECT_EQ(nextTabStop(form.Grid), form.Button);
    EXPECT_EQ(form.Image->focusPolicy(), Qt::NoFocus);
}

TEST(Form, AsksOnCloseQueryAndStaysOpenWhenItRefusesOrFails) {
    ScriptedDialogs dialogs;
    TTestForm form(std::make_shared<Log>());
    form.show();
    const struct {
        const char* name;
        vcl::TCloseQueryEvent query;
        bool closes;
    } cases[] = {
        {"agrees", [](rtl::TComponent*, bool&) {}, true},
        {"refuses", [](rtl::TComponent*, bool& canClose) { canClose = false; }, false},
        {"fails", [](rtl::TComponent*, bool&) { throw rtl::Exception("cannot apply"); }, false},
    };
    for (const auto& c : cases) {
        // The form is shown again in each case, since an accepted close hides it.
        form.show();
        form.OnCloseQuery = c.query;
        // A failing OnCloseQuery counts as a refusal: close returns false, the form stays visible,
        // and the exception's message, with its period, is the one box shown.
        EXPECT_EQ(form.close(), c.closes) << c.name;
        EXPECT_EQ(form.isVisible(), !c.closes) << c.name;
    }
    EXPECT_EQ(dialogs.texts(), std::vector<std::string>{"cannot apply."});
}

}  // namespace
}  // namespace tovimar::test
