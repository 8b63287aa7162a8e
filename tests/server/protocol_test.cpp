// The protocol as a client sees it, against a real server process.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/server_process.h"
#include "tests/server/raw_client.h"

namespace tovimar::test {
namespace {

using ::testing::HasSubstr;
using wire::DataType;
using wire::ErrorCode;
using wire::ParamDirection;
using wire::Value;

// Gives the numeric value of an ErrorCode, the form in which tests compare it with an error
// reply's code.
constexpr auto code(ErrorCode c) {
    return static_cast<std::int32_t>(c);
}

// gtest builds a new fixture for each test, so every test talks to a server process of its own.
class ServerProtocolTest : public ::testing::Test {
  protected:
    // Connects through ok(), so a refused connect stops the test here; the open connection is
    // returned by value to the caller.
    RawClient connectedClient() {
        RawClient client(server.port());
        ok(client.connect());
        return client;
    }

    // Prepares `text` on `client` and returns its server handle.
    static std::uint32_t prepared(RawClient& client, const std::string& text) {
        return ok(client.prepare(text)).serverHandle;
    }

    // Calls a method with one text argument and returns its text result.
    static std::u16string callWithText(RawClient& client, const std::string& method,
                                       std::u16string_view argument) {
        // The method is looked up under the server class, so "EchoString" becomes
        // "TServerMethods1.EchoString". A fresh command is prepared on every call.
        const std::uint32_t handle = prepared(client, "TServerMethods1." + method);
        // Execute wants one value per declared parameter, input and return alike, so a null Value
        // fills the return slot.
        const wire::ExecuteReply reply =
            ok(client.execute(handle, {Value::text(argument), Value()}));
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a helper that returns a
        // value. If the size is wrong, at() throws std::out_of_range and the test fails on that.
        EXPECT_EQ(reply.values.size(), 2u);
        EXPECT_TRUE(reply.values.at(0).isNull()) << "inputs do not come back";
        return reply.values.at(1).asText();
    }

    ServerProcess server;
};

TEST_F(ServerProtocolTest, ConnectAnswersTheProductAndAHandleOfItsOwnToEachConnection) {
    RawClient first(server.port());
    RawClient second(server.port());
    const wire::ConnectReply a = ok(first.connect());
    const wire::ConnectReply b = ok(second.connect());
    EXPECT_EQ(a.product, "Tovimar DataSnap Server");
    EXPECT_NE(a.connectionHandle, b.connectionHandle);
}

// Both methods share one signature: a wide-string input named Value at position 0 and a
// wide-string return value at position 1. The return parameter's name is not checked.
TEST_F(ServerProtocolTest, PrepareAnswersTheParametersInDeclaredOrder) {
    RawClient client = connectedClient();
    for (const char* method : {"EchoString", "ReverseString"}) {
        SCOPED_TRACE(method);
        const wire::PrepareReply reply =
            ok(client.prepare(std::string("TServerMethods1.") + method));
        ASSERT_EQ(reply.params.size(), 2u);
        EXPECT_EQ(reply.params[0].name, "Value");
        EXPECT_EQ(reply.params[0].dataType, DataType::WideString);
        EXPECT_EQ(reply.params[0].direction, ParamDirection::Input);
        EXPECT_EQ(reply.params[0].position, 0);
        EXPECT_EQ(reply.params[1].dataType, DataType::WideString);
        EXPECT_EQ(reply.params[1].direction, ParamDirection::ReturnValue);
        EXPECT_EQ(reply.params[1].position, 1);
    }
}

TEST_F(ServerProtocolTest, EachPrepareGetsANewHandle) {
    RawClient client = connectedClient();
    EXPECT_NE(prepared(client, "TServerMethods1.EchoString"),
              prepared(client, "TServerMethods1.EchoString"));
}

TEST_F(ServerProtocolTest, EchoStringReturnsTheTextUnitForUnit) {
    const std::u16string large(100'000, u'x');  // large enough to travel by reference
    // The count in the NUL case is needed: built from a pointer alone, the string would stop at
    // the first NUL, and the rest would never be sent. The lone surrogates check that text travels
    // as 16-bit units without requiring valid pairs.
    const std::u16string cases[] = {
        u"",
        u"hello",
        std::u16string(u"nul\0inside", 10),
        u"\xD800 unpaired high",
        u"unpaired low \xDC00",
        u"pair \xD83D\xDE00 and Cyrillic \x041A",
        large,
    };
    RawClient client = connectedClient();
    for (const std::u16string& text : cases) {
        // Only 40 units are converted for the trace, so the large case does not flood the output.
        SCOPED_TRACE(wire::utf16ToUtf8(text.substr(0, 40)));
        EXPECT_EQ(callWithText(client, "EchoString", text), text);
    }
}

// A surrogate pair moves as a whole and keeps its inner order, while a lone surrogate counts as
// one code point. So "a\xD83D\xDE00z" splits into a, the pair and z, and comes back as z, pair, a.
// In the same way, "\xDE00\xD83D" holds two strays, and reversed unit by unit they form a valid
// pair.
TEST_F(ServerProtocolTest, ReverseStringReversesByCodePoint) {
    struct Case {
        std::u16string in, out;
    };
    // The pair case's output ends in a separate literal "a", because "\xDE00a" inside one literal
    // would be read as a single, longer hex escape.
    const Case cases[] = {
        {u"", u""},
        {u"abc", u"cba"},
        {std::u16string(u"a\0b", 3), std::u16string(u"b\0a", 3)},
        {u"a\xD83D\xDE00z",
         u"z\xD83D\xDE00"
         u"a"},  // a pair stays a pair, in order
        {u"\xD83D\xDE00\xD83D\xDE01", u"\xD83D\xDE01\xD83D\xDE00"},
        {u"x\xD800", u"\xD800x"},  // unpaired surrogates are units
        {u"\xDC00y", u"y\xDC00"},
        {u"\xDE00\xD83D", u"\xD83D\xDE00"},  // two strays, reversed, make a pair
    };
    RawClient client = connectedClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<int>(c.in.begin(), c.in.end())));
        EXPECT_EQ(callWithText(client, "ReverseString", c.in), c.out);
    }
}

