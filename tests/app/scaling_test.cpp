// On a screen of 120 pixels per inch the window scales itself: its font follows the
// resolution, and every place and size follows the font's measured height against the 13
// pixels the stored layout was made for.

#include "ClientMainUnit.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "platform/vcl/application.h"
#include "support/server_process.h"
#include "tests/support/scripted_dialogs.h"

namespace tovimar::test {
namespace {

TEST(WindowScaling, ScalesTheWindowAndEveryControlByTheMeasuredTextHeight) {
    ASSERT_EQ(QGuiApplication::primaryScreen()->logicalDotsPerInchY(), 120);
    ServerProcess server;
    ScriptedDialogs dialogs;
    TForm2 form(vcl::Application, server.port());

    EXPECT_EQ(form.Font().Height, -14) << "11 pixels at 96 per inch";
    const int measured = vcl::TextHeightOf(form.font());
    EXPECT_GT(measured, 13);
    EXPECT_EQ(form.TextHeight, measured);
    EXPECT_EQ(form.PixelsPerInch, 120);
    auto scaled = [measured](int v) { return vcl::MulDiv(v, measured, 13); };

    EXPECT_EQ(form.ClientWidth(), scaled(962));
    EXPECT_EQ(form.ClientHeight(), scaled(411));
    const struct {
        vcl::TControl* control;
        QRect stored;
    } controls[] = {
        {form.Image1, {272, 24, 465, 369}}, {form.Button1, {32, 24, 193, 25}},
        {form.Button2, {32, 72, 193, 25}},  {form.Button3, {32, 112, 193, 25}},
        {form.Button4, {32, 160, 193, 25}}, {form.Button5, {32, 200, 193, 25}},
    };
    for (const auto& c : controls) {
        const QRect expected(scaled(c.stored.x()), scaled(c.stored.y()), scaled(c.stored.width()),
                             scaled(c.stored.height()));
        EXPECT_EQ(c.control->Widget().geometry(), expected) << c.control->Name;
    }
    EXPECT_EQ(form.DBGrid1->geometry(),
              QRect(form.ClientWidth() - scaled(199), 0, scaled(199), form.ClientHeight()));
    EXPECT_EQ(form.DBGrid1->TitleFont().Height, -scaled(11));
    EXPECT_TRUE(dialogs.boxes().empty());
}

}  // namespace
}  // namespace tovimar::test
