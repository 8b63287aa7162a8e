// TServerMethods1Client against a real server: what each call sends, as the server's log shows
// it, and what comes back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <optional>
#include <regex>

#include "platform/dbx/dbx_errors.h"
#include "platform/rtl/exceptions.h"
#include "tests/proxy/proxy_fixture.h"
#include "wire/windows1252.h"

namespace tovimar::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The text every call is expected to fail with once the connection has closed, compared whole,
// including its two spaces after the full stop.
constexpr const char* kClosedMessage = "Operation failed.  Connection was closed";

// The newest picture record of the database, as the file holds it.
std::optional<std::string> newestPicture(const std::filesystem::path& path) {
    // Gives no value when the table has no rows or the newest row's Picture is NULL, so a test can
    // tell a NULL picture from an empty one.
    sqlite3* db = nullptr;
    std::optional<std::string> picture;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db, "SELECT Picture FROM pictures ORDER BY Primary_key DESC LIMIT 1", -1,
                       &query, nullptr);
    if (sqlite3_step(query) == SQLITE_ROW && sqlite3_column_type(query, 0) != SQLITE_NULL) {
        // The blob pointer is read before its size, which is the order SQLite asks for.
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(query, 0));
        // SQLite gives a null pointer for a zero-length blob, so an empty string stands in for it
        // and a stored empty picture still comes back as "".
        picture.emplace(bytes ? bytes : "",
                        static_cast<std::size_t>(sqlite3_column_bytes(query, 0)));
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    return picture;
}

// The serial form of a 2 x 2 bitmap as far as its size and zero bytes go: 70 bytes.
std::string bitmapBytes() {
    std::string bytes = "BM";
    bytes += std::string("\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0", 16);
    while (bytes.size() < 70) bytes += static_cast<char>(bytes.size() * 37);
    return bytes;
}

// With the connection closed, each of the two constructor forms, with and without the owner flag,
// must throw before any proxy exists.
TEST_F(ProxyTest, AProxyOnAnAbsentConnectionIsRefused) {
    connection_.Close();
    ASSERT_EQ(connection_.DBXConnection(), nullptr);
    for (const bool owner : {true, false}) {
        try {
            if (owner) {
                TServerMethods1Client proxy(connection_.DBXConnection());
            } else {
                TServerMethods1Client proxy(connection_.DBXConnection(), false);
            }
            ADD_FAILURE() << "made a proxy without a connection";
        } catch (const rtl::EInvalidOperation& e) {
            EXPECT_EQ(e.Message(),
                      "Connection cannot be nil.  Make sure the connection has been opened.");
        }
    }
}

// Two proxies are made and released without a call, so the first command the server sees is
// expected to get handle 1.
TEST_F(ProxyTest, AProxyMadeAndReleasedUnusedSendsNothing) {
    { TServerMethods1Client unused(dbxConnection()); }
    { TServerMethods1Client unused(dbxConnection(), false); }
    // The temporary proxy is released at the end of this statement, which is why its close notice
    // follows the execute at once.
    TServerMethods1Client(dbxConnection()).EchoString(u"the first thing sent");
    EXPECT_THAT(sent(), ElementsAre("prepare TServerMethods1.EchoString -> command 1",
                                    "execute TServerMethods1.EchoString(Value='the first thing "
                                    "sent')",
                                    "close command 1"));
}