// After each rejected prepare, an echo on the same connection shows the error left the connection
// working. Method names match case-sensitively ("echostring" is NotFound), a text without a method
// part is BadRequest rather than NotFound, and an unsupported command type is refused whatever its
// text.
TEST_F(ServerProtocolTest, ABadPrepareIsAnsweredAndTheConnectionStaysUsable) {
    struct Case {
        std::string type, text;
        ErrorCode code;
        std::string message;
    };
    const std::string method = "DataSnap.ServerMethod";
    const Case cases[] = {
        {method, "TServerMethods1.NoSuch", ErrorCode::NotFound,
         "Server method \"TServerMethods1.NoSuch\" not found"},
        {method, "TNoSuchClass.EchoString", ErrorCode::NotFound,
         "Server class \"TNoSuchClass\" not found"},
        {method, "TServerMethods1.echostring", ErrorCode::NotFound,
         "Server method \"TServerMethods1.echostring\" not found"},
        {method, "EchoString", ErrorCode::BadRequest, "does not name a Class.Method"},
        {method, "TServerMethods1.", ErrorCode::BadRequest, "does not name a Class.Method"},
        {"DataSnap.SqlQuery", "select 1", ErrorCode::BadRequest,
         "Command type \"DataSnap.SqlQuery\" is not supported"},
    };
    RawClient client = connectedClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const wire::ErrorReply error = failed(client.prepare(c.text, c.type));
        EXPECT_EQ(error.code, code(c.code));
        EXPECT_THAT(error.message, HasSubstr(c.message));
        EXPECT_EQ(callWithText(client, "EchoString", u"still here"), u"still here");
    }
}

// EchoString declares two parameters, so 0, 1 and 3 values are refused as BadRequest; for example,
// 3 values give "takes 2 values, not 3". The return slot must be sent too, even though its value
// is not used.
TEST_F(ServerProtocolTest, ExecuteNeedsExactlyOneValuePerParameter) {
    RawClient client = connectedClient();
    const std::uint32_t handle = prepared(client, "TServerMethods1.EchoString");
    for (const std::size_t count : {0u, 1u, 3u}) {
        SCOPED_TRACE(count);
        const wire::ErrorReply error =
            failed(client.execute(handle, std::vector<Value>(count, Value::textUtf8("x"))));
        EXPECT_EQ(error.code, code(ErrorCode::BadRequest));
        EXPECT_THAT(error.message, HasSubstr("takes 2 values, not " + std::to_string(count)));
    }
    EXPECT_EQ(ok(client.execute(handle, {Value::textUtf8("x"), Value()})).values.at(1).asTextUtf8(),
              "x");
}

// A value of the wrong kind passes the count check and fails the call itself. The code is Failed,
// not BadRequest, and the message names the parameter and both kinds.
TEST_F(ServerProtocolTest, AnArgumentOfTheWrongKindFailsTheCallWithAMessage) {
    RawClient client = connectedClient();
    const std::uint32_t handle = prepared(client, "TServerMethods1.EchoString");
    const wire::ErrorReply error = failed(client.execute(handle, {Value::int32(7), Value()}));
    EXPECT_EQ(error.code, code(ErrorCode::Failed));
    EXPECT_THAT(error.message, HasSubstr("parameter Value must be text, not int32"));
}

// A request before connect is refused with BadRequest, yet the socket stays open: connect then
// succeeds on the same client, and calls work.
TEST_F(ServerProtocolTest, ARequestBeforeConnectIsRefused) {
    RawClient client(server.port());
    const wire::ErrorReply error = failed(client.prepare("TServerMethods1.EchoString"));
    EXPECT_EQ(error.code, code(ErrorCode::BadRequest));
    EXPECT_THAT(error.message, HasSubstr("Not connected"));
    ok(client.connect());
    EXPECT_EQ(callWithText(client, "EchoString", u"now"), u"now");
}

