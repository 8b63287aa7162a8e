// Windows-1252 both ways: every byte has one character and comes back from it.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "wire/windows1252.h"

namespace wire {
namespace {

// Writes each UTF-16 unit as two bytes, low byte first, the input form encodeWindows1252 takes;
// e.g. U+20AC becomes AC 20.
std::string utf16le(std::u16string_view text) {
    std::string out;
    for (const char16_t unit : text) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

TEST(Windows1252Test, EveryByteHasACharacterOfItsOwnAndComesBackFromIt) {
    std::string bytes(256, '\0');
    for (int i = 0; i < 256; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(i);
    const std::u16string text = decodeWindows1252(bytes);
    ASSERT_EQ(text.size(), 256u);
    // A set of the 256 decoded characters that still holds 256 shows that no two bytes share a
    // character.
    EXPECT_EQ(std::set<char16_t>(text.begin(), text.end()).size(), 256u);

    // back starts filled with 0x55, so a byte the encoder failed to write shows up as a
    // difference.
    std::string back(256, '\x55');
    EXPECT_EQ(encodeWindows1252(utf16le(text), back.data()), 256u);
    EXPECT_EQ(back, bytes);
}

TEST(Windows1252Test, BytesMapAsTheCodePageSays) {
    struct Case {
        unsigned char byte;
        char16_t character;
    };
    const Case cases[] = {
        {0x00, 0x0000}, {0x41, u'A'},   {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0x0081},
        {0x8A, 0x0160}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x99, 0x2122},
        {0x9D, 0x009D}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        EXPECT_EQ(windows1252Char(c.byte), c.character);
        EXPECT_EQ(windows1252Byte(c.character), c.byte);
    }
}

TEST(Windows1252Test, EncodingStopsAtTheFirstCharacterWithoutAByte) {
    struct Case {
        std::u16string text;
        std::size_t turned;
    };
    // turned counts the units written before the first unit without a byte. U+0100 is the first
    // unit above 0xFF that has none. U+1F600 is a surrogate pair whose first unit has none, so
    // nothing is written.
    const Case cases[] = {
        {u"", 0},          {u"ab\u20AC", 3},
        {u"ab\u0080c", 2},  // a control character that the code page gives another byte
        {u"a\u4E2D", 1},   {u"\U0001F600", 0},
        {u"\u0100", 0},
    };
    for (const Case& c : cases) {
        std::string out(c.text.size(), '\0');
        EXPECT_EQ(encodeWindows1252(utf16le(c.text), out.data()), c.turned);
    }
    char one = 0;
    // Three bytes hold one whole unit and a stray byte, so one byte is written and it is 'A'.
    EXPECT_EQ(encodeWindows1252(std::string("A\0B", 3), &one), 1u) << "an odd last byte is no unit";
    EXPECT_EQ(one, 'A');
}

TEST(Windows1252Test, EncodingAgreesWithTheByteOfEveryCodeUnit) {
    // All 65536 code units are tried, so encodeWindows1252 and windows1252Byte cannot disagree on
    // any single unit.
    for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
        const std::optional<unsigned char> byte = windows1252Byte(static_cast<char16_t>(unit));
        const char in[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
        char out = 0;
        // ASSERT stops at the first disagreement instead of reporting thousands of them.
        ASSERT_EQ(encodeWindows1252(std::string_view(in, 2), &out), byte ? 1u : 0u) << unit;
        if (byte) {
            ASSERT_EQ(static_cast<unsigned char>(out), *byte) << unit;
        }
    }
}

}  // namespace
}  // namespace wire
