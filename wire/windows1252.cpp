#include "wire/windows1252.h"

#include <array>

namespace wire {

namespace {

// The characters of bytes 0x80 to 0x9F; the undefined ones keep their own value.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

bool sameValue(char16_t unit) {
    return unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF);
}

// The byte of every code unit up to the code page's largest character (U+2122), kNoByte for
// those that have none. A search of kHighControls per unit costs a picture's text about 15
// times as much: one byte in eight of a picture falls in 0x80-0x9F, and the search's branches
// cannot be predicted.
constexpr unsigned short kNoByte = 0x100;
constexpr std::size_t kEncodeTableSize = 0x2123;

const std::array<unsigned short, kEncodeTableSize>& encodeTable() {
    static const std::array<unsigned short, kEncodeTableSize> table = [] {
        std::array<unsigned short, kEncodeTableSize> t{};
        t.fill(kNoByte);
        for (unsigned b = 0; b < 256; ++b) {
            t[windows1252Char(static_cast<unsigned char>(b))] = static_cast<unsigned short>(b);
        }
        return t;
    }();
    return table;
}

}  // namespace

char16_t windows1252Char(unsigned char byte) {
    return byte >= 0x80 && byte < 0xA0 ? kHighControls[byte - 0x80] : char16_t{byte};
}

std::optional<unsigned char> windows1252Byte(char16_t unit) {
    if (sameValue(unit)) return static_cast<unsigned char>(unit);
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == unit) return static_cast<unsigned char>(0x80 + i);
    }
    return std::nullopt;
}

std::u16string decodeWindows1252(std::string_view bytes) {
    std::u16string text(bytes.size(), u'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text[i] = windows1252Char(static_cast<unsigned char>(bytes[i]));
    }
    return text;
}

std::size_t encodeWindows1252(std::string_view utf16le, char* out) {
    const std::array<unsigned short, kEncodeTableSize>& table = encodeTable();
    const std::size_t units = utf16le.size() / 2;
    const auto* in = reinterpret_cast<const unsigned char*>(utf16le.data());
    for (std::size_t i = 0; i < units; ++i) {
        const unsigned unit = in[2 * i] | (unsigned{in[2 * i + 1]} << 8);
        const unsigned short byte = unit < kEncodeTableSize ? table[unit] : kNoByte;
        if (byte == kNoByte) return i;
        out[i] = static_cast<char>(byte);
    }
    return units;
}

}  // namespace wire
