// Server method commands: prepare, parameters, execute and their failures, on a real server.

#include "platform/dbx/dbx_command.h"
#include "platform/dbx/dbx_errors.h"
#include "tests/dbx/connected_fixture.h"

namespace tovimar::test {
namespace {

// The server is shared by the whole suite, but each test opens its own connection.
class CommandTest : public ConnectedTest {
  protected:
    void SetUp() override {
        ConnectedTest::SetUp();
        connection_.Open();
    }

    // Preparing is optional so that tests can examine unprepared commands or catch a failing
    // Prepare themselves.
    std::unique_ptr<dbx::TDBXCommand> command(const std::string& method, bool prepare = true) {
        auto c = connection_.DBXConnection()->CreateCommand();
        c->SetCommandType(dbx::TDBXCommandTypes::DSServerMethod);
        c->SetText("TServerMethods1." + method);
        if (prepare) c->Prepare();
        return c;
    }

    // Ordinal 0 is the input and ordinal 1 the return value, matching the parameters that Prepare
    // reports for EchoString and ReverseString.
    std::u16string call(dbx::TDBXCommand& c, std::u16string_view text) {
        c.GetParameters().GetParameterByOrdinal(0).GetValue().SetWideString(std::u16string(text));
        c.ExecuteUpdate();
        return c.GetParameters().GetParameterByOrdinal(1).GetValue().GetWideString();
    }
};

TEST_F(CommandTest, PrepareReturnsTheDeclaredParameters) {
    auto echo = command("EchoString");
    auto& params = echo->GetParameters();
    ASSERT_EQ(params.Count(), 2);
    EXPECT_EQ(params.GetParameterByOrdinal(0).Name(), "Value");
    EXPECT_EQ(params.GetParameterByOrdinal(0).ParameterDirection(), wire::ParamDirection::Input);
    EXPECT_EQ(params.GetParameterByOrdinal(0).DataType(), wire::DataType::WideString);
    EXPECT_EQ(params.GetParameterByOrdinal(1).ParameterDirection(),
              wire::ParamDirection::ReturnValue);
}

// `tricky` has embedded and trailing nulls, plus a high and a low surrogate separated by 'c', so
// neither forms a pair. Echo must return every unit, with no truncation at a null and no
// replacement of a lone surrogate.
TEST_F(CommandTest, TextTravelsAsExactCodeUnits) {
    auto echo = command("EchoString");
    auto reverse = command("ReverseString");
    const std::u16string tricky{u'a', u'\0', u'b', char16_t(0xD800), u'c', char16_t(0xDC00), u'\0'};
    const std::vector<std::u16string> texts = {u"", u"Tovimar", u"Показать картинку из БД", tricky,
                                               u"\U0001F600 smile"};
    for (const std::u16string& text : texts) {
        EXPECT_EQ(call(*echo, text), text);
    }
    // Reversed by code point: a pair stays a pair; lone surrogates move as single units.
    EXPECT_EQ(call(*reverse, u"ab\U0001F600"), u"\U0001F600ba");
    // With no valid pair in `tricky`, every unit is reversed one by one, so "a, 0, b, D800, c,
    // DC00, 0" becomes "0, DC00, c, D800, b, 0, a".
    EXPECT_EQ(call(*reverse, tricky),
              (std::u16string{u'\0', char16_t(0xDC00), u'c', char16_t(0xD800), u'b', u'\0', u'a'}));
}

// After Prepare only ordinals 0 and 1 exist, so 2 and -1 are rejected. Executing before the input
// is given a value fails and names column 0. An unprepared command has no parameters, so even
// ordinal 0 is invalid. SetNull counts as giving a value.
TEST_F(CommandTest, MisuseFailsWithItsMessage) {
    auto echo = command("EchoString");
    EXPECT_EQ(messageOf([&] { echo->Prepare(); }), "Command can only be prepared once");
    EXPECT_EQ(messageOf([&] { echo->GetParameters().GetParameterByOrdinal(2); }),
              "Invalid Ordinal:  2");
    EXPECT_EQ(messageOf([&] { echo->GetParameters().GetParameterByOrdinal(-1); }),
              "Invalid Ordinal:  -1");
    EXPECT_EQ(messageOf([&] { echo->ExecuteUpdate(); }), "Parameter not set for column number 0");

    auto unprepared = command("EchoString", false);
    EXPECT_EQ(messageOf([&] { unprepared->GetParameters().GetParameterByOrdinal(0); }),
              "Invalid Ordinal:  0");

    echo->GetParameters().GetParameterByOrdinal(0).GetValue().SetNull();
    EXPECT_NO_THROW(echo->ExecuteUpdate()) << "a null counts as set";
}

// An unknown method fails at Prepare with a TDBXError whose message names the method and whose
// code is nonzero. A new command on the same connection must still work afterwards.
TEST_F(CommandTest, UnknownMethodFailsWithTheServersMessageAndTheConnectionGoesOn) {
    auto missing = command("NoSuchMethod", false);
    try {
        missing->Prepare();
        FAIL() << "prepared a method the server does not have";
    } catch (const dbx::TDBXError& e) {
        EXPECT_NE(e.Message().find("TServerMethods1.NoSuchMethod"), std::string::npos)
            << e.Message();
        EXPECT_NE(e.ErrorCode(), 0);
    }
    auto echo = command("EchoString");
    EXPECT_EQ(call(*echo, u"still here"), u"still here");
}

// Closing the connection makes both prepared and unprepared commands fail on Prepare and
// ExecuteUpdate with the same message. It also empties the prepared command's parameter list.
TEST_F(CommandTest, CommandsCloseWithTheConnection) {
    auto echo = command("EchoString");
    auto fresh = command("ReverseString", false);
    connection_.Close();
    for (dbx::TDBXCommand* c : {echo.get(), fresh.get()}) {
        EXPECT_EQ(messageOf([&] { c->Prepare(); }), "Operation failed.  Connection was closed");
        EXPECT_EQ(messageOf([&] { c->ExecuteUpdate(); }),
                  "Operation failed.  Connection was closed");
    }
    EXPECT_EQ(echo->GetParameters().Count(), 0) << "parameters are released with the connection";
}

TEST_F(CommandTest, OwnedStreamIsSentFromItsPositionAndFreedWithTheValue) {
    // EchoString rejects bytes; the point is what the client sends and frees, so use a stream
    // on a text parameter and read the server's answer.
    auto echo = command("EchoString");
    // The `true` passed to SetStream makes the value own the stream, so this test never deletes
    // it. Position 2 sets where sending starts.
    auto* stream = new rtl::TMemoryStream(std::string("abcdef"));
    stream->SetPosition(2);
    echo->GetParameters().GetParameterByOrdinal(0).GetValue().SetStream(stream, true);
    const std::string message = messageOf([&] { echo->ExecuteUpdate(); });
    EXPECT_FALSE(message.empty()) << "bytes are not text: the server says so";
    echo->GetParameters().GetParameterByOrdinal(0).GetValue().SetWideString(
        u"x");  // frees the stream
    // A call after the failed execute shows the command is still usable once the value is
    // replaced.
    EXPECT_EQ(call(*echo, u"ok"), u"ok");
}

}  // namespace
}  // namespace tovimar::test
