// The proxy's failures that our own server never causes, against a peer that declares other
// parameter lists or refuses close notices, as a server of another version might.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ClientMethods1.h"
#include "platform/dbx/driver_registry.h"
#include "platform/dbx/sql_connection.h"
#include "remote/stored_settings.h"
#include "tests/dbx/connected_fixture.h"
#include "tests/proxy/scripted_peer.h"

namespace tovimar::test {
namespace {

using ::testing::ElementsAre;

// Builds a wide-string parameter descriptor. Its direction is Input unless the caller gives
// another.
wire::ParamDescriptor text(std::string name, std::int32_t position,
                           wire::ParamDirection direction = wire::ParamDirection::Input) {
    wire::ParamDescriptor p;
    p.name = std::move(name);
    p.dataType = wire::DataType::WideString;
    p.direction = direction;
    p.position = position;
    return p;
}

// Connects to a scripted peer. The declarations set the parameter lists the peer reports, and
// failCloseNotices makes it refuse close notices.
class PeerTest : public ::testing::Test {
  protected:
    explicit PeerTest(ScriptedPeer::Declarations declarations = {}, bool failCloseNotices = false)
        : peer_(std::move(declarations), failCloseNotices) {
        dbx::RegisterDataSnapDriver();
        remote::ApplyConnectionSettings(connection_, peer_.port());
        connection_.Open();
    }

    // Declared before connection_, so the peer is constructed, and has its port, before the
    // constructor body opens the connection. It is also destroyed after the connection.
    ScriptedPeer peer_;
    dbx::TSQLConnection connection_{"SQLConnection1"};
};

class OtherParameterListsTest : public PeerTest {
  protected:
    // EchoString has no result parameter, GetTableName lacks its third parameter, and GetString
    // has an extra input. ReverseString (nullopt) cannot be prepared.
    OtherParameterListsTest()
        : PeerTest({
              {"TServerMethods1.EchoString", {{text("Value", 0)}}},
              {"TServerMethods1.DataSetProvider1GetTableName",
               {{text("Sender", 0), text("DataSet", 1)}}},
              {"TServerMethods1.GetString", {{text("s", 0), text("encoding", 1)}}},
              {"TServerMethods1.ReverseString", std::nullopt},
          }) {}
};

TEST_F(OtherParameterListsTest, AParameterTheServerLacksIsAnInvalidOrdinal) {
    // Non-owning, so the null arguments below leave nothing to release.
    TServerMethods1Client proxy(connection_.DBXConnection(), false);
    // The call executes, then reading the result at ordinal 1 fails.
    EXPECT_EQ(messageOf([&] { proxy.EchoString(u"x"); }), "Invalid Ordinal:  1")
        << "the result is read after the call";
    std::u16string name;
    // Setting the in-out name at ordinal 2 fails before any execute is sent.
    EXPECT_EQ(messageOf([&] { proxy.DataSetProvider1GetTableName(nullptr, nullptr, name); }),
              "Invalid Ordinal:  2")
        << "an input is set before the call";
    // The peer's extra input is never set, so the call fails before execute.
    EXPECT_EQ(messageOf([&] { proxy.GetString(u"x"); }), "Parameter not set for column number 1");
    // GetTableName and GetString are prepared but never executed.
    EXPECT_THAT(peer_.received(),
                ElementsAre("connect", "prepare TServerMethods1.EchoString",
                            "execute TServerMethods1.EchoString",
                            "prepare TServerMethods1.DataSetProvider1GetTableName",
                            "prepare TServerMethods1.GetString"));
}

TEST_F(OtherParameterListsTest, ACommandWhosePrepareFailedStaysAndFailsAtItsFirstParameter) {
    TServerMethods1Client proxy(connection_.DBXConnection());
    // The prepare failure carries the peer's own message.
    EXPECT_EQ(messageOf([&] { proxy.ReverseString(u"x"); }),
              "no TServerMethods1.ReverseString here");
    // Later calls reuse the unprepared command and fail at ordinal 0, the first parameter.
    EXPECT_EQ(messageOf([&] { proxy.ReverseString(u"x"); }), "Invalid Ordinal:  0");
    EXPECT_EQ(messageOf([&] { proxy.ReverseString(u"x"); }), "Invalid Ordinal:  0");
    EXPECT_THAT(peer_.received(), ElementsAre("connect", "prepare TServerMethods1.ReverseString"))
        << "prepared once, never again";
}

class RefusedCloseTest : public PeerTest {
  protected:
    RefusedCloseTest() : PeerTest({}, true) {}
};

TEST_F(RefusedCloseTest, AFailedCloseNoticeIsIgnored) {
    {
        TServerMethods1Client proxy(connection_.DBXConnection());
        // The scripted peer answers with an empty string.
        EXPECT_EQ(proxy.EchoString(u"x"), u"");
        std::u16string name = u"kept";
        proxy.DataSetProvider1GetTableName(nullptr, nullptr, name);
        EXPECT_EQ(name, u"kept") << "an in-out value comes back as the peer answers it";
    }
    // The proxy's destruction sends close notices in reverse order of preparation. Each is
    // refused, yet none is raised.
    EXPECT_THAT(peer_.received(),
                ElementsAre("connect", "prepare TServerMethods1.EchoString",
                            "execute TServerMethods1.EchoString",
                            "prepare TServerMethods1.DataSetProvider1GetTableName",
                            "execute TServerMethods1.DataSetProvider1GetTableName",
                            "close TServerMethods1.DataSetProvider1GetTableName",
                            "close TServerMethods1.EchoString"));
}

}  // namespace
}  // namespace tovimar::test