// Runs each method twice in one proxy's life and then checks the log. Each method should be
// prepared once and executed twice, and its command should be closed when the proxy goes, in the
// order the list below gives.
TEST_F(ProxyTest, EachMethodIsPreparedOnceAndItsCommandClosedWithTheProxyInFieldOrder) {
    {
        // This scope ends the proxy's life before the log is read, so the close notices are
        // already there.
        TServerMethods1Client proxy(dbxConnection(), false);
        for (int round = 0; round < 2; ++round) {
            // Not in field order, so that the order of the close notices says something.
            proxy.GetString(u"BM");
            proxy.EchoString(u"e");
            proxy.DSServerModuleCreate(nullptr);
            proxy.ReverseString(u"r");
            wire::Value ownerData = wire::Value::int32(round);
            proxy.DataSetProvider1AfterGetRecords(nullptr, ownerData);
            std::u16string tableName;
            proxy.DataSetProvider1GetTableName(nullptr, nullptr, tableName);
            proxy.DataSetProvider1BeforeGetRecords(nullptr, ownerData);
            rtl::TMemoryStream stream("BM");
            proxy.GetPicture(&stream);
        }
    }
    // Each map's key is the method name captured from the log line, and `closed` keeps the close
    // notices in the order they came.
    std::map<std::string, std::string> handles;  // method -> its command's handle
    std::map<std::string, int> executed;
    std::vector<std::string> closed;
    const std::regex prepare(R"(prepare TServerMethods1\.(\w+) -> command (\d+))");
    const std::regex execute(R"(execute TServerMethods1\.(\w+)\(.*)");
    const std::regex close(R"(close command (\d+))");
    for (const std::string& event : sent()) {
        std::smatch m;
        if (std::regex_match(event, m, prepare)) {
            // emplace fails on a second prepare of the same method, and that failure is reported.
            EXPECT_TRUE(handles.emplace(m[1], m[2]).second) << "prepared again: " << m[1];
        } else if (std::regex_match(event, m, execute)) {
            ++executed[m[1]];
        } else if (std::regex_match(event, m, close)) {
            closed.push_back(m[1]);
        }
    }
    std::vector<std::string> inFieldOrder;
    for (const char* method :
         {"DataSetProvider1GetTableName", "DSServerModuleCreate",
          "DataSetProvider1BeforeGetRecords", "DataSetProvider1AfterGetRecords", "EchoString",
          "ReverseString", "GetPicture", "GetString"}) {
        SCOPED_TRACE(method);
        ASSERT_TRUE(handles.contains(method));
        EXPECT_EQ(executed[method], 2);
        // The expected close order is the methods' handles taken in field order, so the check
        // compares handles and not names.
        inFieldOrder.push_back(handles[method]);
    }
    EXPECT_EQ(closed, inFieldOrder);
}

