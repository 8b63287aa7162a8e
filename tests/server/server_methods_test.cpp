// The server methods of TServerMethods1 as a client meets them, against a real server process
// over each kind of database it keeps its table in.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <thread>

#include "support/server_process.h"
#include "tests/server/raw_client.h"
#include "tests/support/test_database.h"
#include "wire/server_class.h"
#include "wire/windows1252.h"

namespace tovimar::test {
namespace {

using ::testing::HasSubstr;
using wire::Value;
namespace methods = wire::TServerMethods1;

// Every byte value once, in order.
std::string allBytes() {
    // Each of the 256 byte values at its own index, 0 through 255.
    std::string bytes(256, '\0');
    for (int i = 0; i < 256; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(i);
    return bytes;
}

// Passes the test database's URL with --database and sets temporaryDatabase to false.
ServerConfig serving(const TestDatabase& database) {
    ServerConfig config;
    config.temporaryDatabase = false;
    config.args = {"--database", database.url()};
    return config;
}

class ServerMethodsTest : public ::testing::TestWithParam<TestDatabaseKind> {
  protected:
    ServerMethodsTest()
        : database_(GetParam().make()), server_(serving(*database_)), client_(server_.port()) {
        ok(client_.connect());
    }

    // Runs `Method` with `values`, one per parameter, preparing it at its first use.
    template <typename Method>
    wire::ReplyOr<wire::ExecuteReply> call(std::vector<Value> values) {
        // try_emplace inserts 0 only at a method's first use, and the real handle replaces it
        // there, so each method is prepared once per connection.
        auto [at, fresh] = handles_.try_emplace(Method::kName, 0);
        if (fresh) at->second = ok(client_.prepare(methods::commandText<Method>())).serverHandle;
        return client_.execute(at->second, std::move(values));
    }

    Pictures pictures() const { return database_->pictures(); }

    const std::unique_ptr<TestDatabase> database_;
    ServerProcess server_;
    RawClient client_;
    std::map<std::string, std::uint32_t> handles_;
};

TEST_P(ServerMethodsTest, EveryMethodDeclaresItsParametersAsTheCatalogSays) {
    // These prepares bypass the handle cache in call, so each method is prepared afresh.
    for (const wire::MethodSpec& method : methods::kMethods) {
        SCOPED_TRACE(method.name);
        const wire::PrepareReply reply = ok(client_.prepare(methods::commandText(method)));
        ASSERT_EQ(reply.params.size(), method.params.size());
        for (std::size_t i = 0; i < reply.params.size(); ++i) {
            EXPECT_EQ(reply.params[i].name, method.params[i].name);
            EXPECT_EQ(reply.params[i].dataType, method.params[i].type);
            EXPECT_EQ(reply.params[i].direction, method.params[i].direction);
            // Positions are expected to run 0, 1, 2 and on in catalog order.
            EXPECT_EQ(reply.params[i].position, static_cast<std::int32_t>(i));
        }
    }
}

TEST_P(ServerMethodsTest, GetPictureStoresTheBytesKeyedOnePastTheLargestKey) {
    // A 70-byte picture, "BM" and 68 filler bytes, matching the 70 in the log line checked below.
    const std::string bitmap = "BM" + std::string(68, '\x7f');
    ok(call<methods::GetPicture>({Value::bytes(wire::SharedBytes::copyOf(bitmap))}));
    // A variant holding empty bytes is stored as an empty picture under key 2.
    ok(call<methods::GetPicture>({Value::variant(Value::bytes({}))}));
    EXPECT_EQ(pictures(), (Pictures{{1, bitmap}, {2, ""}}));
    EXPECT_TRUE(server_.waitForLog("GetPicture stored 70 bytes as Primary_key = 1"));

    // A row at key 40 makes the next key 41, showing the key follows the largest one present
    // rather than the row count.
    database_->execute("INSERT INTO pictures VALUES (40, NULL)");
    ok(call<methods::GetPicture>({Value::bytes(wire::SharedBytes::copyOf("after a gap"))}));
    EXPECT_EQ(pictures().at(41), "after a gap");
}

TEST_P(ServerMethodsTest, GetStringTurnsTheTextBackIntoTheBytesItWasMadeFrom) {
    // The characters Windows-1252 gives the bytes, written out rather than computed: the euro
    // sign, an undefined byte, the last of the code page's own, and Latin-1 around them.
    const std::u16string text = {u'B', u'M', u'\0', 0x20AC, 0x0081, 0x009D, 0x0178, 0x00A0, 0x00FF};
    ok(call<methods::GetString>({Value::text(text)}));
    // Nine characters become nine bytes, the NUL at index 2 included.
    EXPECT_EQ(pictures().at(1), std::string("BM\0\x80\x81\x9D\x9F\xA0\xFF", 9));

    // Decoding all 256 bytes to text and uploading it must store exactly those bytes again.
    ok(call<methods::GetString>({Value::text(wire::decodeWindows1252(allBytes()))}));
    EXPECT_EQ(pictures().at(2), allBytes()) << "every byte value comes back as it was";
    EXPECT_TRUE(server_.waitForLog("GetString stored 256 bytes as Primary_key = 2"));
}

TEST_P(ServerMethodsTest, UploadsThatCannotBeStoredAreRefusedAndStoreNothing) {
    struct Case {
        const char* what;
        bool asString;
        Value value;
        std::string message;
    };
    const Case cases[] = {
        {"a null picture", false, Value(), "GetPicture: no picture came, only Null"},
        {"a null variant", false, Value::variant(Value()), "no picture came, only Null"},
        {"a picture as text", false, Value::textUtf8("BM"), "must come as bytes, not text"},
        {"a null text", true, Value(), "GetString: no text came, only Null"},
        {"a text as bytes", true, Value::bytes(wire::SharedBytes::copyOf("BM")),
         "must come as text, not bytes"},
        {"a character beyond the code page", true, Value::text(u"ab\u20AC\u4E2Dc"),
         "its character U+4E2D at index 3 has no byte in Windows-1252"},
        {"a control character the code page gives another byte", true, Value::text(u"\u0080"),
         "its character U+0080 at index 0 has no byte"},
        {"a surrogate", true, Value::text(u"\U0001F600"), "U+D83D at index 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply =
            c.asString ? call<methods::GetString>({c.value}) : call<methods::GetPicture>({c.value});
        const std::string message = failed(reply).message;
        EXPECT_THAT(message, HasSubstr(c.message));
        EXPECT_THAT(message, HasSubstr("nothing was stored"));
    }
    // After every refusal the table must still hold no rows.
    EXPECT_TRUE(pictures().empty());
}

TEST_P(ServerMethodsTest, TheProviderEventsAnswerWhatTheyAreGiven) {
    // Owner data of several shapes, each wrapped as a variant: empty, null, text, and an array of
    // an int and bytes.
    const Value ownerData[] = {
        Value::variant(Value::empty()),
        Value::variant(Value()),
        Value::variant(Value::textUtf8("owner")),
        Value::variant(
            Value::array({Value::int32(7), Value::bytes(wire::SharedBytes::copyOf("x"))})),
    };
    const Value sender = Value::json(R"({"type":"vcl::TButton","fields":{"Name":"Button1"}})");
    for (const Value& data : ownerData) {
        SCOPED_TRACE(wire::describe(data));
        // Each shape is tried once with a null sender and once with a JSON-described sender.
        for (const Value& from : {Value(), sender}) {
            const auto before = ok(call<methods::DataSetProvider1BeforeGetRecords>({from, data}));
            EXPECT_EQ(before.values.at(methods::DataSetProvider1BeforeGetRecords::OwnerData), data);
            const auto after = ok(call<methods::DataSetProvider1AfterGetRecords>({from, data}));
            EXPECT_EQ(after.values.at(methods::DataSetProvider1AfterGetRecords::OwnerData), data);
        }
    }

    wire::Table table{"ClientDataSet1", {{"Primary_key", wire::ValueKind::Int32}}, {}};
    table.rows.push_back({Value::int32(1)});
    // The table name answered is the same whether the dataset is null or holds a row.
    for (const Value& dataSet : {Value(), Value::table(table)}) {
        const auto named = ok(call<methods::DataSetProvider1GetTableName>(
            {sender, dataSet, Value::textUtf8("whatever the client had")}));
        EXPECT_EQ(named.values.at(methods::DataSetProvider1GetTableName::TableName),
                  Value::textUtf8("pictures"));
    }

    for (const Value& from : {Value(), sender}) {
        // Expected to answer with a single null value whatever the sender.
        EXPECT_EQ(ok(call<methods::DSServerModuleCreate>({from})).values,
                  std::vector<Value>{Value()});
    }
    // None of these events may write to the pictures table.
    EXPECT_TRUE(pictures().empty());
}

TEST_P(ServerMethodsTest, UploadsAtOnceFromTwoClientsEachGetAKeyOfTheirOwn) {
    constexpr int kUploads = 100;
    const auto upload = [this](char mark) {
        try {
            RawClient client(server_.port());
            ok(client.connect());
            const std::uint32_t handle =
                ok(client.prepare(methods::commandText<methods::GetPicture>())).serverHandle;
            for (int i = 0; i < kUploads; ++i) {
                const std::string picture = mark + std::to_string(i);
                ok(client.execute(handle, {Value::bytes(wire::SharedBytes::copyOf(picture))}));
            }
        } catch (const std::exception& e) {
            // ADD_FAILURE records the failure without stopping the other thread's uploads.
            ADD_FAILURE() << "client " << mark << ": " << e.what();
        }
    };
    {
        // Both jthreads join at the end of this block, so all uploads have finished before the
        // table is read.
        std::jthread first(upload, 'a');
        std::jthread second(upload, 'b');
    }
    const Pictures stored = pictures();
    // 200 distinct map keys running from 1 to 200 can only be 1 through 200, so no key was skipped
    // or given twice.
    ASSERT_EQ(stored.size(), 2u * kUploads);
    EXPECT_EQ(stored.begin()->first, 1);
    EXPECT_EQ(stored.rbegin()->first, 2 * kUploads) << "no key was skipped or taken twice";
    std::set<std::string> distinct;
    // The pictures are a0 to a99 and b0 to b99, so 200 distinct values means none was overwritten.
    for (const auto& [key, picture] : stored) distinct.insert(picture.value_or(""));
    EXPECT_EQ(distinct.size(), 2u * kUploads) << "no picture was lost";
}

// Every test runs once against SQLite and once against PostgreSQL, with testDatabaseName naming
// each instance.
INSTANTIATE_TEST_SUITE_P(Databases, ServerMethodsTest,
                         ::testing::Values(sqliteDatabase(), postgresDatabase()), testDatabaseName);

}  // namespace
}  // namespace tovimar::test
