#pragma once
// Windows-1252, the one code page client and server turn bytes and text into each other with:
// a picture's bytes go out as text, one character a byte, and the server turns the text back
// into the very same bytes.
//
//   byte 0x00-0x7F, 0xA0-0xFF   <->  the code point of the same value (ASCII, Latin-1)
//   byte 0x80-0x9F              <->  the code page's own 27 characters (0x80 U+20AC euro sign,
//                                    ... 0x9F U+0178), and for the five bytes it leaves
//                                    undefined, 0x81 0x8D 0x8F 0x90 0x9D, the control
//                                    characters of the same value, as the Windows conversion
//                                    without flags does
//
// So every byte has exactly one character and back: decoding never fails and encoding undoes
// it. A code unit outside these 256 characters has no byte; encoding stops there rather than
// guess one.
//
// Thread safety: pure functions.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace wire {

char16_t windows1252Char(unsigned char byte);

// The byte for one UTF-16 code unit, or none.
std::optional<unsigned char> windows1252Byte(char16_t unit);

// One character per byte.
std::u16string decodeWindows1252(std::string_view bytes);

// `utf16le` holds UTF-16LE code units, as text travels (wire/value.h); an odd last byte is
// ignored. Writes one byte per unit to `out`, which has room for utf16le.size() / 2 bytes, and
// returns how many units it turned before the first that has no byte: all of them when every
// one has one.
std::size_t encodeWindows1252(std::string_view utf16le, char* out);

}  // namespace wire