// Each text must come back unit for unit: the empty text, embedded zeros, unpaired surrogates, a
// character outside the BMP, and 300,000 units.
TEST_F(ProxyTest, TextTravelsAsItsExactCodeUnits) {
    TServerMethods1Client proxy(dbxConnection());
    const std::u16string texts[] = {
        u"",
        std::u16string(u"a\0b\0", 4),
        std::u16string{u'x', char16_t(0xD800), u'y', char16_t(0xDC00)},
        u"Показать картинку из БД \U0001F600",
        std::u16string(300'000, u'\u00E9'),
    };
    for (const std::u16string& text : texts) {
        EXPECT_EQ(proxy.EchoString(text), text);
    }
    // The expected value keeps the surrogate pair of U+1F600 in its order, so the reversal must
    // not split a pair.
    EXPECT_EQ(proxy.ReverseString(u"ab\U0001F600"), u"\U0001F600ba");

    // The bytes of a picture as text: its zero bytes become U+0000, which count and travel.
    const std::u16string text = wire::decodeWindows1252(bitmapBytes());
    ASSERT_EQ(text.size(), 70u);
    proxy.GetString(text);
    // What the server stored must be the original bytes, so the text was turned back into the same
    // bytes on the way.
    EXPECT_EQ(newestPicture(server().databasePath()), bitmapBytes());
}

// GetPicture sends the stream from its current position to its end. From 0 that is all 70 bytes;
// from 66 it is 70 - 66 = 4 bytes; from the end it is 0 bytes, stored as an empty blob. A null
// stream goes as null, which the server refuses.
TEST_F(ProxyTest, AStreamGoesFromItsPositionToItsEndAndNoStreamAsNull) {
    TServerMethods1Client proxy(dbxConnection(), false);
    rtl::TMemoryStream stream(bitmapBytes());
    stream.SetPosition(0);
    proxy.GetPicture(&stream);
    EXPECT_EQ(newestPicture(server().databasePath()), bitmapBytes());

    stream.SetPosition(66);
    proxy.GetPicture(&stream);
    EXPECT_EQ(newestPicture(server().databasePath()), bitmapBytes().substr(66));

    // The second call left the position at the end, so the next call sends zero bytes and not the
    // whole stream again.
    ASSERT_EQ(stream.Position(), stream.Size()) << "nothing rewinds the stream";
    proxy.GetPicture(&stream);
    EXPECT_EQ(newestPicture(server().databasePath()), "") << "empty bytes, not null";

    EXPECT_THAT(messageOf([&] { proxy.GetPicture(static_cast<rtl::TMemoryStream*>(nullptr)); }),
                HasSubstr("no picture came, only Null"));
    // The log lines are filtered by this prefix, so the four calls can be checked alone and in
    // order.
    EXPECT_THAT(sent({"execute TServerMethods1.GetPicture("}),
                ElementsAre("execute TServerMethods1.GetPicture(filename=bytes(70))",
                            "execute TServerMethods1.GetPicture(filename=bytes(4))",
                            "execute TServerMethods1.GetPicture(filename=bytes(0))",
                            "execute TServerMethods1.GetPicture(filename=null)"));
}

// Each value must reach the server as a variant of its own kind, and both in-out calls must leave
// the argument equal to what was sent.
TEST_F(ProxyTest, OwnerDataGoesAsAVariantAndComesBackAsTheServerSentIt) {
    TServerMethods1Client proxy(dbxConnection());
    const wire::Value values[] = {
        wire::Value::empty(),
        wire::Value::null(),
        wire::Value::textUtf8("owner"),
        wire::Value::array({wire::Value::int32(7), wire::Value::textUtf8("x")}),
    };
    for (const wire::Value& value : values) {
        SCOPED_TRACE(wire::describe(value));
        // These are copies because the argument is in-out and the call writes the reply into it.
        wire::Value before = value;
        proxy.DataSetProvider1BeforeGetRecords(nullptr, before);
        EXPECT_EQ(before, value);
        wire::Value after = value;
        proxy.DataSetProvider1AfterGetRecords(nullptr, after);
        EXPECT_EQ(after, value);
    }
    EXPECT_THAT(sent({"execute TServerMethods1.DataSetProvider1BeforeGetRecords"}),
                ElementsAre(HasSubstr("(Sender=null, OwnerData=variant(empty))"),
                            HasSubstr("(Sender=null, OwnerData=variant(null))"),
                            HasSubstr("(Sender=null, OwnerData=variant('owner'))"),
                            HasSubstr("(Sender=null, OwnerData=variant([7, 'x']))")));
}

// A component is sent as JSON holding its type and Name, and a data set as a table of its rows.
// The in-out TableName is replaced by the server's value, and nulls go as null.
TEST_F(ProxyTest, ObjectsGoAsJsonAndDataSetsAsTablesNamedAfterTheirComponent) {
    TServerMethods1Client proxy(dbxConnection(), false);
    Releases releases;
    rtl::TComponent button("Button1");
    RecordingDataSet dataSet("ClientDataSet1", releases, {1, 2, 3});
    // The cursor is moved off the first row so the check below can show that sending the rows
    // leaves it where it was.
    dataSet.SetRecNo(2);
    std::u16string tableName = u"sent along";
    proxy.DataSetProvider1GetTableName(&button, &dataSet, tableName);
    EXPECT_EQ(tableName, u"pictures") << "replaced by the server's";
    EXPECT_EQ(dataSet.RecNo(), 2) << "reading the rows puts the cursor back";

    tableName.clear();
    proxy.DataSetProvider1GetTableName(nullptr, nullptr, tableName);
    EXPECT_EQ(tableName, u"pictures");
    EXPECT_THAT(sent({"execute"}),
                ElementsAre("execute TServerMethods1.DataSetProvider1GetTableName(Sender=json"
                            R"({"fields":{"Name":"Button1"},"type":"rtl::TComponent"}, )"
                            "DataSet=table(3 rows), TableName='sent along')",
                            "execute TServerMethods1.DataSetProvider1GetTableName(Sender=null, "
                            "DataSet=null, TableName='')"));
}

// After the connection closes, the method that was prepared, the one never prepared and the stream
// overload all fail with the same message.
TEST_F(ProxyTest, ACommandOrAProxyUsedAfterTheConnectionClosedFailsWithTheClosedMessage) {
    TServerMethods1Client proxy(dbxConnection());
    proxy.EchoString(u"prepared");
    connection_.Close();
    EXPECT_EQ(messageOf([&] { proxy.EchoString(u"again"); }), kClosedMessage);
    EXPECT_EQ(messageOf([&] { proxy.ReverseString(u"never prepared"); }), kClosedMessage);
    // This stream is passed through the unique_ptr overload, so the test can see whether the
    // failed call took it.
    auto stream = std::make_unique<rtl::TMemoryStream>("kept");
    EXPECT_EQ(messageOf([&] { proxy.GetPicture(stream); }), kClosedMessage);
    EXPECT_NE(stream, nullptr) << "the stream never reached a command";
}

}  // namespace
}  // namespace tovimar::test
