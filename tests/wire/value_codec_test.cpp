// The MessagePack form of values and requests: round trips, exact text, and total decoding.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "wire/msgpack_reader.h"
#include "wire/protocol.h"
#include "wire/value_codec.h"

namespace wire {
namespace {

using ::testing::HasSubstr;

// Packs one value with packValue into a fresh buffer and copies the bytes into a SharedBytes, so
// each decode reads storage of its own.
SharedBytes packed(const Value& v) {
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> pk(buffer);
    packValue(pk, v);
    return SharedBytes::copyOf(std::string_view(buffer.data(), buffer.size()));
}

// One whole document holding one value.
Value unpacked(const SharedBytes& body) {
    MsgpackReader reader(body);
    Value v = readValue(reader);
    // readValue stops after one value; this check turns any leftover byte into a DecodeError,
    // which the "trailing bytes" case relies on.
    if (!reader.atEnd()) throw DecodeError("trailing bytes after the value");
    return v;
}

// The body an encoder hands to the socket, gathered from its segments.
SharedBytes bodyOf(OutgoingFrame frame) {
    std::string bytes;
    for (const iovec& s : frame.finish())
        bytes.append(static_cast<const char*>(s.iov_base), s.iov_len);
    // The segments are joined in send order, some of them referring to the request's own contents.
    // The first kFrameHeaderSize bytes are the frame header and are dropped, so decodeRequest sees
    // only the body.
    return SharedBytes::copyOf(std::string_view(bytes).substr(kFrameHeaderSize));
}

std::string bytesOf(std::size_t n) {
    std::string s(n, '\0');
    // Byte i is i * 7 cut to a char, e.g. byte 37 is 259 mod 256 = 3, so the content keeps
    // changing and wraps instead of repeating one value.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7);
    return s;
}

Value pictureTable() {
    Table t;
    t.name = "pictures";
    // An Int32 key column and a Bytes picture column; the second row's null picture checks that a
    // null cell survives in a typed column.
    t.columns = {{"Primary_key", ValueKind::Int32}, {"Picture", ValueKind::Bytes}};
    t.rows = {{Value::int32(1), Value::bytes(SharedBytes::copyOf("BM..."))},
              {Value::int32(2), Value::null()}};
    return Value::table(std::move(t));
}

struct NamedValue {
    const char* name;
    Value value;
};

// One case per value kind, with each numeric range's ends, text whose code units are not valid
// UTF-16, and nested tables, variants and arrays. Both round-trip tests use this list in the same
// order.
std::vector<NamedValue> everyKind() {
    return {
        {"null", Value::null()},
        {"empty", Value::empty()},
        {"true", Value::boolean(true)},
        {"false", Value::boolean(false)},
        {"int32 min", Value::int32(std::numeric_limits<std::int32_t>::min())},
        {"int32 max", Value::int32(std::numeric_limits<std::int32_t>::max())},
        {"small int64 stays int64", Value::int64(5)},
        {"int64 min", Value::int64(std::numeric_limits<std::int64_t>::min())},
        {"int64 max", Value::int64(std::numeric_limits<std::int64_t>::max())},
        {"double", Value::real(-1.5e300)},
        {"double holding a whole number", Value::real(2.0)},
        {"negative zero", Value::real(-0.0)},
        {"empty text", Value::text(u"")},
        {"text", Value::text(u"Tovimar \x041A\x0430\x0440\x0442\x0438\x043D\x043A\x0430")},
        {"text with U+0000 and unpaired surrogates",
         Value::text(std::u16string(u"a\0b\xD800z\xDFFF", 6))},
        {"empty bytes", Value::bytes({})},
        {"bytes", Value::bytes(SharedBytes::copyOf(bytesOf(1000)))},
        {"large bytes", Value::bytes(SharedBytes::copyOf(bytesOf(200'000)))},
        {"json", Value::json(R"({"type":"TStream","fields":[1,2]})")},
        {"table", pictureTable()},
        {"empty table", Value::table({})},
        {"variant", Value::variant(Value::int32(3))},
        {"variant of a variant", Value::variant(Value::variant(Value::text(u"deep")))},
        {"empty array", Value::array({})},
        {"array", Value::array({Value::int32(1), Value::text(u"x"), Value::null(),
                                Value::array({Value::boolean(false)})})},
    };
}

TEST(ValueCodecTest, EveryKindRoundTrips) {
    for (const NamedValue& c : everyKind()) {
        SCOPED_TRACE(c.name);
        const Value back = unpacked(packed(c.value));
        // The kind is checked apart from ==, so "small int64 stays int64" and "double holding a
        // whole number" fail if the number comes back as another kind.
        EXPECT_EQ(back.kind(), c.value.kind());
        EXPECT_TRUE(back == c.value) << describe(back);
    }
}

TEST(ValueCodecTest, EveryKindRoundTripsThroughARequestFrame) {
    // The frame encoder references large contents instead of copying them; the bytes it
    // gathers must still be the same message.
    std::vector<Value> values;
    for (const NamedValue& c : everyKind()) values.push_back(c.value);
    // All kinds travel in one request for handle 42; std::get throws if the decoded request is not
    // an ExecuteRequest.
    const Request decoded = decodeRequest(bodyOf(encode(ExecuteRequest{42, values})));
    const auto& execute = std::get<ExecuteRequest>(decoded);
    EXPECT_EQ(execute.serverHandle, 42u);
    // ASSERT stops the test before the loop could index past the decoded values.
    ASSERT_EQ(execute.values.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // everyKind() is rebuilt only to name the failing case; its order matches values because
        // both come from the same list.
        EXPECT_TRUE(execute.values[i] == values[i]) << everyKind()[i].name;
    }
}

TEST(ValueCodecTest, TextKeepsItsExactCodeUnitsAndSharesTheBody) {
    // Seven units: two zeros, a valid surrogate pair, a lone high surrogate, a lone low surrogate
    // and U+FFFF. Each must come back as it was, neither repaired nor dropped.
    const std::u16string units(u"\0\xD800\xDC00\xDBFF\0\xDC00\xFFFF", 7);
    const SharedBytes body = packed(Value::text(units));
    const Value back = unpacked(body);
    EXPECT_EQ(back.asText(), units);
    // Decoding points into the received bytes rather than copying them.
    const char* text = back.textUnits().data();
    // Together the two bounds place the decoded units inside the packed body.
    EXPECT_GE(text, body.data());
    EXPECT_LE(text + back.textUnits().size(), body.data() + body.size());
}

TEST(ValueCodecTest, EveryTruncationIsADecodeError) {
    const Value nested = Value::array(
        {pictureTable(), Value::variant(Value::text(u"abc")), Value::json("{}"), Value::real(2.0)});
    const SharedBytes whole = packed(nested);
    // Every prefix from zero bytes to one short of the whole is tried, so each field of the nested
    // table, variant, json and real is cut at every point.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        // Each cut body must end in a DecodeError, never in a crash or a partly decoded value.
        EXPECT_THROW(unpacked(whole.slice(0, length)), DecodeError);
    }
}

// A MessagePack document written byte by byte.
SharedBytes raw(std::initializer_list<int> bytes, std::string_view tail = {}) {
    std::string s;
    // Each int is narrowed to a char, so 0xFF becomes the byte 255; the tail follows as raw
    // characters.
    for (int b : bytes) s.push_back(static_cast<char>(b));
    s += tail;
    return SharedBytes::copyOf(s);
}

TEST(ValueCodecTest, MalformedValuesAreDecodeErrors) {
    struct Case {
        const char* name;
        SharedBytes body;
    };
    // Each body breaks a single rule of the value form: the outer array, the kind number, the
    // MessagePack type or range of the payload, a table's shape, or nothing following the value.
    const Case cases[] = {
        {"not an array", raw({0x05})},
        {"no kind", raw({0x90})},
        {"unknown kind", raw({0x91, 0x0C})},
        {"negative kind", raw({0x91, 0xFF})},
        {"kind as a string", raw({0x91, 0xA1}, "x")},
        {"null with a payload", raw({0x92, 0x00, 0x00})},
        {"boolean holding an integer", raw({0x92, 0x01, 0x01})},
        {"int32 out of range", raw({0x92, 0x02, 0xCE, 0x80, 0x00, 0x00, 0x00})},
        {"int64 beyond int64",
         raw({0x92, 0x03, 0xCF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"double holding a string", raw({0x92, 0x04, 0xA1}, "x")},
        {"text holding a string", raw({0x92, 0x05, 0xA2}, "ab")},
        {"text of odd length", raw({0x92, 0x05, 0xC4, 0x03}, "abc")},
        {"bytes holding an integer", raw({0x92, 0x06, 0x07})},
        {"json holding bytes", raw({0x92, 0x07, 0xC4, 0x01}, "{")},
        {"table without rows", raw({0x93, 0x08, 0xA1},
                                   "t\x91\x92\xA1"
                                   "c\x02")},
        {"table row of the wrong width", raw({0x94, 0x08, 0xA1},
                                             "t\x91\x92\xA1"
                                             "c\x02\x91\x90")},
        {"table column of unknown kind", raw({0x94, 0x08, 0xA1},
                                             "t\x91\x92\xA1"
                                             "c\x63\x90")},
        {"variant without its value", raw({0x91, 0x09})},
        {"array holding a map", raw({0x92, 0x0B, 0x80})},
        {"trailing bytes", raw({0x91, 0x00, 0x00})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(unpacked(c.body), DecodeError);
    }
}

TEST(ValueCodecTest, NestingIsBounded) {
    // Wraps int32 1 in depth variants: depth 0 is the bare integer, and depth kMaxValueDepth is
    // the deepest value allowed.
    auto variants = [](int depth) {
        Value v = Value::int32(1);
        for (int i = 0; i < depth; ++i) v = Value::variant(v);
        return v;
    };
    EXPECT_NO_THROW(unpacked(packed(variants(kMaxValueDepth))));
    // One level past kMaxValueDepth is refused, so the limit itself is inclusive.
    EXPECT_THROW(unpacked(packed(variants(kMaxValueDepth + 1))), DecodeError);

    // Deeper than any value may go, as raw arrays: refused without recursing that deep.
    std::string deep(100'000, '\x91');
    deep += '\x00';
    EXPECT_THROW(unpacked(SharedBytes::copyOf(deep)), DecodeError);
}

TEST(ValueCodecTest, ClaimedSizesBeyondTheBodyAreDecodeErrors) {
    struct Case {
        const char* name;
        SharedBytes body;
    };
    // Each case claims a count or length far beyond the bytes that follow, so the decoder must
    // measure each claim against the bytes left rather than trust it.
    const Case cases[] = {
        {"array32 of 4G elements", raw({0xDD, 0xFF, 0xFF, 0xFF, 0xFF, 0x00})},
        {"map32 of 4G pairs", raw({0xDF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00})},
        {"bin32 of 4 GiB", raw({0x92, 0x06, 0xC6, 0xFF, 0xFF, 0xFF, 0xFF}, "abc")},
        {"str32 of 4 GiB", raw({0x92, 0x07, 0xDB, 0xFF, 0xFF, 0xFF, 0xFF}, "abc")},
        {"text one byte short", raw({0x92, 0x05, 0xC4, 0x04}, "abc")},
        {"table claiming 65535 rows", raw({0x94, 0x08, 0xA1}, "t\x90\xDC\xFF\xFF")},
        {"array claiming 65535 elements", raw({0x92, 0x0B, 0xDC, 0xFF, 0xFF, 0x91, 0x00})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(unpacked(c.body), DecodeError);
    }
}

// Writes n as four bytes, most significant first, the order of MessagePack's 32-bit lengths; e.g.
// 0x00400001 gives 00 40 00 01.
std::string bigEndian(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
            static_cast<char>(n)};
}

// Decodes `body` in a process whose address space may grow by no more than `headroom` and exits
// with 0 when that ended in a DecodeError of its own, not in running out of memory.
[[noreturn]] void decodeWithinHeadroom(const SharedBytes& body, std::size_t headroom) {
    std::size_t pages = 0;
    // The first field of /proc/self/statm is the process's total size in pages, so pages times the
    // page size is the address space already in use.
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t cap = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + headroom;
    const rlimit limit{cap, cap};
    // With RLIMIT_AS capped, any allocation beyond the headroom fails, so room reserved for an
    // unchecked claim shows up as bad_alloc.
    setrlimit(RLIMIT_AS, &limit);
    try {
        unpacked(body);
    } catch (const DecodeError& e) {
        // Exit code 0 needs a DecodeError whose message does not mention bad_alloc; an
        // out-of-memory failure reported as a DecodeError exits with 1.
        std::exit(std::string(e.what()).find("bad_alloc") == std::string::npos ? 0 : 1);
    } catch (...) {
        // Exit code 2 marks any other exception.
        std::exit(2);
    }
    // Exit code 3 means the body decoded, which this test's body must not.
    std::exit(3);
}

TEST(ValueCodecTest, ClaimsAreCheckedBeforeAnythingIsAllocatedForThem) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the cap allows";
#endif
    // Array values nested 30 deep, each claiming over half as many elements as the body has
    // bytes, above a padding bin that makes the body large: each claim fits in the bytes
    // left, but were every one given room as it is met, that would be 30 × 4 Mi values.
    constexpr std::uint32_t kBodySize = 8u << 20;
    constexpr int kDepth = 30;
    std::string body;
    // Each level is a two-element array: the array kind 0x0B, then an array32 header claiming
    // kBodySize / 2 + 1 = 4 Mi + 1 elements. At 7 bytes a level, 30 levels take 210 bytes.
    for (int i = 0; i < kDepth; ++i) body += "\x92\x0B\xDD" + bigEndian(kBodySize / 2 + 1);
    // The 5 covers the bin32 marker and its four length bytes, so the padding brings the body to
    // exactly kBodySize: 8 Mi − 210 − 5 bytes.
    const std::uint32_t padding = kBodySize - static_cast<std::uint32_t>(body.size()) - 5;
    body += '\xC6' + bigEndian(padding);
    body.append(padding, 'p');
    ASSERT_EQ(body.size(), kBodySize);

    // EXPECT_EXIT runs the decode in a child process, so the address-space cap never holds for the
    // other tests.
    EXPECT_EXIT(decodeWithinHeadroom(SharedBytes::copyOf(body), 512u << 20),
                ::testing::ExitedWithCode(0), "");
}

TEST(ValueCodecTest, MalformedRequestsAreDecodeErrors) {
    struct Case {
        const char* name;
        SharedBytes body;
        const char* reason;
    };
    // Each malformed request is paired with a piece of text its DecodeError must carry; the empty
    // body's empty reason accepts any message.
    const Case cases[] = {
        {"empty", raw({}), ""},
        {"unknown op", raw({0x91, 0x63}), "unknown request 99"},
        {"connect without parameters", raw({0x91, 0x01}), "malformed request"},
        {"connect parameter without a value", raw({0x92, 0x01, 0x91, 0x91, 0xA1}, "n"),
         "malformed connection parameter"},
        {"prepare with a negative handle", raw({0x94, 0x02, 0xFF, 0xA0, 0xA0}), "out of range"},
        {"execute with a bad value", raw({0x93, 0x03, 0x01, 0x91, 0x91, 0x0C}),
         "unknown value kind"},
        {"close with a string handle", raw({0x92, 0x04, 0xA1}, "1"), "expected an integer"},
        {"disconnect with extras", raw({0x92, 0x05, 0x00}), "malformed request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            decodeRequest(c.body);
            // Reached only when decodeRequest returned; an exception other than DecodeError
            // escapes the try and fails the test.
            ADD_FAILURE() << "decoded";
        } catch (const DecodeError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.reason));
        }
    }
}

}  // namespace
}  // namespace wire