// Filters is accepted when absent, empty or an empty JSON object, with its key matched in any
// letter case and whitespace around the object allowed. A named filter, malformed JSON or a
// non-object fails the connect with Failed.
TEST_F(ServerProtocolTest, FiltersMeanNoneOrFailTheConnect) {
    struct Case {
        wire::ConnectionParams params;
        std::string error;  // empty: the connect succeeds
    };
    const Case cases[] = {
        {{}, ""},
        {{{"Filters", ""}}, ""},
        {{{"Filters", "{}"}}, ""},
        {{{"filters", " { } "}}, ""},
        {{{"Filters", R"({"ZLibCompression":{"CompressMoreThan":"1024"}})"}},
         "Transport filter 'ZLibCompression' is not supported"},
        {{{"Filters", "{not json"}}, "not valid JSON"},
        {{{"Filters", "[]"}}, "must be a JSON object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.empty() ? "no parameters" : c.params[0].second);
        RawClient client(server.port());
        const auto reply = client.connect(c.params);
        if (c.error.empty()) {
            // ok() throws on an error reply, so the connect succeeded exactly when nothing is
            // thrown.
            EXPECT_NO_THROW(ok(reply));
        } else {
            const wire::ErrorReply error = failed(reply);
            EXPECT_EQ(error.code, code(ErrorCode::Failed));
            EXPECT_THAT(error.message, HasSubstr(c.error));
        }
    }
}

// Once closed, the handle is unknown: executing it and closing it again both answer NotFound.
TEST_F(ServerProtocolTest, AClosedCommandIsGone) {
    RawClient client = connectedClient();
    const std::uint32_t handle = prepared(client, "TServerMethods1.EchoString");
    ok(client.closeCommand(handle));
    // Two values match the parameter count, so the NotFound can only come from the closed handle.
    EXPECT_EQ(failed(client.execute(handle, {Value(), Value()})).code, code(ErrorCode::NotFound));
    EXPECT_EQ(failed(client.closeCommand(handle)).code, code(ErrorCode::NotFound));
}

TEST_F(ServerProtocolTest, HandlesBelongToTheConnectionThatMadeThem) {
    RawClient owner = connectedClient();
    RawClient other = connectedClient();
    const std::uint32_t handle = prepared(owner, "TServerMethods1.EchoString");
    // The other connection uses the owner's handle number with the right count of values and still
    // gets NotFound, because handles are looked up per connection.
    EXPECT_EQ(failed(other.execute(handle, {Value(), Value()})).code, code(ErrorCode::NotFound));
}

TEST_F(ServerProtocolTest, TheLogTellsHowEachClientLeft) {
    RawClient polite(server.port());
    const std::uint32_t politeId = ok(polite.connect()).connectionHandle;
    // After a disconnect request, the server closes the socket itself, which closedByServer()
    // reports.
    polite.disconnect();
    EXPECT_TRUE(polite.closedByServer());
    // waitForLog gives the server process time to write the line, instead of reading its log once.
    EXPECT_TRUE(server.waitForLog("client " + std::to_string(politeId) + " disconnected"));

    RawClient rude(server.port());
    const std::uint32_t rudeId = ok(rude.connect()).connectionHandle;
    // Dropping the socket without a disconnect request is logged with a different message, under
    // the client's own connection handle.
    rude.close();
    EXPECT_TRUE(server.waitForLog("client " + std::to_string(rudeId) +
                                  " closed the connection without disconnecting"));
}

// The debug log records each execute as the method name and its quoted arguments, in call order.
// The 1000-unit text is logged by its length only, and a newline in an argument is escaped.
TEST_F(ServerProtocolTest, TheDebugLogListsEachCallWithItsArgumentsInOrder) {
    RawClient client = connectedClient();
    callWithText(client, "EchoString", u"first");
    callWithText(client, "ReverseString", u"second");
    callWithText(client, "EchoString", std::u16string(1000, u'z'));
    callWithText(client, "EchoString", u"two\nlines");
    // The last call's line is awaited first, so the single read of the log below already holds the
    // earlier lines.
    ASSERT_TRUE(server.waitForLog("two\\x0Alines"));  // one event stays one line

    const std::string log = server.log();
    const std::size_t echo = log.find("execute TServerMethods1.EchoString(Value='first')");
    const std::size_t reverse = log.find("execute TServerMethods1.ReverseString(Value='second')");
    const std::size_t large =
        log.find("execute TServerMethods1.EchoString(Value=text(1000 units))");
    ASSERT_NE(echo, std::string::npos) << log;
    ASSERT_NE(reverse, std::string::npos) << log;
    ASSERT_NE(large, std::string::npos) << log;
    // Comparing the offsets checks that the calls were logged in the order they were made.
    EXPECT_LT(echo, reverse);
    EXPECT_LT(reverse, large);
    EXPECT_THAT(log, HasSubstr("prepare TServerMethods1.ReverseString -> command"));
}

}  // namespace
}  // namespace tovimar::test
